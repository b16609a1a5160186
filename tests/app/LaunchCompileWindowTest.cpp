// The window's first frame waits for the engine to compile every file the
// window's own files name, shown or not. So the parts a window may never show
// (sheets, confirmations, cards, the terminal, the command bar's palette) are
// named by file, and compiled the first time they are shown. Named inline
// again, they lengthen every launch, and nothing else would tell.

#include "WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace corvel;
using namespace corvel::test;

namespace {

class LaunchCompileWindow : public CorvelWindowFixture
{
protected:
    LaunchCompileWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-launch-compile-")))
    {
        // The engine says which file it resolves names for as it compiles it.
        log.emplace();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.import.debug=true"));
    }

    ~LaunchCompileWindow() override
    {
        QLoggingCategory::setFilterRules(QString());
        log.reset();
    }

    // The window's files compiled so far, by name without ".qml".
    QSet<QString> compiled() const
    {
        static const QRegularExpression file(QStringLiteral(R"(resolveType: qrc:/qt/qml/Corvel/Ui/(\w+)\.qml)"));
        QSet<QString> names;
        for (const QString &line : log->lines())
            if (const QRegularExpressionMatch match = file.match(line); match.hasMatch())
                names.insert(match.captured(1));
        return names;
    }

    std::optional<LogCapture> log;
};

} // namespace

TEST_F(LaunchCompileWindow, TheLaunchAndTheProjectsScreenCompileOnlyWhatTheyShow)
{
    // Those of `names` compiled so far, in their order.
    const auto compiledNow = [&](std::initializer_list<const char *> names) {
        const QSet<QString> done = compiled();
        std::string found;
        for (const char *name : names)
            if (done.contains(QLatin1String(name)))
                found += (found.empty() ? "" : " ") + std::string(name);
        return found;
    };

    // Home, as a new data folder opens on.
    ASSERT_TRUE(shows(QStringLiteral("VudavHomeScreen")));
    ASSERT_EQ(compiledNow({ "Main", "VudavShell", "VudavHomeScreen" }), "Main VudavShell VudavHomeScreen");
    EXPECT_EQ(compiledNow({ "VudavPlanReviewPanel", "MessageText", "VudavConfirmation", "VudavDialog", "VudavSheet",
                            "VudavProjectRemovalSheet", "VudavCommandBarPart", "VudavPaletteList", "VudavSearchField" }),
              "");

    // A project's chat; the folder panel that chose it is compiled by now.
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    ASSERT_EQ(compiledNow({ "RidirAravScreen", "RidirAravChat", "RidirAravInspector" }),
              "RidirAravScreen RidirAravChat RidirAravInspector");
    EXPECT_EQ(compiledNow({ "VudavPlanSheet", "StaticSitePreviewSheet", "VudavRestorePreviewSheet", "TerminalPanelView",
                            "CorvelTerminal", "VudavCompactSheet", "UserInputCard", "RidirAravApprovalCard",
                            "VudavConfirmation", "VudavRenameSheet", "VudavSheet", "VudavPlanReviewPanel" }),
              "");

    // Shown, a part is compiled then.
    shell.openCommandBar();
    ASSERT_TRUE(shows(QStringLiteral("commandBarField")));
    EXPECT_EQ(compiledNow({ "VudavCommandBarPart", "VudavPaletteList" }), "VudavCommandBarPart VudavPaletteList");
}
