// The settings screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// CLI, and the user's steps given as clicks and key presses.

#include "WindowTestSupport.h"

#include "support/ColourContrast.h"

#include "agent/AgentTestSupport.h"
#include "agent/RuntimeService.h"
#include "app/WorkspaceCommands.h"
#include "core/cli/MuseVendorSite.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/design/Announcer.h"
#include "ui/settings/SettingsViewModel.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "ui/shell/VudavLinkPolicy.h"
#include "ui/shell/VudavShellModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlListReference>
#include <QtQml/QQmlProperty>
#include <QtQuickTest/quicktest.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class SettingsWindow : public CorvelWindowFixture
{
protected:
    explicit SettingsWindow(WindowFixtureOptions options = WindowFixtureOptions(QStringLiteral("corvel-settings-window-")))
        : CorvelWindowFixture(std::move(options))
    {
    }

    // Shows the settings screen and gives its header; null when the screen
    // did not come.
    QQuickItem *openSettings()
    {
        shell.setSelectionRaw(QStringLiteral("settings"));
        if (!spinEventsUntil([&] { return visibleNamed(QStringLiteral("settingsView")) != nullptr; }))
            return nullptr;
        return visibleNamed(QStringLiteral("settingsHeader"));
    }
};

// The settings screen where no agent CLI is found but the one its
// preference names: HOME is an empty folder and PATH holds only the system's
// folders, set before the model starts.
class SettingsWindowWithoutCLI : public SettingsWindow
{
protected:
    SettingsWindowWithoutCLI()
        : SettingsWindow([] {
            WindowFixtureOptions options(QStringLiteral("corvel-settings-window-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                fixture.setEnvironment("HOME", QFile::encodeName(fixture.base + QStringLiteral("/home")));
                fixture.setEnvironment("PATH", QByteArray("/usr/bin:/bin"));
            };
            return options;
        }())
    {
    }
};

// The settings screen on a desktop whose data folders hold the
// acknowledgements and whose opener notes what it was asked to open.
class SettingsWindowOnADesktop : public SettingsWindow
{
protected:
    SettingsWindowOnADesktop()
        : SettingsWindow([] {
            WindowFixtureOptions options(QStringLiteral("corvel-settings-window-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const QString share = fixture.base + QStringLiteral("/share");
                writeFile(share + QStringLiteral("/corvel/THIRD_PARTY_NOTICES.txt"), "Qt 6\n");
                const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
                fixture.setEnvironment("XDG_DATA_DIRS", QFile::encodeName(share) + ":"
                                               + (dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs));
                const QString opener = fixture.base + QStringLiteral("/opener");
                writeExecutable(opener + QStringLiteral("/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n");
                fixture.setEnvironment("PATH", QFile::encodeName(opener) + ":" + qgetenv("PATH"));
            };
            return options;
        }())
    {
    }
};

} // namespace

TEST_F(SettingsWindow, SearchingThenBlockingShellCommandsReachesTheStoreAndTheHost)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->property("text").toString(), QStringLiteral("All Settings"));
    shootAsItStands(QStringLiteral("settings-light"));

    // A search spans every category.
    QQuickItem *search = visibleNamed(QStringLiteral("settingsSearchField"));
    click(search);
    ASSERT_TRUE(spinEventsUntil([&] { return search->hasActiveFocus(); }));
    typeText(QStringLiteral("key"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"4 results for \u201Ckey\u201D"_qs; }))
            << header->property("text").toString().toStdString();
    EXPECT_TRUE(visibleNamed(QStringLiteral("settingsSection_secrets")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("settingsSection_runtime")));
    EXPECT_EQ(visibleNamed(QStringLiteral("scopeLine_keyboard"))->property("text").toString(), QStringLiteral("In General."));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window, Qt::Key_Backspace);
    typeText(QStringLiteral("xyz"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("settingsNoMatch")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("settingsNoMatch"))->property("text").toString(),
              u"No settings match \u201Cxyz\u201D."_qs);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window, Qt::Key_Backspace);

    // The sandbox category, and one toggle: stored, and with no host the
    // notice says when it applies.
    click(visibleNamed(QStringLiteral("settingsCategory_privacyPermissions")));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"Sandbox"_qs; }));
    EXPECT_EQ(preferences.string(QStringLiteral("corvel.settings.category")), QStringLiteral("privacyPermissions"));
    click(visibleNamed(QStringLiteral("disableShellToggle")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("postureNotice")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("postureNotice"))->property("text").toString(),
              u"Saved \u2014 applies on next connect."_qs);
    EXPECT_TRUE(preferences.boolValue(QStringLiteral("corvel.serveDisableShell")));

    // The next connect launches the host with the flag.
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const QByteArray record = readFile(base + QStringLiteral("/bin/muse.record"));
    EXPECT_TRUE(record.contains("--disable-shell")) << record.toStdString();

    // With the host connected and idle, the next change relaunches it.
    click(visibleNamed(QStringLiteral("disableWriteToggle")));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *notice = visibleNamed(QStringLiteral("postureNotice"));
        return notice && notice->property("text").toString() == u"Saved \u2014 runtime reconnected with the new posture."_qs;
    }));
    EXPECT_TRUE(readFile(base + QStringLiteral("/bin/muse.record")).contains("--disable-write"));
    shootAsItStands(QStringLiteral("settings-sandbox-light"));

    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-sandbox-dark"));

    // The command palette's request reaches the screen on display.
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("dataRecovery"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"Data"_qs; }));
    click(visibleNamed(QStringLiteral("settingsCategory_aboutUpdates")));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-about-dark"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("light"));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-about-light"));
}

TEST_F(SettingsWindow, TheDiagnosticsSectionOpensTheBundleReviewAndCancellingIsNoted)
{
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("advancedDiagnostics"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("diagnosticsExportButton")) != nullptr; }));
    // The technical details start collapsed and open on a click.
    EXPECT_FALSE(visibleNamed(QStringLiteral("diagnosticsServeArguments")));
    clickNamed(QStringLiteral("diagnosticsTechnicalDetails"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("diagnosticsServeArguments")) != nullptr; }));
    QQuickItem *arguments = visibleNamed(QStringLiteral("diagnosticsServeArguments"));
    EXPECT_EQ(arguments->property("label").toString(), u"Muse is started with"_qs);
    EXPECT_TRUE(arguments->property("value").toString().startsWith(u"serve"_qs)) << arguments->property("value").toString().toStdString();
    QQuickItem *protocol = visibleNamed(QStringLiteral("diagnosticsProtocol"));
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->property("label").toString(), u"Protocol"_qs);
    EXPECT_TRUE(protocol->property("value").toString().startsWith(u"muse "_qs)) << protocol->property("value").toString().toStdString();

    click(visibleNamed(QStringLiteral("diagnosticsExportButton")));
    // The review shows the files' text before anything is saved.
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *preview = visibleNamed(QStringLiteral("diagnosticsPreview"));
        return preview && preview->property("text").toString().contains(QStringLiteral("context.json"));
    }));
    shootAsItStands(QStringLiteral("settings-diagnostics-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-diagnostics-dark"));

    click(visibleNamed(QStringLiteral("diagnosticsCancel")));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *note = visibleNamed(QStringLiteral("diagnosticsNote"));
        return note && note->property("text").toString() == u"Diagnostics export cancelled."_qs;
    }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("diagnosticsSheet")));
}

// The preferences file cannot be written (its folder's name is taken by a
// file): the receipt under Save says so instead of "Saved", and Save again,
// once it can be written, writes the entries.
TEST_F(SettingsWindow, ToolchainEntriesThatCouldNotBeSavedAreNotReportedSaved)
{
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("advancedDiagnostics"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("toolchainEditor")) != nullptr; }));
    const QString folder = base + QStringLiteral("/config/Corvel");
    preferences.waitForWrites();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeFile(folder, "not a folder");
    const auto freed = qScopeGuard([&] { QFile::remove(folder); });

    click(visibleNamed(QStringLiteral("toolchainEditor")));
    typeText(QStringLiteral("/opt/tools"));
    click(visibleNamed(QStringLiteral("toolchainSaveButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("toolchainReceipt")).startsWith(u"Settings save failed: "_qs); }))
            << textOf(QStringLiteral("toolchainReceipt")).toStdString();
    shootAsItStands(QStringLiteral("settings-toolchain-not-saved"));

    ASSERT_TRUE(QFile::remove(folder));
    click(visibleNamed(QStringLiteral("toolchainSaveButton")));
    // The receipt reads "Saved" at once; the write it waits for comes after.
    const QString path = folder + QStringLiteral("/dev.corvel.Corvel.json");
    ASSERT_TRUE(spinEventsUntil([&] { return PreferenceStore(path).contains(QStringLiteral("corvel.toolchainExtraDirs")); }));
    EXPECT_EQ(textOf(QStringLiteral("toolchainReceipt")), u"Saved 1 extra directory. The agent picks it up on Reconnect."_qs);
}

// Save Bundle… asks where to save with the window's own panel, which says
// Save, not Open, at the suggested name in the downloads folder; its Save
// writes the bundle there, and a second save there replaces the first only
// once the person says so.
TEST_F(SettingsWindow, TheDiagnosticsBundleIsSavedFromAPanelThatSaysSave)
{
    const QString downloads = base + QStringLiteral("/home/Downloads");
    const QString saved = downloads + QStringLiteral("/corvel-diagnostics.tgz");
    QDir().mkpath(downloads);
    ScopedEnv home("HOME", QFile::encodeName(base + QStringLiteral("/home")));
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("advancedDiagnostics"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("diagnosticsExportButton")) != nullptr; }));

    for (const bool again : { false, true }) {
        SCOPED_TRACE(again ? "over the first" : "first");
        click(visibleNamed(QStringLiteral("diagnosticsExportButton")));
        ASSERT_TRUE(spinEventsUntil([&] {
            QQuickItem *save = visibleNamed(QStringLiteral("diagnosticsSave"));
            return save && save->isEnabled();
        }));
        click(visibleNamed(QStringLiteral("diagnosticsSave")));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("folderPanelFileName")) != nullptr; }));
        EXPECT_EQ(textOf(QStringLiteral("folderPanelFileName")), QStringLiteral("corvel-diagnostics.tgz"));
        EXPECT_EQ(textOf(QStringLiteral("folderPanelPath")), downloads);
        EXPECT_EQ(textOf(QStringLiteral("folderPanelChoose")), QStringLiteral("Save"));
        // The name without its suffix is selected, to be typed over.
        ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("folderPanelFileName"); }));
        EXPECT_EQ(visibleNamed(QStringLiteral("folderPanelFileName"))->property("selectedText").toString(),
                  QStringLiteral("corvel-diagnostics"));
        EXPECT_EQ(visibleNamed(QStringLiteral("folderPanelReplacing")), nullptr);

        const QDateTime before = QFileInfo(saved).lastModified();
        clickNamed(QStringLiteral("folderPanelChoose"));
        if (again) {
            ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("folderPanelReplacing")) != nullptr; }));
            EXPECT_EQ(textOf(QStringLiteral("folderPanelReplacingText")),
                      QStringLiteral("\u201Ccorvel-diagnostics.tgz\u201D already exists. Do you want to replace it?"));
            QTest::qWait(50);
            EXPECT_EQ(QFileInfo(saved).lastModified(), before) << "nothing is replaced before the person says so";
            QFile::resize(saved, 0);
            clickNamed(QStringLiteral("folderPanelReplace"));
        }
        ASSERT_TRUE(spinEventsUntil([&] { return QFileInfo(saved).size() > 0; }));
        // Both popups gone, their closing included: the page takes clicks again.
        ASSERT_TRUE(spinEventsUntil([&] {
            QObject *sheet = objectsNamed(QStringLiteral("diagnosticsSheet")).value(0);
            QObject *panel = objectsNamed(QStringLiteral("diagnosticsSavePanel")).value(0);
            return sheet && !sheet->property("visible").toBool() && panel && !panel->property("visible").toBool();
        }));
    }
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files), QStringList{ QStringLiteral("corvel-diagnostics.tgz") });
}

// The settings' file panels are the window's own: they open at home, and
// take a file typed into their path field, or picked from the list, with
// the button their page names.
TEST_F(SettingsWindow, TheMuseExecutableAndAMarkdownFileAreChosenInTheWindowsOwnPanel)
{
    const QString home = base + QStringLiteral("/home");
    writeFile(home + QStringLiteral("/tools/muse"), "#!/bin/sh\n");
    writeFile(home + QStringLiteral("/house-style.md"), "Tabs, never spaces.\n");
    ScopedEnv homeEnv("HOME", QFile::encodeName(home));
    ASSERT_TRUE(openSettings());

    struct Case
    {
        const char *category;
        const char *button;
        const char *panel;
        const char *acceptLabel;
        bool typed; // typed into the path field, else picked from the list
        QString file;
    };
    const Case cases[] = {
        { "modelsAccount", "cliLocateButton", "locatePanel", "Choose", true, home + QStringLiteral("/tools/muse") },
        { "memoryRules", "chooseMarkdownFile", "memoryImportPanel", "Import", false, home + QStringLiteral("/house-style.md") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.panel);
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(c.category));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(c.button)) != nullptr; }));
        clickNamed(QString::fromLatin1(c.button));
        QObject *panel = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] {
            panel = objectsNamed(QString::fromLatin1(c.panel)).value(0);
            return panel && panel->property("opened").toBool();
        }));
        EXPECT_EQ(textOf(QStringLiteral("folderPanelPath")), home);
        EXPECT_EQ(textOf(QStringLiteral("folderPanelChoose")), QString::fromLatin1(c.acceptLabel));
        if (c.typed) {
            ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("folderPanelPath"); }));
            typeText(c.file);
            QTest::keyClick(window, Qt::Key_Return);
        } else {
            click(visibleNamed(QStringLiteral("folderPanelRow_") + QFileInfo(c.file).fileName()));
            clickNamed(QStringLiteral("folderPanelChoose"));
        }
        ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }))
                << textOf(QStringLiteral("folderPanelError")).toStdString();
    }
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("modelsAccount"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("cliOverrideField")) == home + QStringLiteral("/tools/muse"); }))
            << textOf(QStringLiteral("cliOverrideField")).toStdString();
    const std::optional<QString> imported = model->readPersonalMemory(QStringLiteral("imported-house-style.md"));
    ASSERT_TRUE(imported);
    EXPECT_TRUE(imported->contains(QStringLiteral("Tabs, never spaces."))) << imported->toStdString();
}

// The wheel turned over the middle of a page taller than the window
// scrolls the page, whatever section lies under the pointer.
TEST_F(SettingsWindow, EveryLongPageScrollsUnderTheWheel)
{
    // A project gives the memory page its project notes.
    openProjectFolder(QStringLiteral("wheel"));
    ASSERT_TRUE(openSettings());
    QQuickItem *detail = visibleNamed(QStringLiteral("settingsDetail"));
    ASSERT_TRUE(detail);
    QQuickItem *page = detail->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(page && page->inherits("QQuickFlickable"));
    QStringList longPages;
    for (const char *category : { "general", "modelsAccount", "agentBehavior", "privacyPermissions", "voice", "integrations",
                                  "memoryRules", "dataRecovery", "advancedDiagnostics", "aboutUpdates" }) {
        SCOPED_TRACE(category);
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(category));
        QTest::qWait(100);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        page->setProperty("contentY", 0);
        if (page->property("contentHeight").toReal() < page->height() + 100)
            continue;
        longPages << QString::fromLatin1(category);
        wheelOver(detail, -3);
        EXPECT_TRUE(spinEventsUntil([&] { return page->property("contentY").toReal() > 50; }))
                << "the page stayed at " << page->property("contentY").toReal();
    }
    // The pages a section of which took the wheel: the memory page, a
    // scrolled view of its own, and the toolchain's field in the middle of
    // the advanced page.
    EXPECT_TRUE(longPages.contains(QStringLiteral("memoryRules")) && longPages.contains(QStringLiteral("advancedDiagnostics")))
            << longPages.join(u',').toStdString();
}

// A view with more than it shows, inside one that shows it all, still
// scrolls under the wheel: "What Corvel knows" holds a long memory.
TEST_F(SettingsWindow, ALongMemoryScrollsInsideItsAreaUnderTheWheel)
{
    QString lines;
    for (int i = 1; i <= 60; ++i)
        lines += QStringLiteral("- rule %1\n").arg(i);
    const QString source = base + QStringLiteral("/rules.md");
    writeFile(source, lines.toUtf8());
    ASSERT_TRUE(model->importMemory(QStringLiteral("rules"), source));
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("knownText")));
    QQuickItem *known = visibleNamed(QStringLiteral("knownText"));
    QQuickItem *area = known->parentItem();
    while (area && !area->inherits("QQuickFlickable"))
        area = area->parentItem();
    ASSERT_TRUE(area);
    ASSERT_TRUE(spinEventsUntil([&] { return area->property("contentHeight").toReal() > area->height() + 100; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *detail = visibleNamed(QStringLiteral("settingsDetail"));
    QQuickItem *page = detail->property("contentItem").value<QQuickItem *>();
    const qreal pageAt = page->property("contentY").toReal();
    wheelOver(area, -3);
    EXPECT_TRUE(spinEventsUntil([&] { return area->property("contentY").toReal() > 20; }))
            << "the area stayed at " << area->property("contentY").toReal() << ", the page went from " << pageAt << " to "
            << page->property("contentY").toReal();
}

// A key or a checksum in a note is one word wider than the area: it breaks
// onto the next lines, as the area scrolls only up and down.
TEST_F(SettingsWindow, AWordWiderThanWhatCorvelKnowsBreaksOntoTheNextLines)
{
    const QString key = QStringLiteral("0123456789abcdef").repeated(24);
    ASSERT_TRUE(model->writePersonalMemory(QStringLiteral("keys.md"), QStringLiteral("Release key: ") + key + u'\n'));
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("knownText")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *known = visibleNamed(QStringLiteral("knownText"));
    ASSERT_TRUE(known);
    ASSERT_TRUE(textOf(QStringLiteral("knownText")).contains(key));
    // Where the key's last letter is drawn, within the text's own box.
    const QString text = textOf(QStringLiteral("knownText"));
    QRectF last;
    ASSERT_TRUE(QMetaObject::invokeMethod(known, "positionToRectangle", Q_RETURN_ARG(QRectF, last),
                                          Q_ARG(int, int(text.indexOf(key) + key.size() - 1))));
    const qreal room = known->width() - known->property("leftPadding").toReal() - known->property("rightPadding").toReal();
    EXPECT_LE(last.right(), room + 0.5) << "the key runs to " << last.right() << " in an area " << room << " wide";
}

// Categories chosen while All Settings is still being built tear down the
// sections not built yet; the list chosen last is built whole all the same.
TEST_F(SettingsWindow, CategoriesChosenWhileAllSettingsIsBuiltLeaveTheLastListWhole)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    for (const int pause : { 0, 2, 5, 10, 15, 20, 30, 40 }) {
        center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("all"));
        QTest::qWait(pause);
        center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
        QTest::qWait(pause);
    }
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("all"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"All Settings"_qs; }));
    const auto bodies = [&] {
        QList<QQuickItem *> all, found;
        collectWindowItems(window->contentItem(), all);
        for (QQuickItem *item : all)
            if (item->objectName().startsWith(u"settingsSectionBody_"_qs) && item->property("sourceComponent").value<QObject *>())
                found.append(item);
        return found;
    };
    const auto built = [&] {
        const QList<QQuickItem *> listed = bodies();
        return std::count_if(listed.begin(), listed.end(), [](QQuickItem *b) { return b->property("item").value<QObject *>(); });
    };
    const auto whole = [&] {
        const QList<QQuickItem *> listed = bodies();
        return listed.size() > 10 && built() == listed.size();
    };
    // The sections are built one after another, each as fast as the machine
    // allows: the list is waited for as long as it keeps growing, and fails
    // only once it stops short.
    qsizetype before = -1;
    while (!spinEventsUntil(whole)) {
        const qsizetype now = built();
        ASSERT_GT(now, before) << "the list stopped at " << now << " of " << bodies().size() << " sections";
        before = now;
    }
}

TEST_F(SettingsWindow, TheVoiceSectionStoresTheTranscriptionChoiceAndShowsThePremiumPane)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"Voice"_qs; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("voiceSettingsContent")) != nullptr; }));
    QQuickItem *caption = visibleNamed(QStringLiteral("transcriptionCaption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->property("text").toString(), u"On-device speech keeps Talk and Dictation audio on this computer."_qs);
    EXPECT_FALSE(visibleNamed(QStringLiteral("museVoiceKeyGroup")));
    shootAsItStands(QStringLiteral("settings-voice-light"));

    // The switch is stored and the caption follows it.
    click(visibleNamed(QStringLiteral("keepTranscriptionOnDevice")));
    ASSERT_TRUE(spinEventsUntil([&] { return preferences.boolValue(QStringLiteral("corvel.voice.onDeviceOnly")); }));
    EXPECT_TRUE(caption->property("text").toString().startsWith(u"On-device speech: audio stays on this computer."_qs));

    // The transcription question again, from its button.
    preferences.setBool(QStringLiteral("corvel.voice.serverChoiceMade"), true);
    click(visibleNamed(QStringLiteral("reaskTranscriptionChoice")));
    EXPECT_FALSE(preferences.boolValue(QStringLiteral("corvel.voice.serverChoiceMade")));
    EXPECT_TRUE(preferences.boolValue(QStringLiteral("corvel.voice.reaskChoicePending")));

    // The premium service, chosen from the menu by keyboard, shows its pane.
    QQuickItem *replyService = visibleNamed(QStringLiteral("replyVoiceServicePicker"));
    ASSERT_TRUE(replyService);
    replyService->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("premiumVoiceSettings")) != nullptr; }));
    EXPECT_EQ(preferences.string(QStringLiteral("corvel.voice.replyProvider")), QStringLiteral("elevenLabs"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("spokenReplyVoicePicker")));
    // Which permissions the key needs shows while the pointer rests on the sign.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *permissions = visibleNamed(QStringLiteral("premiumKeyPermissionsInfo"));
    ASSERT_TRUE(permissions);
    QObject *permissionsHelp = permissions->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(permissionsHelp);
    QTest::mouseMove(window, permissions->mapToScene(QPointF(permissions->width() / 2, permissions->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return permissionsHelp->property("showing").toBool(); }));
    EXPECT_EQ(permissionsHelp->property("text").toString(),
              u"Create a restricted key with Text to Speech access and Voices read access. Set a monthly credit limit. No "
              u"Agents, voice cloning, or write permission is needed."_qs);
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *state = visibleNamed(QStringLiteral("premiumKeyState"));
        return state && state->property("text").toString().startsWith(u"No ElevenLabs key saved on this computer."_qs);
    }));
    QQuickItem *save = visibleNamed(QStringLiteral("premiumKeySave"));
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled()) << "nothing typed yet";
    click(visibleNamed(QStringLiteral("premiumKeyField")));
    EXPECT_EQ(fieldEdgeWidth(visibleNamed(QStringLiteral("premiumKeyField"))), 2) << "the key field marks the keyboard's focus";
    typeText(QStringLiteral("sk"));
    ASSERT_TRUE(spinEventsUntil([&] { return save->isEnabled(); }));
    shootAsItStands(QStringLiteral("settings-voice-premium-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-voice-premium-dark"));
}

// The agent's transcription key, saved from the keyboard: Save goes disabled
// with the key it stores, and the text cursor goes back to the key's field.
TEST_F(SettingsWindow, AVoiceKeySavedFromTheKeyboardLeavesTheCursorInItsField)
{
    // The keyring is the whole test run's: the key goes with the test.
    struct Forget
    {
        CorvelModel *model;
        ~Forget() { QCoro::waitFor(model->removeSecret(QStringLiteral("meta-voice"), CommandOrigin::Toolbar, Uuid::create())); }
    } forget{ model.get() };
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("transcriptionServicePicker")) != nullptr; }));
    visibleNamed(QStringLiteral("transcriptionServicePicker"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(shows(QStringLiteral("museVoiceKeyField")));
    typeInto(QStringLiteral("museVoiceKeyField"), QStringLiteral("mk-transcribe"));
    QQuickItem *save = visibleNamed(QStringLiteral("museVoiceKeySave"));
    ASSERT_TRUE(spinEventsUntil([&] { return save->isEnabled(); }));
    save->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("museVoiceKeyField")).isEmpty() && !save->isEnabled(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("museVoiceKeyField"); })) << focusedName().toStdString();
    EXPECT_EQ(QCoro::waitFor(model->museVoiceKeyOffMain()), std::optional<QString>(QStringLiteral("mk-transcribe")));
}

namespace {

// The theme singleton of the window's engine, as the window's views see it.
QColor settingsWindowThemeColour(QQmlEngine &engine, const char *token)
{
    QQmlComponent holder(&engine);
    holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
    std::unique_ptr<QObject> made(holder.create());
    QObject *theme = made ? made->property("theme").value<QObject *>() : nullptr;
    return theme ? theme->property(token).value<QColor>() : QColor();
}

QObject *settingsWindowToolTipOf(QObject *control)
{
    return control ? control->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly) : nullptr;
}

QColor settingsWindowBackgroundOf(QObject *control)
{
    QObject *background = control ? control->property("background").value<QObject *>() : nullptr;
    return background ? background->property("color").value<QColor>() : QColor();
}

} // namespace

TEST_F(SettingsWindow, TheMemorySectionShowsItsHelpOnHoverAndPicksTheImportToolFromItsSegments)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"Memory & Rules"_qs; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("memorySettingsContent")) != nullptr; }));

    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    // Help waits for the pointer to rest, then shows its text as written, and
    // goes with the pointer.
    QQuickItem *personal = visibleNamed(QStringLiteral("usePersonalMemory"));
    ASSERT_TRUE(personal);
    // The offscreen platform turns the controls' own hover off; a desktop has it on.
    personal->setProperty("hoverEnabled", true);
    QObject *personalHelp = settingsWindowToolTipOf(personal);
    ASSERT_TRUE(personalHelp);
    const QPointF onSwitch = personal->mapToScene(QPointF(personal->width() / 2, personal->height() / 2));
    QTest::mouseMove(window, onSwitch.toPoint());
    QTest::qWait(200);
    EXPECT_FALSE(personalHelp->property("showing").toBool()) << "shown before the delay";
    ASSERT_TRUE(spinEventsUntil([&] { return personalHelp->property("showing").toBool(); }));
    EXPECT_EQ(personalHelp->property("text").toString(),
              u"Prepend personal memory to every live turn (invisible in the transcript)"_qs);
    shoot(QStringLiteral("settings-memory-switch-help-light"));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
    ASSERT_TRUE(spinEventsUntil([&] { return !personalHelp->property("showing").toBool(); }));

    // A row's help follows the row's own hover: the name field and its button share one.
    QQuickItem *name = visibleNamed(QStringLiteral("newMemoryName"));
    ASSERT_TRUE(name);
    QObject *rowHelp = settingsWindowToolTipOf(name->parentItem());
    ASSERT_TRUE(rowHelp);
    QTest::mouseMove(window, name->mapToScene(QPointF(name->width() / 2, name->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return rowHelp->property("showing").toBool(); }));
    EXPECT_EQ(rowHelp->property("text").toString(), u"Create a personal memory file (plain .md name, no folders)"_qs);
    shoot(QStringLiteral("settings-memory-help-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    // The card is made on the first hover; it follows the appearance from there.
    QObject *rowCard = rowHelp->property("tip").value<QObject *>();
    ASSERT_TRUE(rowCard);
    EXPECT_EQ(rowCard->property("background").value<QObject *>()->property("color").value<QColor>(),
              settingsWindowThemeColour(engine, "opaqueCard"));
    shoot(QStringLiteral("settings-memory-help-dark"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("light"));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));

    // The import tool is one segment among the tools; a click or the arrow keys pick it.
    QQuickItem *picker = visibleNamed(QStringLiteral("importToolPicker"));
    ASSERT_TRUE(picker);
    QQuickItem *claude = visibleNamed(QStringLiteral("importTool:Claude Code"));
    ASSERT_TRUE(claude);
    EXPECT_EQ(QQmlProperty(claude, QStringLiteral("Accessible.name"), qmlContext(claude)).read().toString(), u"Claude Code"_qs);
    EXPECT_EQ(QQmlProperty(picker, QStringLiteral("Accessible.name"), qmlContext(picker)).read().toString(), u"Tool"_qs);
    QQuickItem *caption = visibleNamed(QStringLiteral("noSourcesCaption"));
    ASSERT_TRUE(caption);
    EXPECT_TRUE(caption->property("text").toString().startsWith(u"Nothing found for Codex."_qs)) << caption->property("text").toString().toStdString();
    click(claude);
    ASSERT_TRUE(spinEventsUntil([&] { return caption->property("text").toString().startsWith(u"Nothing found for Claude Code."_qs); }));
    EXPECT_EQ(picker->property("current").toString(), u"Claude Code"_qs);
    QTest::keyClick(window, Qt::Key_Right);
    ASSERT_TRUE(spinEventsUntil([&] { return caption->property("text").toString().startsWith(u"Nothing found for Antigravity."_qs); }));
    QTest::keyClick(window, Qt::Key_Right);
    QTest::qWait(50);
    EXPECT_EQ(picker->property("current").toString(), u"Antigravity"_qs) << "the last tool stays chosen";
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Left);
    ASSERT_TRUE(spinEventsUntil([&] { return caption->property("text").toString().startsWith(u"Nothing found for Codex."_qs); }));
    shoot(QStringLiteral("settings-memory-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shoot(QStringLiteral("settings-memory-dark"));
}

// A memory added or opened for editing takes the typing that follows:
// Add empties its field and Edit goes disabled under the pointer, so the
// focus must not stay with either.
TEST_F(SettingsWindow, AMemoryAddedOrOpenedForEditingTakesTheTyping)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("memorySettingsContent")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    typeInto(QStringLiteral("newMemoryName"), QStringLiteral("style"));
    clickNamed(QStringLiteral("addMemory"));
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    // Measured as drawn: the editor is laid out at the next polish.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *editor = visibleNamed(QStringLiteral("memoryEditor"));
    const qreal width = editor->width();
    // A line longer than the editor is wide wraps inside it.
    const QString rule = QStringLiteral("Prefer small commits.") + QStringLiteral(" Keep each one to a single change.").repeated(6);
    typeText(rule);
    EXPECT_GT(editor->property("lineCount").toInt(), 1);
    EXPECT_EQ(editor->width(), width);
    clickNamed(QStringLiteral("saveMemory"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->readPersonalMemory(QStringLiteral("style.md")) == rule; }))
            << model->readPersonalMemory(QStringLiteral("style.md")).value_or(u"<none>"_qs).toStdString();

    clickNamed(QStringLiteral("editMemory:style.md"));
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    typeText(QStringLiteral(" Always."));
    EXPECT_EQ(textOf(QStringLiteral("memoryEditor")), rule + u" Always."_qs);

    // Saved from the keyboard, the editor closes and the keyboard goes back
    // to the memory's Edit; deleted, to the name of a new memory.
    QQuickItem *edit = visibleNamed(QStringLiteral("editMemory:style.md"));
    visibleNamed(QStringLiteral("saveMemory"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("memoryEditor")); }));
    EXPECT_EQ(model->readPersonalMemory(QStringLiteral("style.md")), rule + u" Always."_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == edit; }));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    visibleNamed(QStringLiteral("deleteMemory"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->readPersonalMemory(QStringLiteral("style.md")); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        return focusedName() == QStringLiteral("newMemoryName");
    }));
}

// A Save refused because the note changed on disk is said in the line at the
// foot of the page, below the import group: pressed, the person sees that
// line come into sight, and hears it, instead of nothing happening.
TEST_F(SettingsWindow, ASaveRefusedOnTheMemoryPageBringsItsReasonIntoSight)
{
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("memorySettingsContent")) != nullptr; }));
    auto *announcer = engine.singletonInstance<Announcer *>(qmlTypeId("Corvel.Ui", 1, 0, "Announcer"));
    ASSERT_TRUE(announcer);

    typeInto(QStringLiteral("newMemoryName"), QStringLiteral("style"));
    clickNamed(QStringLiteral("addMemory"));
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    typeText(QStringLiteral("tabs"));
    clickNamed(QStringLiteral("saveMemory"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->readPersonalMemory(QStringLiteral("style.md")) == u"tabs"_qs; }));

    clickNamed(QStringLiteral("editMemory:style.md"));
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    typeText(QStringLiteral(", four wide"));
    writeFile(model->memoryPersonalRoot() + QStringLiteral("/style.md"), "tabs\n- the agent's line\n");
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *page = visibleNamed(QStringLiteral("settingsDetail"));
    QQuickItem *save = visibleNamed(QStringLiteral("saveMemory"));
    ASSERT_TRUE(page && save);
    const auto inSight = [&](QQuickItem *item) {
        const QRectF at = page->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        return at.top() >= -0.5 && at.bottom() <= page->height() + 0.5;
    };
    save->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_TRUE(inSight(save)) << page->mapFromItem(save, QPointF(0, 0)).y() << " on a page " << page->height()
                               << " tall";

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("memoryErrorLine")));
    QQuickItem *line = visibleNamed(QStringLiteral("memoryErrorLine"));
    const QString reason = line->property("text").toString();
    ASSERT_TRUE(reason.contains(QStringLiteral("changed on disk since you opened it"))) << reason.toStdString();
    EXPECT_EQ(model->readPersonalMemory(QStringLiteral("style.md")), u"tabs\n- the agent's line\n"_qs);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(inSight(line)) << page->mapFromItem(line, QPointF(0, 0)).y() << " on a page " << page->height()
                               << " tall";
    EXPECT_EQ(announcer->lastAnnouncement().toStdString(), reason.toStdString());
    EXPECT_TRUE(visibleNamed(QStringLiteral("memoryEditor"))) << "the editor stays open with the text typed";
}

// Every change the memory page shows reads the notes on disk again, for the
// list and for what Corvel knows: with hundreds of notes each extra pass is
// a stall a person feels, so a change reads a note it did not touch once for
// each of the two and no more.
TEST_F(SettingsWindow, AChangeOnTheMemoryPageReadsAnUntouchedNoteOnceForTheListAndOnceForWhatCorvelKnows)
{
    ASSERT_TRUE(model->writePersonalMemory(QStringLiteral("opened.md"), QStringLiteral("Prefer small commits.\n")));
    ASSERT_TRUE(model->writePersonalMemory(QStringLiteral("untouched.md"), QStringLiteral("Name tests for what they catch.\n")));
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("editMemory:opened.md")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    // The kernel counts every opening of a file in the notes' folder.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(model->memoryPersonalRoot()).constData(), IN_OPEN), 0);
    const auto openingsOf = [watch](const QByteArray &name) {
        int count = 0;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0 && name == event->name)
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    };

    struct Change
    {
        const char *name;
        std::function<void()> make;
    };
    const Change changes[] = {
        { "a memory opened for editing",
          [&] {
              clickNamed(QStringLiteral("editMemory:opened.md"));
              ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
          } },
        { "the edit cancelled",
          [&] {
              clickNamed(QStringLiteral("cancelMemory"));
              ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("memoryEditor")); }));
          } },
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        openingsOf("untouched.md");
        ASSERT_NO_FATAL_FAILURE(change.make());
        EXPECT_LE(openingsOf("untouched.md"), 2);
    }
    close(watch);
}

// Saving or reverting the project's notes takes the button pressed with the
// draft (Save goes disabled, Revert hides): the keyboard goes back to the
// notes, where the typing goes on.
TEST_F(SettingsWindow, ProjectNotesSavedOrRevertedFromTheKeyboardKeepTheCursorInThem)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("noted")));
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("projectNotesEditor")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const ProjectID project = model->projects().front().id;

    typeInto(QStringLiteral("projectNotesEditor"), QStringLiteral("Run the linter first."));
    ASSERT_TRUE(shows(QStringLiteral("revertProjectNotes")));
    visibleNamed(QStringLiteral("saveProjectNotes"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->projectMemoryNotes(project.text()) == QStringLiteral("Run the linter first."); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("projectNotesEditor"); })) << focusedName().toStdString();

    typeText(QStringLiteral(" Then the tests."));
    ASSERT_TRUE(shows(QStringLiteral("revertProjectNotes")));
    visibleNamed(QStringLiteral("revertProjectNotes"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("projectNotesEditor")) == QStringLiteral("Run the linter first."); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("projectNotesEditor"); })) << focusedName().toStdString();
}

// "What Corvel knows", open above the notes, grows with the notes saved
// under it: the notes the person is writing in, just in sight at the view's
// foot, are kept in sight, not pushed out of it by the text above.
TEST_F(SettingsWindow, NotesSavedUnderAGrowingPreviewStayInSight)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("noted")));
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("projectNotesEditor")));
    ASSERT_TRUE(shows(QStringLiteral("knownEmptyCaption")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *page = visibleNamed(QStringLiteral("settingsDetail"));
    QQuickItem *editor = visibleNamed(QStringLiteral("projectNotesEditor"));
    ASSERT_TRUE(page && editor);
    const auto inSight = [&](QQuickItem *item) {
        const QRectF at = page->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        return at.top() >= -0.5 && at.bottom() <= page->height() + 0.5;
    };
    const ProjectID project = model->projects().front().id;

    QStringList lines;
    for (int i = 1; i <= 6; ++i)
        lines << QStringLiteral("Rule %1: keep the change small.").arg(i);
    typeInto(QStringLiteral("projectNotesEditor"), lines.join(u'\n'));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(inSight(editor)) << "the notes grow in sight as they are written";
    QQuickItem *save = visibleNamed(QStringLiteral("saveProjectNotes"));
    save->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(inSight(save));

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->projectMemoryNotes(project.text()) == lines.join(u'\n'); }));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("knownText")).contains(lines.last()); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("projectNotesEditor"); })) << focusedName().toStdString();
    // Laid out with the text above, and looked at by the view once it was.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(inSight(editor))
            << page->mapFromItem(editor, QPointF(0, 0)).y() << " on a page " << page->height() << " tall";
}

// The checklist's Check, pressed from the keyboard: the step says what it
// found, the focus stays on the button, and nothing on the page moves.
TEST_F(SettingsWindow, ASetupStepCheckedFromTheKeyboardKeepsItsPlace)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("aboutUpdates"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("setupCheckButton")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QPointer<QQuickItem> check = visibleNamed(QStringLiteral("setupCheckButton"));
    QQuickItem *heading = visibleNamed(QStringLiteral("setupDisclosure"));
    ASSERT_TRUE(heading);
    const QPointF headingAt = heading->mapToScene(QPointF(0, 0));
    check->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !textOf(QStringLiteral("setupVersionReceipt")).isEmpty(); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(check);
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == check.data(); }))
            << focusedName().toStdString();
    EXPECT_EQ(heading->mapToScene(QPointF(0, 0)), headingAt);
}

// Clear, pressed from the keyboard, empties the path and goes disabled with
// it: the text cursor goes to the emptied field, where a person types the
// next path.
TEST_F(SettingsWindow, ClearingTheAgentsPathPutsTheCursorInItsField)
{
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("cliClearButton")) != nullptr; }));
    QQuickItem *clear = visibleNamed(QStringLiteral("cliClearButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return clear->isEnabled(); }));
    clear->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !preferences.string(QStringLiteral("corvel.museExecutable")); }));
    EXPECT_FALSE(clear->isEnabled());
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("cliOverrideField"); })) << focusedName().toStdString();

    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, visibleNamed(QStringLiteral("cliOverrideField")), musePath(), options.waitMs));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(spinEventsUntil([&] { return preferences.string(QStringLiteral("corvel.museExecutable")) == musePath(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return clear->isEnabled(); }));
}

TEST_F(SettingsWindow, TheMenuBarAndItsMenusTakeTheThemesColoursInBothAppearances)
{
    auto *bar = window->property("menuBar").value<QQuickItem *>();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->objectName(), u"windowMenuBar"_qs);
    QQuickItem *first = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
    ASSERT_TRUE(first);
    QQmlListReference menus(bar, "menus");
    ASSERT_GT(menus.count(), 0);
    QObject *menu = menus.at(0);
    ASSERT_TRUE(menu);

    click(first);
    ASSERT_TRUE(spinEventsUntil([&] { return menu->property("visible").toBool(); }));
    for (const bool dark : { false, true }) {
        preferences.setString(QStringLiteral("corvel.appearance"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTest::qWait(200);
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(settingsWindowBackgroundOf(bar), settingsWindowThemeColour(engine, "ground2"));
        EXPECT_EQ(settingsWindowBackgroundOf(menu), settingsWindowThemeColour(engine, "opaqueCard"));
        auto *title = first->property("contentItem").value<QObject *>();
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("color").value<QColor>(), settingsWindowThemeColour(engine, "text"));
        EXPECT_EQ(title->property("text").toString(), menu->property("title").toString());
        shoot(dark ? QStringLiteral("menu-bar-dark") : QStringLiteral("menu-bar-light"));
    }
    // The dark bar is dark, not the platform's light grey.
    EXPECT_LT(settingsWindowBackgroundOf(bar).lightnessF(), 0.3);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !menu->property("visible").toBool(); }));
}

namespace {

// Whether the item and every one of its ancestors are enabled and shown.
bool settingsWindowShownAndEnabled(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem())
        if (!at->isVisible() || !at->isEnabled() || at->opacity() < 0.5)
            return false;
    return true;
}

// The fill a text is drawn on: the nearest opaque background of a control or
// rectangle it sits in, else the window's ground.
QColor settingsWindowBackdropOf(QQuickItem *item, const QColor &ground)
{
    for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        QObject *fill = at->inherits("QQuickRectangle") ? at : at->property("background").value<QObject *>();
        if (fill && fill->inherits("QQuickRectangle") && qobject_cast<QQuickItem *>(fill)->isVisible()) {
            const QColor colour = fill->property("color").value<QColor>();
            if (colour.alphaF() >= 0.5)
                return colour;
        }
    }
    return ground;
}

} // namespace

// Every page in both appearances: each text it shows (labels, a control's own
// text, what is typed in a field) must stand out from the window's ground, so
// a control left with the platform's colours shows up as dark on dark.
TEST_F(SettingsWindow, EveryPagesTextsStandOutFromTheGroundInBothAppearances)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    const struct
    {
        const char *raw;
        const char16_t *title;
    } pages[] = {
        { "general", u"General" },       { "modelsAccount", u"Dora VEZ & Account" },
        { "agentBehavior", u"Agent Defaults" }, { "privacyPermissions", u"Sandbox" },
        { "voice", u"Voice" },           { "integrations", u"Secrets" },
        { "memoryRules", u"Memory & Rules" }, { "dataRecovery", u"Data" },
        { "advancedDiagnostics", u"Advanced" }, { "aboutUpdates", u"About & Updates" },
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.raw);
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(page.raw));
        ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == QString::fromUtf16(page.title); }));
        for (const bool dark : { false, true }) {
            SCOPED_TRACE(dark ? "dark" : "light");
            preferences.setString(QStringLiteral("corvel.appearance"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QTest::qWait(200);
            ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
            const QColor ground = settingsWindowThemeColour(engine, "ground");
            QQuickItem *view = visibleNamed(QStringLiteral("settingsView"));
            ASSERT_TRUE(view);
            QList<QQuickItem *> items;
            collectWindowItems(view, items);
            for (QQuickItem *item : items) {
                const QByteArray kind = item->metaObject()->className();
                if (!item->inherits("QQuickText") && !item->inherits("QQuickTextInput") && !item->inherits("QQuickTextEdit"))
                    continue;
                if (!settingsWindowShownAndEnabled(item) || item->property("text").toString().trimmed().isEmpty())
                    continue;
                const QColor colour = item->property("color").value<QColor>();
                const QColor backdrop = settingsWindowBackdropOf(item, ground);
                const std::string what = kind.toStdString() + " \"" + item->property("text").toString().left(60).toStdString()
                        + "\" in " + (item->parentItem() ? item->parentItem()->metaObject()->className() : "");
                EXPECT_GE(contrastRatio(colour, backdrop), 3.0)
                        << what << " is " << colour.name().toStdString() << " on " << backdrop.name().toStdString();
                // A field keeps the page's appearance: no light box in the dark.
                if (dark && !item->inherits("QQuickText")) {
                    EXPECT_LT(backdrop.lightnessF(), 0.5) << what << " sits on " << backdrop.name().toStdString();
                }
            }
            const QString name = QStringLiteral("settings-page-%1-%2").arg(QString::fromLatin1(page.raw), dark ? u"dark"_qs : u"light"_qs);
            shoot(name);
            auto *detail = visibleNamed(QStringLiteral("settingsDetail"));
            auto *flick = detail ? detail->property("contentItem").value<QQuickItem *>() : nullptr;
            if (flick && flick->property("contentHeight").toReal() > flick->height() + 1) {
                flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
                QTest::qWait(50);
                shoot(name + QStringLiteral("-end"));
                flick->setProperty("contentY", 0);
            }
        }
    }
}

namespace {

// The accessible name QML gives an item.
QString settingsWindowAccessibleName(QQuickItem *item)
{
    return item ? QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString() : QString();
}

// The build information the application hands the settings screen at start,
// for one test; the next test starts from a build without it again.
class SettingsBuildInfoScope
{
public:
    explicit SettingsBuildInfoScope(const QVariantMap &info) { SettingsViewModel::setBuildInfo(QStringLiteral("2.1.0 (417)"), info); }
    ~SettingsBuildInfoScope() { SettingsViewModel::setBuildInfo(QStringLiteral("unknown"), {}); }
};

} // namespace

// Each button that asks for the connect sheet opens the window's sheet at
// its own step; closing it reads where the agent CLI is found again.
TEST_F(SettingsWindowWithoutCLI, TheAccountAndSetupButtonsOpenTheConnectSheetAtTheirStep)
{
    // Signed out: the account and the checklist offer to sign in.
    QFile::remove(base + QStringLiteral("/config/muse/auth.json"));
    model->refreshProviderAuth();
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    const struct
    {
        const char *category;
        const char *button;
        const char *label;
        ConnectMuseStep step;
        const char *stepShown;
    } cases[] = {
        { "modelsAccount", "connectButton", "Connect Muse Code: install and sign in", ConnectMuseStep::signIn,
          "connect.accountStatus" },
        { "aboutUpdates", "setupSignInButton", "Step 3: Sign in to Muse Code", ConnectMuseStep::signIn, "connect.accountStatus" },
        // With no CLI anywhere, the setup checklist offers to install it.
        { "aboutUpdates", "setupInstallButton", "Step 1: Install Muse Code", ConnectMuseStep::install, "connectInstallCard" },
    };
    const QString home = base + QStringLiteral("/home");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        if (c.step == ConnectMuseStep::install) {
            preferences.remove(QStringLiteral("corvel.museExecutable"));
            ASSERT_FALSE(model->museCLIFound());
        }
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(c.category));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(c.button)) != nullptr; }));
        QQuickItem *button = visibleNamed(QString::fromLatin1(c.button));
        EXPECT_EQ(settingsWindowAccessibleName(button), QString::fromLatin1(c.label));
        clickNamed(QString::fromLatin1(c.button));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) != nullptr; }));
        ASSERT_TRUE(model->connectMuseRequest());
        EXPECT_EQ(model->connectMuseRequest()->step, c.step);
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(c.stepShown)) != nullptr; }));
        if (c.step == ConnectMuseStep::install) {
            shoot(QStringLiteral("settings-connect-install"));
            // The CLI turns up while the sheet is open (installed by hand).
            QDir().mkpath(home + QStringLiteral("/.local/bin"));
            QFile::link(toolPath(QStringLiteral("fake-muse")), home + QStringLiteral("/.local/bin/muse"));
        }
        clickNamed(QStringLiteral("connectLeading"));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }));
        EXPECT_FALSE(model->connectMuseRequest());
    }
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("modelsAccount"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *found = visibleNamed(QStringLiteral("cliFoundAt"));
        return found && found->property("value").toString() == home + QStringLiteral("/.local/bin/muse");
    }));
}

// While the CLI's browser sign-in runs, the checklist's sign-in step shows
// that it is under way and its button waits.
TEST_F(SettingsWindow, TheSignInStepShowsASignInUnderWay)
{
    QFile::remove(base + QStringLiteral("/config/muse/auth.json"));
    model->refreshProviderAuth();
    preferences.setString(QStringLiteral("corvel.settings.category"), QStringLiteral("aboutUpdates"));
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("setupSignInButton")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("setupSignInRunning")));

    model->setProviderLoginRunning(true);
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("setupSignInRunning")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("setupSignInButton"))->isEnabled());

    model->setProviderLoginRunning(false);
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("setupSignInRunning")) == nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("setupSignInButton"))->isEnabled());
}

// Return in the API key field of the sign-in step belongs to that field:
// with nothing typed it does nothing, and with a key it saves the key; in
// neither case does it also reach the sheet and start the browser sign-in.
TEST_F(SettingsWindow, ReturnInTheApiKeyFieldStartsNoBrowserSignIn)
{
    QFile::remove(base + QStringLiteral("/config/muse/auth.json"));
    model->refreshProviderAuth();
    ASSERT_TRUE(openSettings());
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("modelsAccount"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("connectButton")) != nullptr; }));
    clickNamed(QStringLiteral("connectButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("connectKeyField")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("connectWithMeta")) != nullptr; }));
    ASSERT_TRUE(visibleNamed(QStringLiteral("connectWithMeta"))->isEnabled());
    const QString step = settingsWindowAccessibleName(visibleNamed(QStringLiteral("connect.step")));

    for (const QString &typed : { QString(), QStringLiteral("   "), QStringLiteral("  sk-test-key-0123456789  ") }) {
        SCOPED_TRACE(typed.toStdString());
        // A save of the key before this round has finished with the field.
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("connectKeyField"))->isEnabled(); }));
        if (!typed.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("connectKeyField"), typed));
        }
        QQuickItem *field = visibleNamed(QStringLiteral("connectKeyField"));
        field->forceActiveFocus();
        ASSERT_TRUE(spinEventsUntil([&] { return field->hasActiveFocus(); }));
        QTest::keyClick(window, Qt::Key_Return);
        // A sign-in marks itself running before it first waits.
        EXPECT_FALSE(model->providerLoginRunning());
        EXPECT_EQ(settingsWindowAccessibleName(visibleNamed(QStringLiteral("connect.step"))), step);
        if (typed.trimmed().isEmpty())
            EXPECT_EQ(textOf(QStringLiteral("connectKeyField")), typed);
        else
            EXPECT_TRUE(textOf(QStringLiteral("connectKeyField")).isEmpty());
    }
}

// The links of the settings screen go through the window's link policy to
// their addresses; nothing opens them behind its back.
// The Keyboard section is the whole reference, whatever the guide was last
// searched for: the guide's search narrows the guide alone.
TEST_F(SettingsWindow, TheKeyboardSectionListsEveryShortcutWhateverTheGuideWasSearchedFor)
{
    preferences.setString(QStringLiteral("corvel.settings.category"), QStringLiteral("general"));
    ASSERT_TRUE(openSettings());
    const int every = int(WorkspaceCommands::keyboardReference().size());
    ASSERT_GT(every, 1);
    const auto rowsShown = [&] {
        int shown = 0;
        while (visibleNamed(QStringLiteral("keyboardRow_") + QString::number(shown)))
            ++shown;
        return shown;
    };
    ASSERT_TRUE(spinEventsUntil([&] { return rowsShown() == every; })) << rowsShown();

    // The guide, opened over the screen and searched for what no shortcut is called.
    shell.setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *focused = window->activeFocusItem();
        QQuickItem *search = visibleNamed(QStringLiteral("guideSearch"));
        return focused && search && search->isAncestorOf(focused);
    }));
    typeText(QStringLiteral("qqzz"));
    ASSERT_EQ(textOf(QStringLiteral("guideSearch")), QStringLiteral("qqzz"));
    shell.setShowingGuide(false);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("guideSearch")); }));

    EXPECT_TRUE(spinEventsUntil([&] { return rowsShown() == every; })) << rowsShown();
    QObject *content = qvariant_cast<QObject *>(visibleNamed(QStringLiteral("settingsView"))->property("content"));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->property("keyboardRows").toList().size(), every);
}

TEST_F(SettingsWindow, EachLinkOpensItsAddressThroughTheLinkPolicy)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    ASSERT_TRUE(recordLinksHandedOn());
    const struct
    {
        const char *category;
        const char *link;
        const char *label;
        QUrl address;
    } cases[] = {
        { "modelsAccount", "manageSubscriptionLink", "Manage your Muse Code subscription on Meta Accounts Center",
          MuseConnectLinks::manageSubscription() },
        { "aboutUpdates", "setupInstallGuideLink", "Step 1: Dora VEZ install docs", MuseConnectLinks::installDocs() },
        { "aboutUpdates", "termsLink", "Terms of Use", QUrl(SettingsViewModel::termsURL()) },
        { "aboutUpdates", "privacyLink", "Privacy Policy", QUrl(SettingsViewModel::privacyURL()) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(c.category));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(c.link)) != nullptr; }));
        EXPECT_EQ(settingsWindowAccessibleName(visibleNamed(QString::fromLatin1(c.link))), QString::fromLatin1(c.label));
        const qsizetype before = linksHandedOn().size();
        clickNamed(QString::fromLatin1(c.link));
        ASSERT_TRUE(spinEventsUntil([&] { return linksHandedOn().size() > before; }));
        EXPECT_EQ(linksHandedOn().mid(before), QList<QUrl>{ c.address });
    }
}

// A link the desktop has no app for is said, with its address offered to
// copy, never dropped in silence.
TEST_F(SettingsWindow, ALinkTheDesktopCannotOpenIsSaidAndItsAddressOffered)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    ASSERT_TRUE(recordLinksHandedOn(false));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("aboutUpdates"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("setupInstallGuideLink")) != nullptr; }));
    clickNamed(QStringLiteral("setupInstallGuideLink"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("linkFailureAlert")); }));
    EXPECT_EQ(textOf(QStringLiteral("alertTitle")), QStringLiteral("Link not opened"));
    EXPECT_EQ(textOf(QStringLiteral("alertInformativeText")),
              QStringLiteral("Could not open ") + MuseConnectLinks::installDocs().toString()
                      + QStringLiteral(" \u2014 this computer has no app for web links. Copy the address to open it elsewhere."));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "copied only when asked";
    shoot(QStringLiteral("settings-link-not-opened"));
    ASSERT_TRUE(shows(QStringLiteral("alertActionButton")));
    EXPECT_EQ(textOf(QStringLiteral("alertActionButton")), QStringLiteral("Copy Address"));
    clickNamed(QStringLiteral("alertActionButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("linkFailureAlert")); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), MuseConnectLinks::installDocs().toString());
}

// Every help text the sections give their controls, read from the control's
// own tooltip; one of them shown the way a person sees it, on hover.
TEST_F(SettingsWindow, TheControlsCarryTheirHelpTexts)
{
    // Signed out: the account and the checklist offer to sign in.
    QFile::remove(base + QStringLiteral("/config/muse/auth.json"));
    model->refreshProviderAuth();
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    const struct
    {
        const char *category;
        const char *control;
        const char16_t *help;
    } cases[] = {
        { "modelsAccount", "connectButton", u"Sign in with Meta or store an API key" },
        { "agentBehavior", "approvalPicker", u"Global approval default \u2014 a project or chat can override it" },
        { "agentBehavior", "effortPicker", u"Global reasoning-effort default \u2014 a project or chat can override it" },
        { "voice", "keepTranscriptionOnDevice",
          u"When on, Talk and Dictation use on-device speech even if Muse Voice is selected." },
        { "voice", "showAllInstalledVoices", u"Include other languages and novelty voices" },
        { "advancedDiagnostics", "diagnosticsExportButton",
          u"Preview exactly what leaves your machine, then save a redacted support bundle." },
        { "advancedDiagnostics", "toolchainEditor",
          u"One directory per line or colon-separated; saved entries join the agent PATH after the muse install dir." },
        { "aboutUpdates", "guideButton", u"What each surface is for, the words, and the keys (Ctrl+?)" },
        { "aboutUpdates", "showOnboardingButton", u"Replay the first-run walkthrough" },
        { "aboutUpdates", "setupCopyButton", u"Copy the install command to run in the terminal yourself" },
        { "aboutUpdates", "setupTerminalButton", u"Copy the install command and open the terminal \u2014 Corvel runs nothing" },
        { "aboutUpdates", "setupLocateButton", u"Choose the muse executable for setup step 1" },
        { "aboutUpdates", "setupCheckButton", u"Run Check against the CLI above" },
        { "aboutUpdates", "setupSignInButton", u"Sign in with Meta or store an API key" },
        { "aboutUpdates", "setupAddButton", u"Open a project folder (import runs nothing)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control);
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(c.category));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(c.control)) != nullptr; }));
        QObject *help = settingsWindowToolTipOf(visibleNamed(QString::fromLatin1(c.control)));
        ASSERT_TRUE(help);
        EXPECT_EQ(help->property("text").toString(), QString::fromUtf16(c.help));
    }

    // A picker's help shows while the pointer rests on its choices.
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("agentBehavior"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalPicker")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *picker = visibleNamed(QStringLiteral("approvalPicker"));
    QObject *pickerHelp = settingsWindowToolTipOf(picker);
    QTest::mouseMove(window, picker->mapToScene(QPointF(2, picker->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return pickerHelp->property("showing").toBool(); }));
    shoot(QStringLiteral("settings-defaults-help"));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
}

// A custom command's row cuts a long name and description short; each
// carries its whole text as help.
TEST_F(SettingsWindow, ACustomCommandRowCarriesItsWholeNameAndDescriptionAsHelp)
{
    const QString description = QStringLiteral("Walk through $ARGUMENTS line by line and name every risky call in it.");
    writeFile(base + QStringLiteral("/config/corvel/commands/review-every-risky-call.md"),
              (description + QStringLiteral("\n\nMore of the prompt.")).toUtf8());
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("agentBehavior"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("commandRow_review-every-risky-call")) != nullptr; }));

    QObject *nameHelp = settingsWindowToolTipOf(visibleNamed(QStringLiteral("commandName_review-every-risky-call")));
    ASSERT_TRUE(nameHelp);
    EXPECT_EQ(nameHelp->property("text").toString(), QStringLiteral("/review-every-risky-call"));
    QObject *descriptionHelp = settingsWindowToolTipOf(visibleNamed(QStringLiteral("commandDescription_review-every-risky-call")));
    ASSERT_TRUE(descriptionHelp);
    EXPECT_EQ(descriptionHelp->property("text").toString(), description);

    // Shown the way a person sees it: while the pointer rests on the name.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *name = visibleNamed(QStringLiteral("commandName_review-every-risky-call"));
    QTest::mouseMove(window, name->mapToScene(QPointF(4, name->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return nameHelp->property("showing").toBool(); }));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
}

// About: the update layer's sentence, its switches and its check, the
// acknowledgements, and the walkthrough again.
TEST_F(SettingsWindowOnADesktop, AboutShowsTheUpdateLayerAndItsControlsAndReplaysTheWalkthrough)
{
    const QString share = base + QStringLiteral("/share");
    const QString opener = base + QStringLiteral("/opener");
    const SettingsBuildInfoScope build({ { QLatin1String(UpdateConfiguration::feedURLKey), QStringLiteral("https://u.example.org/feed") },
                                         { QLatin1String(UpdateConfiguration::publicKeyKey),
                                           QString::fromLatin1(QByteArray(32, 'k').toBase64()) } });

    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("aboutUpdates"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == u"About & Updates"_qs; }));
    QQuickItem *status = visibleNamed(QStringLiteral("aboutUpdates"));
    ASSERT_TRUE(status);
    EXPECT_EQ(visibleNamed(QStringLiteral("aboutVersion"))->property("value").toString(), u"2.1.0 (417)"_qs);
    // Until the update layer has started, it has nothing to offer.
    EXPECT_EQ(status->property("value").toString(), u"Update checks are currently unavailable."_qs);
    EXPECT_FALSE(visibleNamed(QStringLiteral("aboutUpdateControls")));

    QList<bool> forwarded;
    bridge.setAutomaticChecks = [&](bool on) { forwarded << on; };
    bridge.setAutomaticallyChecksField(true);
    bridge.setCanCheckForUpdates(true);
    bridge.setConfigured(true);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("aboutUpdateControls")) != nullptr; }));
    EXPECT_EQ(status->property("value").toString(), u"Automatic update checks are on."_qs);
    EXPECT_EQ(visibleNamed(QStringLiteral("aboutLastChecked"))->property("value").toString(), u"Never"_qs);
    shoot(QStringLiteral("settings-about-updates"));

    // The switch reaches the update layer through the bridge.
    clickNamed(QStringLiteral("automaticChecksToggle"));
    ASSERT_TRUE(spinEventsUntil([&] { return !forwarded.isEmpty(); }));
    EXPECT_EQ(forwarded, QList<bool>{ false });
    EXPECT_EQ(status->property("value").toString(), u"Automatic update checks are off."_qs);

    // The check is the update layer's to start; the button only asks.
    QSignalSpy checks(&center, &AppNotificationCenter::checkUpdates);
    clickNamed(QStringLiteral("checkForUpdatesButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return checks.count() == 1; }));
    bridge.setCheckInProgress(true);
    bridge.setLastCheckError(QStringLiteral("feed unreachable"));
    ASSERT_TRUE(spinEventsUntil([&] { return status->property("value").toString() == u"Checking for updates\u2026"_qs; }));
    bridge.setCheckInProgress(false);
    ASSERT_TRUE(spinEventsUntil([&] { return status->property("value").toString() == u"Last update check failed (feed unreachable)."_qs; }));
    bridge.setCanCheckForUpdates(false);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("checkForUpdatesButton")) == nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("automaticChecksToggle")));

    // The acknowledgements open with the desktop's viewer.
    clickNamed(QStringLiteral("acknowledgementsLink"));
    // The stand-in opener creates its log before it writes the line.
    ASSERT_TRUE(spinEventsUntil([&] { return readFile(opener + QStringLiteral("/xdg-open.log")).endsWith('\n'); }));
    EXPECT_EQ(readFile(opener + QStringLiteral("/xdg-open.log")).trimmed(),
              QUrl::fromLocalFile(share + QStringLiteral("/corvel/THIRD_PARTY_NOTICES.txt")).toString().toUtf8());

    // The walkthrough again: a replay can be closed, and finishing it leaves
    // the first-run record alone.
    model->setHasOnboarded(false);
    for (const char *leave : { "onboardingClose", "onboardingFinish" }) {
        SCOPED_TRACE(leave);
        clickNamed(QStringLiteral("showOnboardingButton"));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("OnboardingView")) != nullptr; }));
        EXPECT_EQ(textOf(QStringLiteral("onboarding.step")), u"Step 1 of 4: Welcome to Corvel"_qs);
        EXPECT_TRUE(visibleNamed(QStringLiteral("onboardingClose")));
        if (QByteArrayView(leave) == "onboardingFinish") {
            for (int page = 0; page < 3; ++page)
                clickNamed(QStringLiteral("onboardingContinue"));
            ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("onboardingFinish")) != nullptr; }));
            EXPECT_EQ(textOf(QStringLiteral("onboardingFinish")), u"Done"_qs);
            shoot(QStringLiteral("settings-onboarding-replay"));
        }
        clickNamed(QString::fromLatin1(leave));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("OnboardingView")) == nullptr; }));
        EXPECT_FALSE(model->hasOnboarded());
    }
}

// A secret value pasted into the composer and never sent sits in the stored
// draft only: the history review names it, offers to redact it, and the
// composer then shows the reference, so the next keystroke cannot write the
// value back.
TEST_F(SettingsWindow, AValueOnlyAnUnsentDraftHoldsIsFoundAndRedacted)
{
    const QString value = QStringLiteral("hunter2-deploy-value");
    openProjectFolder(QStringLiteral("vault"));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    typeText(QStringLiteral("deploy with ") + value);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("deploy with ") + value; }));

    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("integrations"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == QStringLiteral("Secrets"); }));
    typeInto(QStringLiteral("secretName"), QStringLiteral("deploy-key"));
    typeInto(QStringLiteral("secretValue"), value);
    clickNamed(QStringLiteral("secretSave"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->secretNames().contains(QStringLiteral("deploy-key")); }))
            << model->secretsError().value_or(QString()).toStdString();
    // The saved value is gone from its field, also for undo.
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("secretValue")).isEmpty(); }));
    visibleNamed(QStringLiteral("secretValue"))->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(textOf(QStringLiteral("secretValue")), QString());

    clickNamed(QStringLiteral("secretsScanHistory"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("secretsExposure")) == QStringLiteral("1 draft in 1 chat is carrying stored secret values.");
    })) << textOf(QStringLiteral("secretsExposure")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("secretsRedactHistory")), QStringLiteral("Redact 1 draft"));
    shoot(QStringLiteral("settings-secrets-draft-found"));

    clickNamed(QStringLiteral("secretsRedactHistory"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("secretsHistoryNotice")) == QStringLiteral("Redacted 1 draft to secret://refs.");
    })) << textOf(QStringLiteral("secretsHistoryNotice")).toStdString();
    EXPECT_FALSE(visibleNamed(QStringLiteral("secretsExposure")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("secretsRedactHistory")));
    shoot(QStringLiteral("settings-secrets-draft-redacted"));

    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *field = visibleNamed(QStringLiteral("draftField"));
        return field && field->property("text").toString() == QStringLiteral("deploy with secret://deploy-key");
    })) << textOf(QStringLiteral("draftField")).toStdString();
    EXPECT_FALSE(readFile(base + QStringLiteral("/data/conversations.json")).contains(value.toUtf8()));
    // Nor does undo bring the value back into the composer.
    QQuickItem *field = visibleNamed(QStringLiteral("draftField"));
    click(field);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == field; }));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("deploy with secret://deploy-key"));
    EXPECT_FALSE(model->composerDraft().contains(value));
}

// A stored secret's buttons from the keyboard: the focus stays with the
// secrets as one is saved, staged or removed.
TEST_F(SettingsWindow, StoredSecretsAreSavedStagedAndRemovedFromTheKeyboard)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("integrations"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == QStringLiteral("Secrets"); }));
    // A save that ends while the screen's first read of the keyring still
    // waits cannot confirm the list, and keeps the entry and the keyboard on
    // Save; on a busy machine that read can take that long.
    ASSERT_TRUE(spinEventsUntil([&] { return model->secretListLoaded(); }));
    // Saved, the next secret's name takes the typing.
    for (const char *name : { "deploy-key", "npm-token" }) {
        typeInto(QStringLiteral("secretName"), QString::fromLatin1(name));
        typeInto(QStringLiteral("secretValue"), QStringLiteral("value-of-") + QString::fromLatin1(name));
        visibleNamed(QStringLiteral("secretSave"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(spinEventsUntil([&] { return model->secretNames().contains(QString::fromLatin1(name)); }));
        ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("secretName"); })) << focusedName().toStdString();
        EXPECT_EQ(fieldEdgeWidth(visibleNamed(QStringLiteral("secretName"))), 2) << "the field marks the keyboard's focus";
        EXPECT_EQ(fieldEdgeWidth(visibleNamed(QStringLiteral("secretValue"))), 1);
    }
    QList<QPointer<QQuickItem>> rows;
    ASSERT_TRUE(spinEventsUntil([&] {
        rows.clear();
        for (QQuickItem *item : allItems())
            if (item->objectName() == QStringLiteral("secretRow") && item->isVisible())
                rows << item;
        return rows.size() == 2;
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });

    // Staged, the row's Use button hides: its Remove takes the keyboard.
    QQuickItem *use = visibleItemNamedIn(rows[0], QStringLiteral("secretUseInNextTurn"));
    ASSERT_TRUE(use);
    use->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->stagedSecretNames().isEmpty(); }));
    ASSERT_TRUE(rows[0]) << "the row was made again";
    QQuickItem *remove = visibleItemNamedIn(rows[0], QStringLiteral("secretRemove"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == remove; })) << focusedName().toStdString();

    // Removed, the secret now in its place takes it.
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->secretNames().size() == 1; }));
    ASSERT_TRUE(rows[1]) << "the other row was made again";
    QQuickItem *nextUse = visibleItemNamedIn(rows[1], QStringLiteral("secretUseInNextTurn"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == nextUse; })) << focusedName().toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("focusRing")) != nullptr; }));

    // Staged again and then cleared, "Clear staged secrets" goes with the
    // staging: the secret's Use, shown again, takes the keyboard.
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->stagedSecretNames().isEmpty(); }));
    ASSERT_TRUE(shows(QStringLiteral("secretsClearStaged")));
    visibleNamed(QStringLiteral("secretsClearStaged"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->stagedSecretNames().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == nextUse; })) << focusedName().toStdString();
}

// An item made by hand under Corvel's service, named as no secret may be,
// is listed with the secrets, and its Remove takes it out of the keyring.
TEST_F(SettingsWindow, AKeyringItemUnderANameNoSecretMayHaveIsListedAndRemoved)
{
    const KeyringItemsByHand byHand(KeychainSecretStore::service, { { QStringLiteral("Bad Name"), QStringLiteral("bad-name-value-9"), {} } });
    ASSERT_TRUE(byHand.seeded());
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("integrations"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == QStringLiteral("Secrets"); }));
    const auto rowOf = [&]() -> QQuickItem * {
        for (QQuickItem *item : allItems())
            if (item->objectName() == QStringLiteral("secretRow") && item->isVisible()) {
                QQuickItem *reference = visibleItemNamedIn(item, QStringLiteral("secretReference"));
                if (reference && reference->property("text").toString() == QStringLiteral("secret://Bad Name"))
                    return item;
            }
        return nullptr;
    };
    ASSERT_TRUE(spinEventsUntil([&] { return rowOf() != nullptr; }, 10000))
            << model->secretsError().value_or(QString()).toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *remove = visibleItemNamedIn(rowOf(), QStringLiteral("secretRemove"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(spinEventsUntil([&] { return remove->isEnabled(); }));
    remove->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->secretNames().contains(QStringLiteral("Bad Name")) && rowOf() == nullptr; }, 10000))
            << model->secretsError().value_or(QString()).toStdString();
    EXPECT_FALSE(visibleNamed(QStringLiteral("secretsError")));
    EXPECT_EQ(run({ "secret-tool", "lookup", "service", KeychainSecretStore::service, "account", "Bad Name" }).out, "");
}

// Undo in the memory editor takes back what was typed for the note open,
// never what was typed for the note open before it, though both read empty.
TEST_F(SettingsWindow, UndoInTheMemoryEditorBringsBackNothingOfTheNoteBefore)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("memorySettingsContent")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    typeInto(QStringLiteral("newMemoryName"), QStringLiteral("first"));
    clickNamed(QStringLiteral("addMemory"));
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    QQuickItem *editor = visibleNamed(QStringLiteral("memoryEditor"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == editor; }));
    typeText(QStringLiteral("meant for the first note"));
    ASSERT_EQ(textOf(QStringLiteral("memoryEditor")), QStringLiteral("meant for the first note"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    ASSERT_EQ(textOf(QStringLiteral("memoryEditor")), QString());

    typeInto(QStringLiteral("newMemoryName"), QStringLiteral("second"));
    clickNamed(QStringLiteral("addMemory"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == editor; }));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf(QStringLiteral("memoryEditor")).toStdString(), "");
    EXPECT_FALSE(editor->property("canUndo").toBool());

    // What is typed for this note is undone as typed.
    typeText(QStringLiteral("own"));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(textOf(QStringLiteral("memoryEditor")).toStdString(), "");
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(textOf(QStringLiteral("memoryEditor")).toStdString(), "own");
    clickNamed(QStringLiteral("saveMemory"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->readPersonalMemory(QStringLiteral("second.md")) == QStringLiteral("own"); }))
            << model->readPersonalMemory(QStringLiteral("second.md")).value_or(u"<none>"_qs).toStdString();
}

// The same in the project notes: another project picked shows its notes, and
// undo there brings back nothing typed for the project picked before.
TEST_F(SettingsWindow, UndoInTheProjectNotesBringsBackNothingOfTheProjectBefore)
{
    openProjectFolder(QStringLiteral("alpha"));
    openProjectFolder(QStringLiteral("beta"));
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("memorySettingsContent")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QQuickItem *notes = visibleNamed(QStringLiteral("projectNotesEditor"));
    ASSERT_TRUE(notes);
    QQuickItem *picker = visibleNamed(QStringLiteral("notesProjectPicker"));
    ASSERT_TRUE(picker);
    const int before = picker->property("currentIndex").toInt();
    typeInto(QStringLiteral("projectNotesEditor"), QStringLiteral("meant for this project"));
    ASSERT_EQ(textOf(QStringLiteral("projectNotesEditor")), QStringLiteral("meant for this project"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    ASSERT_EQ(textOf(QStringLiteral("projectNotesEditor")), QString());

    picker->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == picker; }));
    QTest::keyClick(window, before == 0 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_TRUE(spinEventsUntil([&] { return picker->property("currentIndex").toInt() != before; }));
    notes->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == notes; }));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf(QStringLiteral("projectNotesEditor")).toStdString(), "");
    EXPECT_FALSE(notes->property("canUndo").toBool());
}

// A secret's value typed into its field stays there: copy and cut put
// nothing of it on the clipboard, and paste still fills the field.
TEST_F(SettingsWindow, ASecretValueIsNeitherCopiedNorCutToTheClipboard)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("integrations"));
    ASSERT_TRUE(spinEventsUntil([&] { return header->property("text").toString() == QStringLiteral("Secrets"); }));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    typeInto(QStringLiteral("secretValue"), QStringLiteral("hunter2-value"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
    QTest::keyClick(window, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted-value"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(textOf(QStringLiteral("secretValue")).toStdString(), "pasted-value");
}

// A memory list many windows tall shows its first rows in the frame after
// the section opens, the rest soon after, and Tab reaches every memory's
// Edit button in order, each scrolled into view.
TEST_F(SettingsWindow, AMemoryListManyWindowsTallShowsAtOnceAndTheKeyboardReachesEveryRow)
{
    constexpr int memories = 120;
    QStringList names;
    for (int k = 0; k < memories; ++k) {
        names << QStringLiteral("note-%1.md").arg(k, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(model->writePersonalMemory(names.constLast(), QStringLiteral("Note %1.\n").arg(k)));
    }
    const auto rowsMade = [&] {
        QStringList made;
        for (QQuickItem *row : itemsNamedFromTop(u"memoryRow:"))
            made << row->objectName().mid(qsizetype(strlen("memoryRow:")));
        return made;
    };
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    int madeAtFirstFrame = -1;
    QStringList firstMade;
    const auto recording = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (madeAtFirstFrame >= 0 || !visibleNamed(QStringLiteral("memorySettingsContent")))
            return;
        firstMade = rowsMade();
        madeAtFirstFrame = int(firstMade.size());
    }, Qt::DirectConnection);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(spinEventsUntil([&] { return madeAtFirstFrame >= 0; }));
    QObject::disconnect(recording);
    EXPECT_GT(madeAtFirstFrame, 0);
    EXPECT_LT(madeAtFirstFrame, memories / 2);
    EXPECT_EQ(firstMade.join(u',').toStdString(), names.mid(0, firstMade.size()).join(u',').toStdString());
    ASSERT_TRUE(spinEventsUntil([&] { return rowsMade().size() == memories; })) << rowsMade().size();
    // Laid out before their order is read.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(rowsMade().join(u',').toStdString(), names.join(u',').toStdString());

    visibleNamed(QStringLiteral("editMemory:") + names.constFirst())->forceActiveFocus(Qt::TabFocusReason);
    QStringList visited{ names.constFirst() };
    for (int press = 0; press < memories * 4 && visited.constLast() != names.constLast(); ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        const QString name = focusedName();
        if (!name.startsWith(u"editMemory:"))
            continue;
        const auto inView = [&] {
            QQuickItem *focused = window->activeFocusItem();
            QQuickItem *flickable = focused;
            while (flickable && !flickable->inherits("QQuickFlickable"))
                flickable = flickable->parentItem();
            return flickable
                    && flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()))
                               .contains(focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())));
        };
        ASSERT_TRUE(spinEventsUntil(inView)) << "not scrolled into view: " << name.toStdString();
        visited << name.mid(qsizetype(strlen("editMemory:")));
    }
    EXPECT_EQ(visited.join(u',').toStdString(), names.join(u',').toStdString());
}
