// Both QML modules take their help texts, tab strips, text fields, choice
// boxes and flag-opened popups from the design system. Qt's own attached tool
// tip, text fields and choice boxes keep the platform's light colours in the
// dark theme, and the tool tip shows nothing at all when only its text is
// given. A popup whose `visible` is bound to a flag loses the binding to its
// own close.

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(DesignSystemSources, ViewsUseTheDesignSystemsToolTipSegmentsFieldsChoicesAndSheets)
{
    const struct
    {
        const char *pattern;
        const char *instead;
    } designSystemSourceRules[] = {
        { R"(\bToolTip\.(text|visible|delay|timeout)\b)", "VudavToolTip inside the control" },
        { R"(\b(TabBar|TabButton)\s*\{)", "VudavSegmentedControl" },
        { R"((?<![.\w])(TextField|TextArea)\s*\{)", "VudavTextField or VudavTextArea" },
        { R"((?<![.\w])ComboBox\s*\{)", "VudavComboBox" },
        { R"(\b(Dialog|Popup)\s*\{[^{}]*\n\s*visible\s*:)", "VudavSheet or VudavDialog with `shown`" },
    };
    int files = 0;
    for (QDirIterator it(u":/qt/qml/Corvel"_qs, { u"*.qml"_qs }, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto &rule : designSystemSourceRules) {
            const QRegularExpressionMatch match = QRegularExpression(QLatin1String(rule.pattern)).match(text);
            EXPECT_FALSE(match.hasMatch()) << qPrintable(file.fileName()) << ": " << qPrintable(match.captured())
                                           << " (use " << rule.instead << ")";
        }
        // The window's own module draws its menus and scroll bars itself: the
        // style's keep the platform's light colours in the dark theme.
        if (file.fileName().startsWith(u":/qt/qml/Corvel/Ui/"_qs)) {
            const QRegularExpressionMatch match
                    = QRegularExpression(uR"((?<![.\w])(Menu|MenuItem|MenuSeparator|MenuBar|MenuBarItem|ScrollBar|ScrollView)\s*\{)"_qs)
                              .match(text);
            EXPECT_FALSE(match.hasMatch()) << qPrintable(file.fileName()) << ": " << qPrintable(match.captured())
                                           << " (use the design system's VudavMenu, VudavScrollBar or VudavScrollArea)";
        }
        ++files;
    }
    // Both modules are in this suite's resources.
    EXPECT_TRUE(QFile::exists(u":/qt/qml/Corvel/Ui/Main.qml"_qs));
    EXPECT_TRUE(QFile::exists(u":/qt/qml/Corvel/Classic"_qs));
    EXPECT_GT(files, 0);
}

} // namespace
