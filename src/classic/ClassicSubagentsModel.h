#pragma once

#include "core/util/Date.h"
#include "model/ObservationRegistrar.h"
#include "model/oversight/OversightRecords.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

// How the subagents panel sorts the turn's children: pure functions of the
// model's list.
namespace ClassicSubagentLists {

// More finished children than this fold behind a "Show more" button.
inline constexpr qsizetype doneFoldLimit = 8;

// Only a status of exactly "completed" counts as done.
bool isDone(const ObservedAgent &agent);
// Every child that is not done, in the order first seen.
QList<ObservedAgent> active(const QList<ObservedAgent> &agents);
// The done children, newest update first; equal times keep the order first seen.
QList<ObservedAgent> done(const QList<ObservedAgent> &agents);
// The done children the list shows: all of them when asked for or when they
// fit, else the newest eight.
QList<ObservedAgent> visibleDone(const QList<ObservedAgent> &agents, bool showAll);
// The fold button's title; empty when there is no button.
QString foldTitle(qsizetype doneCount, bool showAll);

} // namespace ClassicSubagentLists

/**
 * The classic inspector's subagents panel: the live turn's children in an
 * active and a done list, one child's detail with its last result, and the
 * note sheet. Its four fields are the window's view state for the panel;
 * everything else is read from the model, and every action is one of the
 * model's subagent operations started as view work and never awaited here:
 * outcomes arrive through the model's fields.
 *
 * One per window. Main thread only.
 */
class ClassicSubagentsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)

    /** @brief The child whose detail is shown; empty shows the list. */
    Q_PROPERTY(QString selectedSubagentID READ selectedSubagentID NOTIFY viewStateChanged)
    /** @brief Every done child listed, not only the newest eight. */
    Q_PROPERTY(bool showAllSubagents READ showAllSubagents NOTIFY viewStateChanged)
    /** @brief The child the note sheet addresses; empty while the sheet is closed. */
    Q_PROPERTY(QString subagentMessageID READ subagentMessageID NOTIFY viewStateChanged)
    Q_PROPERTY(bool messageSheetOpen READ messageSheetOpen NOTIFY viewStateChanged)
    /** @brief The note being typed; kept after sending and cancelling. */
    Q_PROPERTY(QString subagentMessageBody READ subagentMessageBody WRITE setSubagentMessageBody NOTIFY viewStateChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY viewStateChanged)

    Q_PROPERTY(QString agentError READ agentError NOTIFY changed)
    /** @brief The list or the detail; otherwise only the hint. */
    Q_PROPERTY(bool showsAgents READ showsAgents NOTIFY changed)
    Q_PROPERTY(QString activeHeading READ activeHeading NOTIFY changed)
    Q_PROPERTY(QVariantList activeRows READ activeRows NOTIFY changed)
    Q_PROPERTY(QString doneHeading READ doneHeading NOTIFY changed)
    Q_PROPERTY(QVariantList doneRows READ doneRows NOTIFY changed)
    Q_PROPERTY(QString foldTitle READ foldTitle NOTIFY changed)

    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    /** @brief The selected child as a row: label, status, result, flags. */
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)

public:
    explicit ClassicSubagentsModel(QObject *parent = nullptr);
    ~ClassicSubagentsModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    QString selectedSubagentID() const { return m_selectedSubagentID.value_or(QString()); }
    bool showAllSubagents() const { return m_showAllSubagents; }
    QString subagentMessageID() const { return m_subagentMessageID.value_or(QString()); }
    bool messageSheetOpen() const { return m_subagentMessageID.has_value(); }
    QString subagentMessageBody() const { return m_subagentMessageBody; }
    void setSubagentMessageBody(const QString &body);
    bool sendEnabled() const;

    QString agentError() const;
    bool showsAgents() const;
    QString activeHeading() const;
    QVariantList activeRows() const;
    QString doneHeading() const;
    QVariantList doneRows() const;
    QString foldTitle() const;
    std::optional<ObservedAgent> selectedSubagent() const;
    bool hasSelection() const { return selectedSubagent().has_value(); }
    QVariantMap detail() const;

    // A row's press: the detail opens at once and the child's result is read.
    Q_INVOKABLE void openAgent(const QString &id);
    Q_INVOKABLE void back();
    Q_INVOKABLE void toggleShowAll();
    // The detail pane's actions, on the selected child.
    Q_INVOKABLE void readResult();
    Q_INVOKABLE void openMessage();
    Q_INVOKABLE void interrupt();
    Q_INVOKABLE void stop();
    // Cancel, Escape or any other dismissal of the note sheet.
    Q_INVOKABLE void closeMessage();
    Q_INVOKABLE void sendSubagentMessage();

Q_SIGNALS:
    void modelChanged();
    void changed();
    void viewStateChanged();

private:
    void observeModel();
    void pruneSelection();
    QVariantMap row(const ObservedAgent &agent, const Date &now) const;
    bool acting(const QString &id) const;
    Date now() const;

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    // The ids as last seen; a change of them may end the selection.
    QStringList m_seenIDs;

    std::optional<QString> m_selectedSubagentID;
    bool m_showAllSubagents = false;
    std::optional<QString> m_subagentMessageID;
    QString m_subagentMessageBody;
};

} // namespace corvel
