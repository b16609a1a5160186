#include "app/AppMenus.h"

#include "ui/UpdateSettingsBridge.h"
#include "app/WorkspaceCommands.h"
#include "core/util/Log.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"

#include <QtCore/QTimer>

namespace corvel {

namespace {

using enum WorkspaceCommandID;

const QString kCommandPrefix = QStringLiteral("command:");
const QString kScreenPrefix = QStringLiteral("screen:");

MenuItemSpec separatorItem()
{
    MenuItemSpec s;
    s.separator = true;
    return s;
}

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

MenuItemSpec command(WorkspaceCommandID id)
{
    MenuItemSpec s = plain(kCommandPrefix + rawValue(id), WorkspaceCommands::title(id), WorkspaceCommands::shortcut(id));
    s.destructive = WorkspaceCommands::isDestructive(id);
    return s;
}

void appendLayout(std::vector<MenuItemSpec> &items, const WorkspaceMenuLayout &layout)
{
    for (const WorkspaceMenuEntry &e : layout)
        items.push_back(e.kind == WorkspaceMenuEntryKind::separator ? separatorItem() : command(e.id));
}

} // namespace

AppMenus::AppMenus(Services services, Actions actions, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_actions(std::move(actions))
{
    if (!m_services.notifications)
        m_services.notifications = &AppNotificationCenter::defaultCenter();
    if (!m_services.inputs) {
        QPointer<CorvelModel> model(m_services.model);
        m_services.inputs = [model] {
            return model ? CommandAvailabilityInputs::from(*model) : CommandAvailabilityInputs{};
        };
    }
    m_layout = buildLayout();
    if (m_services.bridge)
        connect(m_services.bridge, &UpdateSettingsBridge::changed, this, &AppMenus::scheduleRefresh);
    refresh();
}

std::vector<MenuSpec> AppMenus::buildLayout() const
{
    std::vector<MenuSpec> menus;

    // This desktop has no application menu: its items open the first menu.
    MenuSpec app{ QStringLiteral("Corvel"), {} };
    app.items.push_back(plain(QStringLiteral("settings"), QStringLiteral("Settings…"), WorkspaceCommands::settingsShortcut()));
    if (UpdateConfiguration::updatesConfigured(m_services.infoDictionary))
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
    QSet<QString> seen;
    for (const MenuSpec &m : m_layout)
        for (const MenuItemSpec &i : m.items)
            if (!i.separator && !i.sequence.isEmpty() && !seen.contains(i.key)) {
                seen.insert(i.key);
                out.append(QVariantMap{ { QStringLiteral("key"), i.key }, { QStringLiteral("sequence"), i.sequence } });
            }
    return out;
}

bool AppMenus::evaluate(const QString &key) const
{
    if (key.startsWith(kCommandPrefix)) {
        const auto id = workspaceCommandFromRaw(key.mid(kCommandPrefix.size()));
        return id && WorkspaceCommands::isAvailable(*id, m_inputs);
    }
    if (key == QLatin1String("checkUpdates"))
        return m_services.bridge && UpdateConfiguration::updatesMenuEnabled(*m_services.bridge, m_services.infoDictionary);
    return true;
}

void AppMenus::refresh()
{
    m_refreshQueued = false;
    QHash<QString, bool> enabled;
    QPointer<AppMenus> self(this);
    m_observation = withObservationTracking(
        [&] {
            m_inputs = m_services.inputs();
            for (const MenuSpec &m : m_layout)
                for (const MenuItemSpec &i : m.items)
                    if (!i.separator)
                        enabled.insert(i.key, evaluate(i.key));
        },
        [self] {
            if (self)
                self->scheduleRefresh();
        });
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
    QTimer::singleShot(0, this, &AppMenus::refresh);
}

bool AppMenus::isEnabled(const QString &key) const
{
    return m_enabled.value(key, false);
}

void AppMenus::trigger(const QString &key)
{
    // A disabled item does nothing, also when its shortcut fires.
    if (!isEnabled(key))
        return;
    AppNotificationCenter &center = *m_services.notifications;
    auto call = [&key](const auto &action) {
        if (action)
            action();
        else
            qCInfo(Log::lifecycle()) << "menu item not wired yet:" << key;
    };
    if (key == QLatin1String("quit"))
        return call(m_actions.quit);
    if (key == QLatin1String("settings"))
        return center.post(AppNotification::corvelShowScreen, WorkspaceCommands::settingsScreenPayload());
    if (key == QLatin1String("checkUpdates"))
        return center.post(AppNotification::corvelCheckUpdates);
    if (key == QLatin1String("commandBar"))
        return center.post(AppNotification::corvelOpenCommandBar);
    if (key == QLatin1String("stopSpeaking"))
        return call(m_actions.stopVoiceSpeaking);
    if (key == QLatin1String("endVoiceSession"))
        return call(m_actions.endVoiceSession);
    if (key == QLatin1String("guide"))
        return center.post(AppNotification::corvelShowGuide);
    if (key == QLatin1String("reportIssue"))
        return center.post(AppNotification::corvelReportIssue);
    if (key == QLatin1String("emailSupport")) {
        if (const auto url = WorkspaceCommands::supportMailURL(); url && m_actions.openUrl)
            m_actions.openUrl(*url);
        return;
    }
    if (key.startsWith(kScreenPrefix))
        return center.post(AppNotification::corvelShowScreen, key.mid(kScreenPrefix.size()));

    const auto id = workspaceCommandFromRaw(key.mid(kCommandPrefix.size()));
    if (!key.startsWith(kCommandPrefix) || !id)
        return;
    auto taskCommand = [&](WorkspaceCommandID c) {
        if (m_actions.requestTaskCommand)
            m_actions.requestTaskCommand(c);
        else
            qCInfo(Log::lifecycle()) << "menu item not wired yet:" << key;
    };
    switch (*id) {
    case openProject: return center.post(AppNotification::corvelOpenProject);
    case newChat: return center.post(AppNotification::corvelNewChat);
    case revealProject: return center.post(AppNotification::corvelRevealProject);
    case openTerminalHere: return center.post(AppNotification::corvelOpenTerminalHere);
    case copyProjectPath:
        if (m_actions.selectedProjectRoot && m_actions.copyText)
            if (const auto root = m_actions.selectedProjectRoot())
                m_actions.copyText(*root);
        return;
    case removeProject: return center.post(AppNotification::corvelRemoveProject);
    case toggleSidebar: return center.post(AppNotification::corvelToggleSidebar);
    case toggleInspector: return center.post(AppNotification::corvelToggleInspector);
    case toggleTerminal:
    case sendMessage:
    case focusComposer: return taskCommand(*id);
    case reviewChanges: return center.post(AppNotification::corvelOpenReview);
    case nextAttention: return center.post(AppNotification::corvelNextAttention);
    case resetLayout: return center.post(AppNotification::corvelResetLayout);
    case stopTurn: return call(m_actions.interruptLiveTurn);
    case nextChat: return center.post(AppNotification::corvelNextChat);
    case previousChat: return center.post(AppNotification::corvelPreviousChat);
    case runChecks: return center.post(AppNotification::corvelRunChecks);
    case reviewPlan: return center.post(AppNotification::corvelReviewPlan);
    case focusSearch: return center.post(AppNotification::corvelFocusSearch);
    default: return;
    }
}

} // namespace corvel
