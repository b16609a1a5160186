#pragma once

#include "classic/ProjectChatModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * The session menus of the project chat screen's composer: the chat's
 * permissions, the project's model with the chat's effort, the connector
 * count and the project's pinned skills. The menus store nothing
 * themselves: each choice is a model operation, a refused one becomes the
 * screen's error line, and a permission or effort choice then goes to the
 * chat's live session.
 *
 * Entries are lists of maps {title, value, checked}; an empty value stands
 * for "none" (inherit, project default).
 */
class ProjectChatMenus : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *screen READ screenObject WRITE setScreenObject NOTIFY screenChanged)

    Q_PROPERTY(QString approvalTitle READ approvalTitle NOTIFY changed)
    Q_PROPERTY(bool approvalEnabled READ approvalEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList approvalEntries READ approvalEntries NOTIFY changed)
    Q_PROPERTY(QString modelEffortTitle READ modelEffortTitle NOTIFY changed)
    Q_PROPERTY(QString modelEffortHelp READ modelEffortHelp NOTIFY changed)
    /** @brief False: the menu holds the status line and Reconnect instead of its two sections. */
    Q_PROPERTY(bool hasModels READ hasModels NOTIFY changed)
    Q_PROPERTY(QVariantList modelEntries READ modelEntries NOTIFY changed)
    Q_PROPERTY(QVariantList effortEntries READ effortEntries NOTIFY changed)
    Q_PROPERTY(QString runtimeStatusLine READ runtimeStatusLine NOTIFY changed)
    Q_PROPERTY(bool reconnectEnabled READ reconnectEnabled NOTIFY changed)
    Q_PROPERTY(QString mcpText READ mcpText NOTIFY changed)
    Q_PROPERTY(QString mcpIcon READ mcpIcon NOTIFY changed)
    Q_PROPERTY(QString mcpHelp READ mcpHelp NOTIFY changed)
    /** @brief [{name, title, pinned}]; empty: the menu shows skillsEmptyText. */
    Q_PROPERTY(QVariantList skillEntries READ skillEntries NOTIFY changed)
    Q_PROPERTY(QString skillsEmptyText READ skillsEmptyText CONSTANT)

public:
    explicit ProjectChatMenus(QObject *parent = nullptr);
    explicit ProjectChatMenus(ProjectChatModel *screen, QObject *parent = nullptr);

    QObject *screenObject() const { return m_screen; }
    void setScreenObject(QObject *screen);
    CorvelModel *model() const { return m_screen ? m_screen->model() : nullptr; }

    // "Allow all" and the others; "Default" for none or an unknown text.
    static QString approvalModeTitle(const std::optional<QString> &raw);
    static QString effortTitle(const std::optional<QString> &raw);

    QString approvalTitle() const;
    bool approvalEnabled() const;
    QVariantList approvalEntries() const;
    QString modelEffortTitle() const;
    QString modelEffortHelp() const;
    bool hasModels() const;
    QVariantList modelEntries() const;
    QVariantList effortEntries() const;
    QString runtimeStatusLine() const;
    bool reconnectEnabled() const;
    QString mcpText() const;
    QString mcpIcon() const;
    QString mcpHelp() const;
    QVariantList skillEntries() const;
    QString skillsEmptyText() const;

    // An empty text stores none.
    Q_INVOKABLE void setChatApproval(const QString &raw);
    Q_INVOKABLE void setChatEffort(const QString &raw);
    Q_INVOKABLE void setModel(const QString &id);
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void pinSkill(const QString &name);
    Q_INVOKABLE void unpinSkill(const QString &name);

Q_SIGNALS:
    void screenChanged();
    void changed();

private:
    QCoro::Task<void> runSessionPref(bool approval, std::optional<QString> raw);
    QCoro::Task<void> runPin(QString name, bool pin);

    QPointer<ProjectChatModel> m_screen;
};

} // namespace corvel
