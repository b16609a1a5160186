/*
 * Rewrites a command so that characters which leave no clear mark on screen can be seen, and
 * decides from that rewritten text whether the user must unfold it before allowing it. visible and
 * hasHiddenCharacters walk the text with the same scalar walker and the same test for hidden
 * scalars, so a change to either helper reaches both. needsExpansion measures the output of
 * visible, and allowUnlocked builds on needsExpansion.
 */
#include "core/command/VudavCommandText.h"

#include "core/util/Text.h"

#include <QtCore/QChar>
#include <QtCore/QStringList>

namespace corvel::VudavCommandText {

namespace {

// Walks scalars, keeping a lone surrogate as the scalar it names so that it
// can be shown rather than silently replaced.
template <typename Fn>
void forEachCommandScalar(const QString &text, Fn &&fn)
{
    // fn returns false to end the walk early. A valid surrogate pair is passed on as one scalar
    // and uses up two units, hence the extra step.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (!fn(QChar::surrogateToUcs4(c, text.at(i + 1))))
                return;
            ++i;
            continue;
        }
        if (!fn(char32_t(c.unicode())))
            return;
    }
}

bool commandScalarIsHidden(char32_t scalar)
{
    if (scalar >= 0xD800 && scalar <= 0xDFFF)
        return true;
    // The plain space is a Separator_Space and tab, carriage return and line feed are
    // Other_Control, so callers must deal with those four before asking here.
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

} // namespace

QString visible(const QString &command)
{
    QString out;
    out.reserve(command.toUtf8().size());
    forEachCommandScalar(command, [&](char32_t s) {
        if (s == U'\t') {
            out += QChar(0x21E5);
        } else if (s == U'\r') {
            out += QChar(0x240D);
        } else if (s == U'\n') {
            // The mark goes before the break, so it ends the line it closes and counts towards
            // that line's length.
            out += QChar(0x23CE);
            out += QLatin1Char('\n');
        } else if (s == U' ') {
            out += QLatin1Char(' ');
        } else if (commandScalarIsHidden(s)) {
            out += QChar(0x27E8);
            out += QStringLiteral("U+");
            // Four digits are a minimum: U+7 is padded to 0007, while U+E0001 keeps its five.
            out += QString::number(uint(s), 16).toUpper().rightJustified(4, QLatin1Char('0'));
            out += QChar(0x27E9);
        } else {
            const char32_t one[1] = { s };
            out += QString::fromUcs4(one, 1);
        }
        return true;
    });
    return out;
}

QString visibleName(const QString &name)
{
    QString shown = visible(name);
    shown.remove(QLatin1Char('\n'));
    return shown;
}

bool hasHiddenCharacters(const QString &command)
{
    bool hidden = false;
    forEachCommandScalar(command, [&](char32_t s) {
        if (s == U'\t' || s == U'\r') {
            hidden = true;
            return false;
        }
        if (s == U'\n' || s == U' ')
            return true;
        if (commandScalarIsHidden(s)) {
            hidden = true;
            return false;
        }
        return true;
    });
    return hidden;
}

int lineCount(const QString &command)
{
    // Empty text counts as one line, and "a\n" as two.
    return int(command.count(QLatin1Char('\n'))) + 1;
}

bool needsExpansion(const QString &command)
{
    const QStringList lines = visible(command).split(QLatin1Char('\n'));
    // "a\nb\nc\n" gets here as four lines, since split keeps the empty piece after the last line
    // feed.
    if (lines.size() >= 4)
        return true;
    // Substitution lengthens a line: 13 zero-width spaces become 13 marks of 8 characters, 104 in
    // all, and pass the limit of 96.
    for (const QString &line : lines)
        if (text::graphemeCount(line) > collapsedLineLength)
            return true;
    return false;
}

bool allowUnlocked(const std::optional<QString> &command, bool revealed)
{
    return !command || revealed || !needsExpansion(*command);
}

} // namespace corvel::VudavCommandText
