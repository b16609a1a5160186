// The safe visible form of a command the agent asks to run, and the rule
// that keeps a long command locked until it has been read in full.

#include "core/command/VudavCommandText.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

QString commandScalars(std::initializer_list<char32_t> scalars)
{
    QString s;
    for (char32_t c : scalars) {
        const char32_t one[1] = { c };
        s += QString::fromUcs4(one, 1);
    }
    return s;
}

} // namespace

TEST(VudavCommandText, VisibleFormMarksEveryInvisibleScalar)
{
    struct Case
    {
        QString command;
        QString shown;
        bool hidden;
    };
    const QList<Case> cases = {
        { QString(), QString(), false },
        { QStringLiteral("ls -la"), QStringLiteral("ls -la"), false },
        { QStringLiteral("a\tb"), QStringLiteral("a⇥b"), true },
        { QStringLiteral("a\r\nb"), QStringLiteral("a␍⏎\nb"), true },
        { QStringLiteral("a b\nc"), QStringLiteral("a b⏎\nc"), false },
        { commandScalars({ 0x00A0 }), QStringLiteral("⟨U+00A0⟩"), true },
        { commandScalars({ 'x', 0x200D, 'y' }), QStringLiteral("x⟨U+200D⟩y"), true },
        { commandScalars({ 0x0007 }), QStringLiteral("⟨U+0007⟩"), true },
        // A line separator is shown, never obeyed.
        { commandScalars({ 'a', 0x2028, 'b' }), QStringLiteral("a⟨U+2028⟩b"), true },
        { commandScalars({ 0xF0000 }), QStringLiteral("⟨U+F0000⟩"), true },
        // A lone surrogate is shown by its own value, not replaced.
        { QString(QChar(0xD800)), QStringLiteral("⟨U+D800⟩"), true },
        { QStringLiteral("echo ünïcødé 😀"), QStringLiteral("echo ünïcødé 😀"), false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VudavCommandText::visible(c.command), c.shown) << c.command.toStdString();
        EXPECT_EQ(VudavCommandText::hasHiddenCharacters(c.command), c.hidden) << c.command.toStdString();
    }
}

TEST(VudavCommandText, LinesAndExpansion)
{
    const QString line96(96, u'a');
    const QString threeLines = QStringLiteral("one\ntwo\nthree");
    struct Case
    {
        QString command;
        int lines;
        bool expands;
    };
    const QList<Case> cases = {
        { QString(), 1, false },
        { QStringLiteral("a\nb"), 2, false },
        { QStringLiteral("a\n"), 2, false },
        { threeLines, 3, false },
        { threeLines + QStringLiteral("\n"), 4, true },
        { QString(97, u'a'), 1, true },
        { line96, 1, false },
        // The last line has no ⏎ mark; any earlier one does.
        { line96 + QStringLiteral("\nb"), 2, true },
        { QString(95, u'a') + QStringLiteral("\nb"), 2, false },
        // A substituted scalar counts with its whole mark (8 characters).
        { QString(89, u'a') + commandScalars({ 0x0007 }), 1, true },
        { QString(88, u'a') + commandScalars({ 0x0007 }), 1, false },
        // Five CR LF lines: five visible lines, and five lines counted.
        { QStringLiteral("1\r\n2\r\n3\r\n4\r\n5"), 5, true },
        { QStringLiteral("a\r\nb"), 2, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VudavCommandText::lineCount(c.command), c.lines) << c.command.toStdString();
        EXPECT_EQ(VudavCommandText::needsExpansion(c.command), c.expands) << c.command.toStdString();
    }
}

TEST(VudavCommandText, AllowUnlockedNeedsAbsenceRevealOrAShortCommand)
{
    const QString five = QStringLiteral("a\nb\nc\nd\ne");
    EXPECT_TRUE(VudavCommandText::allowUnlocked(std::nullopt, false));
    EXPECT_TRUE(VudavCommandText::allowUnlocked(QString(), false));
    EXPECT_TRUE(VudavCommandText::allowUnlocked(QStringLiteral("ls"), false));
    EXPECT_FALSE(VudavCommandText::allowUnlocked(five, false));
    EXPECT_TRUE(VudavCommandText::allowUnlocked(five, true));
}
