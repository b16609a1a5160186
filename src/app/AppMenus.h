#pragma once

#include "app/CommandAvailability.h"
#include "model/ObservationRegistrar.h"
#include "model/records/WorkspaceCommandID.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace corvel {

class AppNotificationCenter;
class CorvelModel;
class UpdateSettingsBridge;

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
    /** @brief Every item with a shortcut: [{key, sequence}]. */
    Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT)
    /** @brief Moves whenever an item's enabled state changed. */
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    // The model operations of the menu; an absent one is not wired yet and does nothing.
    struct Actions
    {
        std::function<void()> quit;
        std::function<void(WorkspaceCommandID)> requestTaskCommand;
        std::function<void()> interruptLiveTurn;
        std::function<void()> stopVoiceSpeaking;
        std::function<void()> endVoiceSession;
        // The selected project's folder, if it is among the model's projects.
        std::function<std::optional<QString>()> selectedProjectRoot;
        std::function<void(const QString &)> copyText;
        std::function<void(const QUrl &)> openUrl;
    };

    struct Services
    {
        CorvelModel *model = nullptr;
        std::function<CommandAvailabilityInputs()> inputs; // from the model when absent
        UpdateSettingsBridge *bridge = nullptr;
        std::optional<QVariantMap> infoDictionary;
        AppNotificationCenter *notifications = nullptr; // the default centre when absent
    };

    AppMenus(Services services, Actions actions, QObject *parent = nullptr);

    const std::vector<MenuSpec> &layout() const { return m_layout; }
    QVariantList menus() const;
    QVariantList shortcuts() const;
    int revision() const { return m_revision; }

    Q_INVOKABLE bool isEnabled(const QString &key) const;
    Q_INVOKABLE void trigger(const QString &key);

    // Re-evaluates every enabled state now.
    void refresh();

Q_SIGNALS:
    void revisionChanged();

private:
    std::vector<MenuSpec> buildLayout() const;
    bool evaluate(const QString &key) const;
    void scheduleRefresh();

    Services m_services;
    Actions m_actions;
    std::vector<MenuSpec> m_layout;
    QHash<QString, bool> m_enabled;
    CommandAvailabilityInputs m_inputs;
    Observation m_observation;
    bool m_refreshQueued = false;
    int m_revision = 0;
};

} // namespace corvel
