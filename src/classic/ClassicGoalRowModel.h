#pragma once

#include "classic/ClassicInspectorModel.h"
#include "core/records/ObjectiveState.h"
#include "core/util/Uuid.h"


#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {



/**
 * One goal's row in the classic inspector: the states it may move to, loaded
 * when the row appears and again whenever the goal's state changes (the old
 * list stays until the new one arrives), and the busy flags that disable the
 * row's controls while a move or a deletion is awaited. It acts only through
 * the inspector, which reports failures in the goals section.
 */
class ClassicGoalRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(corvel::ClassicInspectorModel *inspector READ inspector WRITE setInspector NOTIFY changed)
    Q_PROPERTY(QString goalId READ goalId WRITE setGoalId NOTIFY changed)
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(bool allowedLoaded READ allowedLoaded NOTIFY changed)
    Q_PROPERTY(QStringList allowedStates READ allowedStates NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString pauseTitle READ pauseTitle NOTIFY changed)
    Q_PROPERTY(QString pauseSymbol READ pauseSymbol NOTIFY changed)
    Q_PROPERTY(bool pauseEnabled READ pauseEnabled NOTIFY changed)
    Q_PROPERTY(QString pauseHelp READ pauseHelp NOTIFY changed)

public:
    explicit ClassicGoalRowModel(QObject *parent = nullptr);
    ~ClassicGoalRowModel() override;

    ClassicInspectorModel *inspector() const { return m_inspector; }
    void setInspector(ClassicInspectorModel *inspector);
    QString goalId() const { return m_goalID ? m_goalID->text() : QString(); }
    void setGoalId(const QString &id);

    std::optional<ObjectiveState> state() const;
    QString stateName() const;
    bool allowedLoaded() const { return m_allowed.has_value(); }
    const std::optional<QList<ObjectiveState>> &allowed() const { return m_allowed; }
    QStringList allowedStates() const;
    bool transitioning() const { return m_transitioning; }
    bool deleting() const { return m_deleting; }
    bool busy() const { return m_transitioning || m_deleting; }
    QString pauseTitle() const;
    QString pauseSymbol() const;
    bool pauseEnabled() const;
    QString pauseHelp() const;

    Q_INVOKABLE void transition(const QString &stateName);
    Q_INVOKABLE void pauseResume();
    Q_INVOKABLE void remove();
    QCoro::Task<void> transitionTask(ObjectiveState to);
    QCoro::Task<void> removeTask();
    QCoro::Task<void> loadTask();

Q_SIGNALS:
    void changed();

private:
    // Kept by the inspector's model, as the inspector's own work is: nothing
    // waits for it when this row goes.
    void startWork(QCoro::Task<void> task);
    void follow();

    QPointer<ClassicInspectorModel> m_inspector;
    std::optional<Uuid> m_goalID;
    std::optional<ObjectiveState> m_loadedFor;
    std::optional<QList<ObjectiveState>> m_allowed;
    quint64 m_loadGeneration = 0;
    bool m_transitioning = false;
    bool m_deleting = false;
    QMetaObject::Connection m_following;
};

} // namespace corvel
