#pragma once

#include "app/CommandAvailability.h"
#include "model/ObservationRegistrar.h"
#include "model/records/WorkspaceCommandID.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <optional>
#include <vector>

namespace corvel {

class AppNotificationCenter;
class CorvelModel;
class UpdateSettingsBridge;
class WindowSheets;

struct MenuItemSpec
{
    QString key;          // what trigger() takes
    QString title;
    QString sequence;     // for QKeySequence; empty without a shortcut
    QString shortcutText; // as shown in the menu
    bool destructive = false;
    bool separator = false;
};

struct MenuSpec
{
    QString title;
    std::vector<MenuItemSpec> items;
};

/**
 * The window's menu bar: the menus, their items with titles and shortcuts
 * (workspace commands take theirs from the registry), whether each item is
 * enabled now, and what each does. Nearly every action posts a window
 * notification; a few call one model operation.
 *
 * Enabled states are evaluated under observation: a change of any model
 * field that an evaluation read re-evaluates them, and `revision` moves
 * when one of them changed.
 */
class AppMenus : public QObject
{
    Q_OBJECT
    /** @brief [{title, items: [{key, title, sequence, shortcutText, destructive, separator}]}] */
    Q_PROPERTY(QVariantList menus READ menus CONSTANT)
    /** @brief Every item with a shortcut: [{key, sequence, sequences}]; `sequences` adds the keypad's Enter where Return is. */
    Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT)
    /** @brief Moves whenever an item's enabled state, or whether its shortcut answers, changed. */
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    /** @brief Whether the window listens for the shortcuts yet. */
    Q_PROPERTY(bool shortcutsActive READ shortcutsActive NOTIFY shortcutsActiveChanged)

public:
    // Quit asks the window's sheets first; copies go to the desktop's
    // clipboard and the support address to the window's link policy.
    AppMenus(CorvelModel &model, WindowSheets &sheets, AppNotificationCenter &notifications,
             UpdateSettingsBridge &bridge, std::optional<QVariantMap> infoDictionary, QObject *parent = nullptr);

    const std::vector<MenuSpec> &layout() const { return m_layout; }
    QVariantList menus() const;
    QVariantList shortcuts() const;
    int revision() const { return m_revision; }
    bool shortcutsActive() const { return m_shortcutsActive; }
    // From now on the window listens for the shortcuts. The launch calls it
    // once the window's first frame is set: two dozen shortcuts are no part
    // of what that frame shows, and no key reaches a window not yet drawn.
    void activateShortcuts();

    Q_INVOKABLE bool isEnabled(const QString &key) const;
    // Whether the item's shortcut answers now: an enabled item, and over a
    // sheet that holds work only what leaves the window behind it alone.
    Q_INVOKABLE bool shortcutEnabled(const QString &key) const;
    Q_INVOKABLE void trigger(const QString &key);

    // Re-evaluates every enabled state now.
    void refresh();

Q_SIGNALS:
    void revisionChanged();
    void shortcutsActiveChanged();
    // An address of the menus' own (the support mail) for the window's link
    // policy, which says so when the desktop has no app for it.
    void linkRequested(const QUrl &url);

private:
    std::vector<MenuSpec> buildLayout() const;
    bool evaluate(const QString &key) const;
    void scheduleRefresh();
    void followSheets();
    void runCommand(WorkspaceCommandID id);
    void copySelectedProjectPath();
    void endVoiceSession();

    CorvelModel &m_model;
    WindowSheets &m_sheets;
    AppNotificationCenter &m_center;
    UpdateSettingsBridge &m_bridge;
    std::optional<QVariantMap> m_infoDictionary;
    std::vector<MenuSpec> m_layout;
    QHash<QString, bool> m_enabled;
    CommandAvailabilityInputs m_inputs;
    Observation m_observation;
    bool m_refreshQueued = false;
    int m_revision = 0;
    bool m_shortcutsActive = false;
    bool m_heldBySheet = false;
};

} // namespace corvel
