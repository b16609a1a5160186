// Sheets and confirmations a view-model opens with a flag, in the real
// window: each opens when its flag is set and closes three ways (the model
// clears the flag, Escape, the sheet's own button), the flag ends cleared
// every way, and no close makes the window report a binding loop.

#include "WindowTestSupport.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtCore/QMetaObject>
#include <QtCore/QUrl>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

// The object at `path` ("customSheet.open" reads `open` of `customSheet`)
// below `from`, and the last name on the path.
std::pair<QObject *, QByteArray> flagSheetTarget(QObject *from, const QByteArray &path)
{
    const QList<QByteArray> names = path.split('.');
    for (qsizetype i = 0; from && i + 1 < names.size(); ++i)
        from = from->property(names[i]).value<QObject *>();
    return { from, names.last() };
}

// The value at `path` below `from`; a step may also be a key of a map
// ("planCard.confirmingDiscard" reads the key of the map `planCard`).
QVariant flagSheetValue(QObject *from, const QByteArray &path)
{
    QVariant at = QVariant::fromValue(from);
    for (const QByteArray &name : path.split('.')) {
        if (auto *object = at.value<QObject *>())
            at = object->property(name.constData());
        else
            at = at.toMap().value(QString::fromLatin1(name));
    }
    return at;
}

using FlagSheetStep = std::function<void(QObject *viewModel)>;

FlagSheetStep flagSheetCall(const char *path)
{
    return [path](QObject *viewModel) {
        const auto [target, method] = flagSheetTarget(viewModel, path);
        ASSERT_TRUE(target) << path;
        ASSERT_TRUE(QMetaObject::invokeMethod(target, method.constData())) << path;
    };
}

FlagSheetStep flagSheetSet(const char *path, bool value)
{
    return [path, value](QObject *viewModel) {
        const auto [target, name] = flagSheetTarget(viewModel, path);
        ASSERT_TRUE(target) << path;
        ASSERT_TRUE(target->setProperty(name.constData(), value)) << path;
    };
}

struct FlagSheet
{
    const char *name;
    // The shell's destination that holds the sheet.
    const char *screen;
    // The property of the sheet's view that holds its view-model; empty for
    // the shell's own sheets.
    const char *viewModel;
    const char *popup;
    // The flag's path on the view-model.
    const char *flag;
    FlagSheetStep raise;
    FlagSheetStep lower;
    // The sheet's own button that closes it.
    const char *button;
    // The sheet belongs to a chat of an open project.
    bool needsChat = false;
    // The field the sheet puts the focus in when it opens; empty when the
    // sheet itself takes it.
    const char *focusField = "";
    // What the model holds before the screen shows (a plan to discard).
    std::function<void(CorvelWindowFixture &)> prepare = {};
    // The way to the sheet's part of the screen, once it shows (a settings page).
    std::function<void(CorvelWindowFixture &)> reach = {};
    // The window makes the sheet the first time its flag is set.
    bool madeOnFlag = false;
};

// The premium speech pane of the voice settings.
void reachPremiumVoice(CorvelWindowFixture &f)
{
    f.preferences.setString(QStringLiteral("corvel.voice.replyProvider"), QStringLiteral("elevenLabs"));
    ASSERT_TRUE(spinEventsUntil([&] { return f.visibleNamed(QStringLiteral("settingsView")) != nullptr; }));
    f.center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(spinEventsUntil([&] { return f.visibleNamed(QStringLiteral("premiumVoiceSettings")) != nullptr; }));
}

void PrintTo(const FlagSheet &sheet, std::ostream *out)
{
    *out << sheet.name;
}

class FlagSheetsWindow : public CorvelWindowFixture, public testing::WithParamInterface<FlagSheet>
{
protected:
    FlagSheetsWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-flag-sheets-"))) {}

    // The view-model holding the sheet's flag: the nearest view above the
    // sheet that has the named property, or the shell. A class name
    // ("corvel::VudavHomeScreenModel") names a view-model a view holds
    // without a property.
    QObject *viewModelOf(QObject *popup, const char *name)
    {
        if (!*name)
            return &shell;
        for (QObject *o = popup; o; o = o->parent())
            if (QObject *found = heldViewModel(o, name))
                return found;
        return nullptr;
    }

    // The same for a sheet not made yet, found anywhere in the window.
    QObject *viewModelInWindow(const char *name)
    {
        if (!*name)
            return &shell;
        for (QQuickItem *item : allItems())
            if (QObject *found = heldViewModel(item, name))
                return found;
        return nullptr;
    }

    // What a view holds as the named view-model: its property of that name,
    // or for a class name a child of that class.
    static QObject *heldViewModel(QObject *view, const char *name)
    {
        if (!std::strchr(name, ':'))
            return view->property(name).value<QObject *>();
        for (QObject *child : view->children())
            if (child->inherits(name))
                return child;
        return nullptr;
    }

    QObject *findPopup(const QString &name) { return objectsNamed(name).value(0); }

    // A flag may be a text: set while it holds something.
    bool flagSet(QObject *viewModel, const char *path)
    {
        const QVariant value = flagSheetValue(viewModel, path);
        return value.typeId() == QMetaType::QString ? !value.toString().isEmpty() : value.toBool();
    }
};

} // namespace

TEST_P(FlagSheetsWindow, OpensOnItsFlagAndEveryCloseClearsItWithoutABindingLoop)
{
    const FlagSheet &sheet = GetParam();
    if (sheet.needsChat) {
        ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("sheets")));
        QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    }
    if (sheet.prepare) {
        ASSERT_NO_FATAL_FAILURE(sheet.prepare(*this));
    }
    shell.setSelectionRaw(QString::fromLatin1(sheet.screen));
    if (sheet.reach) {
        ASSERT_NO_FATAL_FAILURE(sheet.reach(*this));
    }
    // A sheet the window makes the first time its flag is set is not there
    // yet: its view-model is found in the window instead.
    QObject *popup = nullptr;
    QObject *viewModel = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        if (sheet.madeOnFlag) {
            EXPECT_FALSE(findPopup(QString::fromLatin1(sheet.popup))) << "made before its flag was set";
            viewModel = viewModelInWindow(sheet.viewModel);
        } else if ((popup = findPopup(QString::fromLatin1(sheet.popup)))) {
            viewModel = viewModelOf(popup, sheet.viewModel);
        }
        return viewModel != nullptr;
    })) << sheet.popup;

    // The focus is in the window's first control when the sheet opens, and
    // goes back there when it closes.
    QQuickItem *before = window->contentItem()->nextItemInFocusChain();
    ASSERT_TRUE(before);
    before->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return before->hasActiveFocus(); }));

    enum class Close { byModel, byEscape, byButton };
    for (const Close close : { Close::byModel, Close::byEscape, Close::byButton }) {
        SCOPED_TRACE(int(close));
        ASSERT_NO_FATAL_FAILURE(sheet.raise(viewModel));
        ASSERT_TRUE(spinEventsUntil([&] {
            return (popup || (popup = findPopup(QString::fromLatin1(sheet.popup)))) && popup->property("opened").toBool();
        })) << sheet.popup;
        ASSERT_TRUE(flagSet(viewModel, sheet.flag));
        EXPECT_TRUE(popup->property("activeFocus").toBool());
        if (*sheet.focusField) {
            QQuickItem *focused = window->activeFocusItem();
            EXPECT_TRUE(focused && focused->objectName() == QLatin1String(sheet.focusField))
                    << (focused ? focused->objectName().toStdString() : "nothing");
        }
        if (close == Close::byModel) {
            shoot(QString::fromLatin1(sheet.name));
            ASSERT_NO_FATAL_FAILURE(sheet.lower(viewModel));
        } else if (close == Close::byEscape) {
            // As the user does: no click or tab into the sheet first.
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            ASSERT_NO_FATAL_FAILURE(clickNamed(QString::fromLatin1(sheet.button)));
        }
        ASSERT_TRUE(spinEventsUntil([&] { return !popup->property("visible").toBool(); }));
        EXPECT_FALSE(flagSet(viewModel, sheet.flag));
        // Nothing reopens it behind the user's back.
        QTest::qWait(50);
        EXPECT_FALSE(popup->property("visible").toBool());
        EXPECT_TRUE(before->hasActiveFocus()) << focusedName().toStdString();
    }
    // The fixture fails the test on any binding loop the window reported.
}

INSTANTIATE_TEST_SUITE_P(
        Sheets, FlagSheetsWindow,
        testing::Values(
                FlagSheet{ "guide", "home", "", "VudavGuideSheet", "showingGuide", flagSheetSet("showingGuide", true),
                           flagSheetSet("showingGuide", false), "guideDoneButton", false, "", {}, {}, true },
                // The view-model's one change signal for every property:
                // clearing the flag announces the notice's change again.
                FlagSheet{ "skillsNotice", "skills", "content", "skillsNotice", "notice",
                           [](QObject *content) {
                               QMetaObject::invokeMethod(content, "importChosen",
                                                         Q_ARG(QString, QStringLiteral("/nonexistent/skill")));
                               ASSERT_TRUE(spinEventsUntil([&] { return !content->property("notice").toString().isEmpty(); }));
                           },
                           flagSheetCall("dismissNotice"), "skillsNoticeOK" },
                FlagSheet{ "skillsCreate", "skills", "content", "skillsCreateSheet", "creating",
                           flagSheetSet("creating", true), flagSheetSet("creating", false), "skillsCreateCancel", false,
                           "skillsDraftName" },
                FlagSheet{ "routineAdd", "routines", "content", "routineAddSheet", "addOpen", flagSheetCall("beginAdd"),
                           flagSheetCall("cancelAdd"), "routineAddCancel", false, "routineName" },
                FlagSheet{ "connectorCustom", "mcp", "content", "mcpCustomSheet", "customSheet.open",
                           flagSheetCall("addCustomConnector"), flagSheetCall("customSheet.cancel"), "mcpCustomCancel", false,
                           "mcpCustomName" },
                FlagSheet{ "signOut", "settings", "content", "signOutDialog", "confirmingSignOut",
                           flagSheetCall("askSignOut"), flagSheetCall("cancelSignOut"), "signOutCancelButton" },
                FlagSheet{ "renameChat", "projects", "chatViewModel", "renameChatSheet", "renaming",
                           flagSheetCall("startRename"), flagSheetCall("clearRename"), "renameChatCancel", true,
                           "renameChatField", {}, {}, true },
                FlagSheet{ "connectorRemoveLocally", "mcp", "content", "mcpRemoveLocallyDialog", "pendingLocalRemovalID",
                           [](QObject *content) {
                               ASSERT_TRUE(QMetaObject::invokeMethod(content, "askRemoveLocally", Q_ARG(QString, QStringLiteral("github"))));
                           },
                           flagSheetCall("cancelRemoveLocally"), "mcpRemoveLocallyCancel" },
                FlagSheet{ "homeDiscardPlan", "home", "corvel::VudavHomeScreenModel", "homeDiscardPlanDialog",
                           "planCard.confirmingDiscard", flagSheetCall("askDiscardPlan"),
                           [](QObject *home) { ASSERT_TRUE(QMetaObject::invokeMethod(home, "answerDiscardPlan", Q_ARG(bool, false))); },
                           "homeDiscardPlanCancel", true, "",
                           [](CorvelWindowFixture &f) {
                               f.model->setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("1. Read the build\n2. Tidy the docs"),
                                                                    QStringLiteral("tidy it"), QStringLiteral("turn-1"),
                                                                    f.model->selectedID()->text(), std::nullopt, f.clock.now() });
                           },
                           {}, true },
                FlagSheet{ "homeStopTracking", "home", "corvel::VudavHomeScreenModel", "homeStopTrackingDialog",
                           "handoffCard.confirmingStop", flagSheetCall("askStopTracking"),
                           [](QObject *home) { ASSERT_TRUE(QMetaObject::invokeMethod(home, "answerStopTracking", Q_ARG(bool, false))); },
                           "homeStopTrackingCancel", true, "",
                           [](CorvelWindowFixture &f) {
                               f.model->saveApprovedPlanHandoff(ApprovedPlanHandoff{
                                       Uuid::create(), f.model->selectedID()->text(), Uuid::create(), Uuid::create(),
                                       QStringLiteral("Tidy the docs"), ApprovedPlanHandoff::Stage::readyToRetry, f.clock.now(),
                                       QStringLiteral("1. Tidy the docs") });
                           },
                           {}, true },
                FlagSheet{ "premiumVerify", "settings", "content", "premiumVerifyDialog", "confirmingKeyVerification",
                           flagSheetSet("confirmingKeyVerification", true), flagSheetSet("confirmingKeyVerification", false),
                           "premiumVerifyCancel", false, "", {}, reachPremiumVoice },
                FlagSheet{ "premiumRemove", "settings", "content", "premiumRemoveDialog", "confirmingRemoval",
                           flagSheetSet("confirmingRemoval", true), flagSheetSet("confirmingRemoval", false),
                           "premiumRemoveCancel", false, "", {}, reachPremiumVoice }),
        [](const testing::TestParamInfo<FlagSheet> &info) { return std::string(info.param.name); });
