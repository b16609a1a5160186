// Both QML modules take their help texts, tab strips, text fields, choice
// boxes and flag-opened popups from the design system. Qt's own attached tool
// tip, text fields and choice boxes keep the platform's light colours in the
// dark theme, and the tool tip shows nothing at all when only its text is
// given. A popup whose `visible` is bound to a flag loses the binding to its
// own close. Every text names its format.

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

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

// The text with its comments and string literals blanked out (lines kept),
// so that a brace or a word inside them counts for nothing.
QString qmlCodeOnly(const QString &text)
{
    QString code = text;
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            if (code[i] != u'\n')
                code[i] = u' ';
    };
    for (qsizetype i = 0; i < code.size();) {
        if (code.mid(i, 2) == u"//"_qs) {
            const qsizetype end = code.indexOf(u'\n', i);
            blank(i, end < 0 ? code.size() : end);
            i = end < 0 ? code.size() : end;
        } else if (code.mid(i, 2) == u"/*"_qs) {
            const qsizetype end = code.indexOf(u"*/"_qs, i + 2);
            blank(i, end < 0 ? code.size() : end + 2);
            i = end < 0 ? code.size() : end + 2;
        } else if (code[i] == u'"' || code[i] == u'\'' || code[i] == u'`') {
            const QChar quote = code[i];
            qsizetype end = i + 1;
            while (end < code.size() && code[end] != quote)
                end += code[end] == u'\\' ? 2 : 1;
            blank(i + 1, std::min(end, code.size()));
            i = end + 1;
        } else {
            ++i;
        }
    }
    return code;
}

// Qt lays out a text item's text as markup when it looks like HTML, unless
// the item names another format: a file name, a diff line or an agent's
// reply holding an image tag would load that image from the network and
// show something else than was written. So every text and label says which
// format it shows, and markdown is drawn by MessageText, which lays out no
// HTML and loads no images; Qt's own markdown and rich text do both.
TEST(DesignSystemSources, EveryTextNamesItsFormatAndNoneIsQtsMarkdownOrRichText)
{
    const QRegularExpression textItem(uR"((?<![.\w])(Text|Label|T\.Label)\s*\{)"_qs);
    const QRegularExpression namesFormat(uR"(\btextFormat\s*:)"_qs);
    const QRegularExpression markupFormat(uR"(\b(Text|TextEdit)\.(RichText|MarkdownText)\b)"_qs);
    int texts = 0;
    for (QDirIterator it(u":/qt/qml/Corvel"_qs, { u"*.qml"_qs }, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        const QString code = qmlCodeOnly(QString::fromUtf8(file.readAll()));
        const auto lineOf = [&](qsizetype at) { return code.left(at).count(u'\n') + 1; };
        for (auto found = markupFormat.globalMatch(code); found.hasNext();) {
            const QRegularExpressionMatch match = found.next();
            ADD_FAILURE() << qPrintable(file.fileName()) << ":" << lineOf(match.capturedStart()) << ": "
                          << qPrintable(match.captured()) << " (use MessageText)";
        }
        for (auto found = textItem.globalMatch(code); found.hasNext();) {
            const QRegularExpressionMatch match = found.next();
            // The item's own bindings: its body without the objects inside it.
            QString own;
            int depth = 0;
            for (qsizetype i = match.capturedEnd() - 1; i < code.size(); ++i) {
                depth += code[i] == u'{' ? 1 : code[i] == u'}' ? -1 : 0;
                if (depth == 0)
                    break;
                if (depth == 1 && code[i] != u'{')
                    own += code[i];
            }
            EXPECT_TRUE(own.contains(namesFormat)) << qPrintable(file.fileName()) << ":" << lineOf(match.capturedStart())
                                                   << ": a " << qPrintable(match.captured(1))
                                                   << " without textFormat (Text.PlainText for any text not written here)";
            ++texts;
        }
    }
    EXPECT_GT(texts, 0);
}

} // namespace
