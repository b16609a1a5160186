// The settings screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// CLI, and the user's steps given as clicks and key presses.

#include "WindowTestSupport.h"

#include "support/ColourContrast.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/ProjectHealthDialogs.h"
#include "ui/VudavShellModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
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

#include <algorithm>
#include <cmath>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class SettingsWindow : public CorvelWindowFixture
{
protected:
    SettingsWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-settings-window-"))) {}

    // Shows the settings screen and gives its header; null when the screen
    // did not come.
    QQuickItem *openSettings()
    {
        shell.setSelectionRaw(QStringLiteral("settings"));
        if (!windowSpinUntil([&] { return visibleNamed(QStringLiteral("settingsView")) != nullptr; }))
            return nullptr;
        return visibleNamed(QStringLiteral("settingsHeader"));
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
    ASSERT_TRUE(windowSpinUntil([&] { return search->hasActiveFocus(); }));
    typeText(QStringLiteral("key"));
    ASSERT_TRUE(windowSpinUntil([&] { return header->property("text").toString() == u"4 results for \u201Ckey\u201D"_qs; }))
            << header->property("text").toString().toStdString();
    EXPECT_TRUE(visibleNamed(QStringLiteral("settingsSection_secrets")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("settingsSection_runtime")));
    EXPECT_EQ(visibleNamed(QStringLiteral("scopeLine_keyboard"))->property("text").toString(), QStringLiteral("In General."));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window, Qt::Key_Backspace);
    typeText(QStringLiteral("xyz"));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("settingsNoMatch")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("settingsNoMatch"))->property("text").toString(),
              u"No settings match \u201Cxyz\u201D."_qs);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window, Qt::Key_Backspace);

    // The sandbox category, and one toggle: stored, and with no host the
    // notice says when it applies.
    click(visibleNamed(QStringLiteral("settingsCategory_privacyPermissions")));
    ASSERT_TRUE(windowSpinUntil([&] { return header->property("text").toString() == u"Sandbox"_qs; }));
    EXPECT_EQ(preferences.string(QStringLiteral("corvel.settings.category")), QStringLiteral("privacyPermissions"));
    click(visibleNamed(QStringLiteral("disableShellToggle")));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("postureNotice")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("postureNotice"))->property("text").toString(),
              u"Saved \u2014 applies on next connect."_qs);
    EXPECT_TRUE(preferences.boolValue(QStringLiteral("corvel.serveDisableShell")));

    // The next connect launches the host with the flag.
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const QByteArray record = readFile(base + QStringLiteral("/bin/muse.record"));
    EXPECT_TRUE(record.contains("--disable-shell")) << record.toStdString();

    // With the host connected and idle, the next change relaunches it.
    click(visibleNamed(QStringLiteral("disableWriteToggle")));
    ASSERT_TRUE(windowSpinUntil([&] {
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
    ASSERT_TRUE(windowSpinUntil([&] { return header->property("text").toString() == u"Data"_qs; }));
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
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("diagnosticsExportButton")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("diagnosticsServeArguments"))->property("text").toString().isEmpty());

    click(visibleNamed(QStringLiteral("diagnosticsExportButton")));
    // The review shows the files' text before anything is saved.
    ASSERT_TRUE(windowSpinUntil([&] {
        QQuickItem *preview = visibleNamed(QStringLiteral("diagnosticsPreview"));
        return preview && preview->property("text").toString().contains(QStringLiteral("context.json"));
    }));
    shootAsItStands(QStringLiteral("settings-diagnostics-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-diagnostics-dark"));

    click(visibleNamed(QStringLiteral("diagnosticsCancel")));
    ASSERT_TRUE(windowSpinUntil([&] {
        QQuickItem *note = visibleNamed(QStringLiteral("diagnosticsNote"));
        return note && note->property("text").toString() == u"Diagnostics export cancelled."_qs;
    }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("diagnosticsSheet")));
}

TEST_F(SettingsWindow, ReportAnIssueFromTheHelpMenuOpensTheBundleReviewOnTheSettingsScreen)
{
    center.post(AppNotification::corvelReportIssue);
    ASSERT_TRUE(windowSpinUntil([&] {
        QQuickItem *preview = visibleNamed(QStringLiteral("diagnosticsPreview"));
        return preview && preview->property("text").toString().contains(QStringLiteral("context.json"));
    }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("diagnosticsExportButton")));

    click(visibleNamed(QStringLiteral("diagnosticsCancel")));
    ASSERT_TRUE(windowSpinUntil([&] { return !shell.showingDiagnostics(); }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("diagnosticsSheet")));

    // Asked again, the review opens again.
    center.post(AppNotification::corvelReportIssue);
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("diagnosticsPreview")) != nullptr; }));
}

TEST_F(SettingsWindow, TheVoiceSectionStoresTheTranscriptionChoiceAndShowsThePremiumPane)
{
    QQuickItem *header = openSettings();
    ASSERT_TRUE(header);
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(windowSpinUntil([&] { return header->property("text").toString() == u"Voice"_qs; }));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("voiceSettingsContent")) != nullptr; }));
    QQuickItem *caption = visibleNamed(QStringLiteral("transcriptionCaption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->property("text").toString(), u"On-device speech keeps Talk and Dictation audio on this computer."_qs);
    EXPECT_FALSE(visibleNamed(QStringLiteral("museVoiceKeyGroup")));
    shootAsItStands(QStringLiteral("settings-voice-light"));

    // The switch is stored and the caption follows it.
    click(visibleNamed(QStringLiteral("keepTranscriptionOnDevice")));
    ASSERT_TRUE(windowSpinUntil([&] { return preferences.boolValue(QStringLiteral("corvel.voice.onDeviceOnly")); }));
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
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("premiumVoiceSettings")) != nullptr; }));
    EXPECT_EQ(preferences.string(QStringLiteral("corvel.voice.replyProvider")), QStringLiteral("elevenLabs"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("spokenReplyVoicePicker")));
    ASSERT_TRUE(windowSpinUntil([&] {
        QQuickItem *state = visibleNamed(QStringLiteral("premiumKeyState"));
        return state && state->property("text").toString().startsWith(u"No ElevenLabs key saved on this computer."_qs);
    }));
    QQuickItem *save = visibleNamed(QStringLiteral("premiumKeySave"));
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled()) << "nothing typed yet";
    click(visibleNamed(QStringLiteral("premiumKeyField")));
    typeText(QStringLiteral("sk"));
    ASSERT_TRUE(windowSpinUntil([&] { return save->isEnabled(); }));
    shootAsItStands(QStringLiteral("settings-voice-premium-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shootAsItStands(QStringLiteral("settings-voice-premium-dark"));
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
    ASSERT_TRUE(windowSpinUntil([&] { return header->property("text").toString() == u"Memory & Rules"_qs; }));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("memorySettingsContent")) != nullptr; }));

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
    EXPECT_FALSE(personalHelp->property("visible").toBool()) << "shown before the delay";
    ASSERT_TRUE(windowSpinUntil([&] { return personalHelp->property("visible").toBool(); }, 3000));
    EXPECT_EQ(personalHelp->property("text").toString(),
              u"Prepend personal memory to every live turn (invisible in the transcript)"_qs);
    shoot(QStringLiteral("settings-memory-switch-help-light"));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
    ASSERT_TRUE(windowSpinUntil([&] { return !personalHelp->property("visible").toBool(); }, 3000));

    // A row's help follows the row's own hover: the name field and its button share one.
    QQuickItem *name = visibleNamed(QStringLiteral("newMemoryName"));
    ASSERT_TRUE(name);
    QObject *rowHelp = settingsWindowToolTipOf(name->parentItem());
    ASSERT_TRUE(rowHelp);
    QTest::mouseMove(window, name->mapToScene(QPointF(name->width() / 2, name->height() / 2)).toPoint());
    ASSERT_TRUE(windowSpinUntil([&] { return rowHelp->property("visible").toBool(); }, 3000));
    EXPECT_EQ(rowHelp->property("text").toString(), u"Create a personal memory file (plain .md name, no folders)"_qs);
    shoot(QStringLiteral("settings-memory-help-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    EXPECT_EQ(rowHelp->property("background").value<QObject *>()->property("color").value<QColor>(),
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
    ASSERT_TRUE(windowSpinUntil([&] { return caption->property("text").toString().startsWith(u"Nothing found for Claude Code."_qs); }));
    EXPECT_EQ(picker->property("current").toString(), u"Claude Code"_qs);
    QTest::keyClick(window, Qt::Key_Right);
    ASSERT_TRUE(windowSpinUntil([&] { return caption->property("text").toString().startsWith(u"Nothing found for Antigravity."_qs); }));
    QTest::keyClick(window, Qt::Key_Right);
    QTest::qWait(50);
    EXPECT_EQ(picker->property("current").toString(), u"Antigravity"_qs) << "the last tool stays chosen";
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Left);
    ASSERT_TRUE(windowSpinUntil([&] { return caption->property("text").toString().startsWith(u"Nothing found for Codex."_qs); }));
    shoot(QStringLiteral("settings-memory-light"));
    preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
    QTest::qWait(200);
    shoot(QStringLiteral("settings-memory-dark"));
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
    ASSERT_TRUE(windowSpinUntil([&] { return menu->property("visible").toBool(); }));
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
    ASSERT_TRUE(windowSpinUntil([&] { return !menu->property("visible").toBool(); }));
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
        ASSERT_TRUE(windowSpinUntil([&] { return header->property("text").toString() == QString::fromUtf16(page.title); }));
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
