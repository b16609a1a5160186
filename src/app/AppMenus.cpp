/*
 * Builds the menu layout once, in the constructor, and keeps the enabled state of its items apart
 * from it in a table that refresh() recomputes. An item's key string ties the two together:
 * buildLayout() writes it, evaluate() decides from it whether the item is enabled, and trigger()
 * picks the action by it. Changes to the model or the update bridge reach the table through
 * scheduleRefresh(), which defers the work to the event loop. Sheets take another path:
 * followSheets() leaves the table alone and only narrows which shortcuts answer. Both paths move
 * the same revision, the sign to ask isEnabled() and shortcutEnabled() again.
 */
#include "app/AppMenus.h"

#include "app/SheetQuitPolicy.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "app/WorkspaceCommands.h"
#include "core/records/ProjectRecord.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

using enum WorkspaceCommandID;

// A key is one of these prefixes plus a raw value, or a fixed word such as "quit" that has no
// prefix. evaluate() and trigger() cut the prefix off by its length, so a fixed key must never
// begin with either one.
const QString kCommandPrefix = QStringLiteral("command:");
const QString kScreenPrefix = QStringLiteral("screen:");

// The key stays empty, and refresh() and shortcuts() skip separators, so no state is ever stored
// for one.
MenuItemSpec separatorItem()
{
    MenuItemSpec s;
    s.separator = true;
    return s;
}

// Without a shortcut, sequence and shortcutText both stay empty, and the empty sequence is what
// keeps the item out of shortcuts().
MenuItemSpec plain(const QString &key, const QString &title, const std::optional<Shortcut> &shortcut = std::nullopt)
{
    MenuItemSpec s;
    s.key = key;
    s.title = title;
    if (shortcut) {
        s.sequence = WorkspaceCommands::keySequence(*shortcut);
        s.shortcutText = WorkspaceCommands::displayShortcut(*shortcut);
    }
    return s;
}

// Everything but the key's prefix comes from the registry, so a command that stands in two menus
// gets the same key, title and shortcut in both and shares one enabled state.
MenuItemSpec command(WorkspaceCommandID id)
{
    MenuItemSpec s = plain(kCommandPrefix + rawValue(id), WorkspaceCommands::title(id), WorkspaceCommands::shortcut(id));
    s.destructive = WorkspaceCommands::isDestructive(id);
    return s;
}

void appendLayout(std::vector<MenuItemSpec> &items, const WorkspaceMenuLayout &layout)
{
    // The id of an entry is read only when the entry is not a separator.
    for (const WorkspaceMenuEntry &e : layout)
        items.push_back(e.kind == WorkspaceMenuEntryKind::separator ? separatorItem() : command(e.id));
}

} // namespace

AppMenus::AppMenus(CorvelModel &model, WindowSheets &sheets, AppNotificationCenter &notifications,
                   UpdateSettingsBridge &bridge, std::optional<QVariantMap> infoDictionary, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_sheets(sheets)
    , m_center(notifications)
    , m_bridge(bridge)
    , m_infoDictionary(std::move(infoDictionary))
{
    // The layout has to exist before refresh() below, which walks it to fill the table. It is not
    // rebuilt later, which is what lets the menus and shortcuts properties be constant.
    m_layout = buildLayout();
    // evaluate() reads the bridge for "checkUpdates", and this signal brings the bridge's changes
    // into the table.
    connect(&m_bridge, &UpdateSettingsBridge::changed, this, &AppMenus::scheduleRefresh);
    connect(&m_sheets, &WindowSheets::sheetsChanged, this, &AppMenus::followSheets);
    refresh();
}

std::vector<MenuSpec> AppMenus::buildLayout() const
{
    std::vector<MenuSpec> menus;

    // This desktop has no application menu: its items open the first menu.
    MenuSpec app{ QStringLiteral("Corvel"), {} };
    app.items.push_back(plain(QStringLiteral("settings"), QStringLiteral("Settings…"), WorkspaceCommands::settingsShortcut()));
    // Decided once, at construction. When updates are not configured the item is absent rather
    // than disabled: its key never enters the table, so isEnabled() answers false for it and
    // trigger() ignores it.
    if (UpdateConfiguration::updatesConfigured(m_infoDictionary))
        app.items.push_back(plain(QStringLiteral("checkUpdates"), QStringLiteral("Check for Updates…")));
    app.items.push_back(separatorItem());
    app.items.push_back(plain(QStringLiteral("quit"), QStringLiteral("Quit Corvel"), Shortcut{ QStringLiteral("q"), Shortcut::command }));
    menus.push_back(std::move(app));

    MenuSpec project{ QStringLiteral("Project"), {} };
    appendLayout(project.items, WorkspaceCommands::projectMenu());
    menus.push_back(std::move(project));

    MenuSpec view{ QStringLiteral("View"), {} };
    view.items.push_back(plain(QStringLiteral("commandBar"), QStringLiteral("Command Bar"), Shortcut{ QStringLiteral("k"), Shortcut::command }));
    view.items.push_back(separatorItem());
    view.items.push_back(plain(QStringLiteral("stopSpeaking"), QStringLiteral("Stop Speaking"), Shortcut{ QStringLiteral("."), Shortcut::command }));
    view.items.push_back(plain(QStringLiteral("endVoiceSession"), QStringLiteral("End Voice Session")));
    view.items.push_back(separatorItem());
    appendLayout(view.items, WorkspaceCommands::viewMenu());
    view.items.push_back(separatorItem());
    // The raw value after the prefix is also the payload that trigger() posts, so it has to be a
    // name the receiver of corvelShowScreen knows.
    for (const auto d : allRailDestinations())
        view.items.push_back(plain(kScreenPrefix + rawValue(d), QStringLiteral("Go to ") + title(d), WorkspaceCommands::screenShortcut(d)));
    menus.push_back(std::move(view));

    MenuSpec chat{ QStringLiteral("Chat"), {} };
    appendLayout(chat.items, WorkspaceCommands::chatMenu());
    chat.items.push_back(separatorItem());
    chat.items.push_back(command(focusComposer));
    chat.items.push_back(command(focusSearch));
    menus.push_back(std::move(chat));

    MenuSpec help{ QStringLiteral("Help"), {} };
    help.items.push_back(plain(QStringLiteral("guide"), QStringLiteral("Corvel Guide"), WorkspaceCommands::guideShortcut()));
    help.items.push_back(separatorItem());
    help.items.push_back(plain(QStringLiteral("reportIssue"), QStringLiteral("Report an Issue…")));
    help.items.push_back(plain(QStringLiteral("emailSupport"), QStringLiteral("Email Support…")));
    menus.push_back(std::move(help));
    return menus;
}

// Enabled states are left out on purpose of this list, since it is constant; they are asked for
// per key through isEnabled().
QVariantList AppMenus::menus() const
{
    QVariantList out;
    for (const MenuSpec &m : m_layout) {
        QVariantList items;
        for (const MenuItemSpec &i : m.items)
            items.append(QVariantMap{ { QStringLiteral("key"), i.key },
                                      { QStringLiteral("title"), i.title },
                                      { QStringLiteral("sequence"), i.sequence },
                                      { QStringLiteral("shortcutText"), i.shortcutText },
                                      { QStringLiteral("destructive"), i.destructive },
                                      { QStringLiteral("separator"), i.separator } });
        out.append(QVariantMap{ { QStringLiteral("title"), m.title }, { QStringLiteral("items"), items } });
    }
    return out;
}

QVariantList AppMenus::shortcuts() const
{
    // reviewChanges stands in two menus; one shortcut serves both.
    QVariantList out;
    // Duplicates are recognised by key, not by sequence: two different items with the same
    // sequence would both be listed.
    QSet<QString> seen;
    for (const MenuSpec &m : m_layout)
        for (const MenuItemSpec &i : m.items)
            if (!i.separator && !i.sequence.isEmpty() && !seen.contains(i.key)) {
                seen.insert(i.key);
                // Return and the keypad's Enter are one key to the user.
                QStringList sequences{ i.sequence };
                // "Ctrl+Return" loses its last six characters, "Return", and becomes "Ctrl+Enter"
                // beside the original. The test includes the "+", so a bare "Return" gets no
                // second form.
                if (i.sequence.endsWith(QLatin1String("+Return")))
                    sequences << i.sequence.chopped(6) + QStringLiteral("Enter");
                out.append(QVariantMap{ { QStringLiteral("key"), i.key },
                                        { QStringLiteral("sequence"), i.sequence },
                                        { QStringLiteral("sequences"), sequences } });
            }
    return out;
}

// Command keys depend on m_inputs, so refresh() must fill that first. A raw value that names no
// command counts as disabled, while screen keys and the remaining fixed keys are always enabled.
bool AppMenus::evaluate(const QString &key) const
{
    if (key.startsWith(kCommandPrefix)) {
        const auto id = workspaceCommandFromRaw(key.mid(kCommandPrefix.size()));
        return id && WorkspaceCommands::isAvailable(*id, m_inputs);
    }
    if (key == QLatin1String("checkUpdates"))
        return UpdateConfiguration::updatesMenuEnabled(m_bridge, m_infoDictionary);
    return true;
}

void AppMenus::refresh()
{
    // Cleared before the evaluation, so that a change arriving from here on can queue another run.
    m_refreshQueued = false;
    QHash<QString, bool> enabled;
    // The change callback holds this guarded pointer instead of the bare object, so a call that
    // comes after the object is destroyed finds null and does nothing.
    QPointer<AppMenus> self(this);
    m_observation = withObservationTracking(
        [&] {
            // Taken inside the tracked function because only fields read there are observed; moved
            // out, a change of the model would no longer lead to a refresh.
            m_inputs = CommandAvailabilityInputs::from(m_model);
            for (const MenuSpec &m : m_layout)
                for (const MenuItemSpec &i : m.items)
                    if (!i.separator)
                        enabled.insert(i.key, evaluate(i.key));
        },
        [self] {
            if (self)
                self->scheduleRefresh();
        });
    // The new table is in place before the signal goes out, so a listener that calls isEnabled()
    // from it gets the new answers. An evaluation with equal results moves nothing.
    if (enabled != m_enabled) {
        m_enabled = std::move(enabled);
        ++m_revision;
        Q_EMIT revisionChanged();
    }
}

void AppMenus::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // A zero timer fires once control is back in the event loop, so three changes in a row cause
    // one refresh that sees the last state. Until then isEnabled() answers from the old table.
    // With this object as context, the timer does not fire after its destruction.
    QTimer::singleShot(0, this, &AppMenus::refresh);
}

void AppMenus::activateShortcuts()
{
    if (m_shortcutsActive)
        return;
    m_shortcutsActive = true;
    Q_EMIT shortcutsActiveChanged();
}

bool AppMenus::isEnabled(const QString &key) const
{
    // A key that is not in the table, such as an unknown one, counts as disabled.
    return m_enabled.value(key, false);
}

// Stricter than isEnabled(): under a sheet that holds the keys, "settings" is still enabled but
// its shortcut is not. trigger() checks only isEnabled(), so whoever forwards a key press has to
// ask here first.
bool AppMenus::shortcutEnabled(const QString &key) const
{
    if (!isEnabled(key))
        return false;
    // The menus cannot be reached over such a sheet, and their keys would
    // act on the window under it: a screen switched away closes the sheet
    // with what was typed in it, a new chat or a send lands unseen. Quit
    // stays, as it stops at the sheet; so does silencing a spoken reply.
    if (m_heldBySheet)
        return key == QLatin1String("quit") || key == QLatin1String("stopSpeaking");
    return true;
}

void AppMenus::followSheets()
{
    const bool held = SheetQuitPolicy::keyHoldingSheet(m_sheets.sheets()).has_value();
    // Only the change between no such sheet and at least one matters; a second one opening over
    // the first moves nothing.
    if (held == m_heldBySheet)
        return;
    m_heldBySheet = held;
    ++m_revision;
    Q_EMIT revisionChanged();
}

// Fixed keys are compared first, then the prefixes. Since the check below lets through only keys
// from the layout, the text after a prefix was written by buildLayout().
void AppMenus::trigger(const QString &key)
{
    // A disabled item does nothing, also when its shortcut fires.
    if (!isEnabled(key))
        return;
    if (key == QLatin1String("quit"))
        return SheetQuitPolicy::requestQuit(m_sheets);
    if (key == QLatin1String("settings"))
        return m_center.post(AppNotification::corvelShowScreen, WorkspaceCommands::settingsScreenPayload());
    if (key == QLatin1String("checkUpdates"))
        return m_center.post(AppNotification::corvelCheckUpdates);
    if (key == QLatin1String("commandBar"))
        return m_center.post(AppNotification::corvelOpenCommandBar);
    if (key == QLatin1String("stopSpeaking"))
        return m_model.startViewWork(m_model.stopVoiceSpeaking());
    if (key == QLatin1String("endVoiceSession"))
        return endVoiceSession();
    if (key == QLatin1String("guide"))
        return m_center.post(AppNotification::corvelShowGuide);
    if (key == QLatin1String("reportIssue"))
        return m_center.post(AppNotification::corvelReportIssue);
    if (key == QLatin1String("emailSupport")) {
        // Handed to the desktop here, a mail app that is missing would
        // leave the item doing nothing at all.
        if (const auto url = WorkspaceCommands::supportMailURL())
            Q_EMIT linkRequested(*url);
        return;
    }
    if (key.startsWith(kScreenPrefix))
        return m_center.post(AppNotification::corvelShowScreen, key.mid(kScreenPrefix.size()));
    if (key.startsWith(kCommandPrefix))
        if (const auto id = workspaceCommandFromRaw(key.mid(kCommandPrefix.size())))
            runCommand(*id);
}

// A command added to one of the registry's menus also needs a case here; without one its item
// appears and can be enabled, but falls to the default and does nothing.
void AppMenus::runCommand(WorkspaceCommandID id)
{
    switch (id) {
    case openProject: return m_center.post(AppNotification::corvelOpenProject);
    case newChat: return m_center.post(AppNotification::corvelNewChat);
    case revealProject: return m_center.post(AppNotification::corvelRevealProject);
    case openTerminalHere: return m_center.post(AppNotification::corvelOpenTerminalHere);
    case copyProjectPath: return copySelectedProjectPath();
    case removeProject: return m_center.post(AppNotification::corvelRemoveProject);
    case toggleSidebar: return m_center.post(AppNotification::corvelToggleSidebar);
    case toggleInspector: return m_center.post(AppNotification::corvelToggleInspector);
    // These never post: they leave a request the task screen takes up.
    case toggleTerminal:
    case sendMessage:
    case focusComposer: return m_model.requestTaskCommand(id);
    case reviewChanges: return m_center.post(AppNotification::corvelOpenReview);
    case nextAttention: return m_center.post(AppNotification::corvelNextAttention);
    case resetLayout: return m_center.post(AppNotification::corvelResetLayout);
    // Interrupted, as the composer's Stop does: the turn settles with what it has.
    case stopTurn: return m_model.startViewWork(m_model.interruptLiveTurn());
    case nextChat: return m_center.post(AppNotification::corvelNextChat);
    case previousChat: return m_center.post(AppNotification::corvelPreviousChat);
    case runChecks: return m_center.post(AppNotification::corvelRunChecks);
    case reviewPlan: return m_center.post(AppNotification::corvelReviewPlan);
    case focusSearch: return m_center.post(AppNotification::corvelFocusSearch);
    default: return;
    }
}

// With no selection, or a selected id that matches no record, the clipboard keeps its content.
void AppMenus::copySelectedProjectPath()
{
    const auto selected = m_model.selectedID();
    if (!selected)
        return;
    for (const ProjectRecord &record : m_model.projects())
        if (record.id == *selected) {
            QGuiApplication::clipboard()->setText(record.canonicalRoot);
            return;
        }
}

// Ends the voice session's bookkeeping and records the command; a running
// conversation is not stopped by it.
void AppMenus::endVoiceSession()
{
    // The state changes at once and does not wait for the recorded action, which is handed to
    // startViewWork().
    m_model.voice().setState(VoiceState::inactive);
    m_model.startViewWork(m_model.run(action::EndVoiceSession{}, CommandOrigin::Menu, Uuid::create()));
}

} // namespace corvel
