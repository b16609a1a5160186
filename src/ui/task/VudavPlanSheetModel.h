#pragma once

#include "model/CorvelModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

/**
 * The plan editor of the selected project's current task, or of a new task
 * when there is none: the text being edited, the title of a new task, the
 * agent's live steps and the save, which writes the plan through the
 * model's objective commands. One presentation is one `begin()`: it seeds
 * the editor once from the stored plan and never again while it is open.
 */
class VudavPlanSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool hasObjective READ hasObjective NOTIFY changed)
    Q_PROPERTY(bool showLiveSteps READ showLiveSteps NOTIFY changed)
    /** @brief "Step 3 of 5 — live" */
    Q_PROPERTY(QString stepLine READ stepLine NOTIFY changed)
    /** @brief [{text, status}] in the reported order. */
    Q_PROPERTY(QVariantList liveSteps READ liveSteps NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)

public:
    explicit VudavPlanSheetModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString error() const { return m_error.value_or(QString()); }
    std::optional<Objective> currentObjective() const;
    QString heading() const;
    bool hasObjective() const { return currentObjective().has_value(); }
    bool showLiveSteps() const;
    QString stepLine() const;
    static QString stepLine(const QList<SessionTodo> &todos, bool live);
    // The steps are the running turn's in this chat, not a turn that ended.
    bool stepsLive() const;
    QVariantList liveSteps() const;
    bool saving() const { return m_saving; }
    bool saveEnabled() const;

    // A new presentation: clears what the last one left and seeds the
    // editor from the current task's stored plan. That task, or none, stays
    // the one edited until the next presentation.
    Q_INVOKABLE void begin();
    // Stores the plan; the sheet closes (`saved`) once it is written.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void modelChanged();
    void changed();
    void saved();

private:
    QPointer<CorvelModel> m_model;
    QString m_draft;
    QString m_title;
    std::optional<QString> m_error;
    bool m_saving = false;
    // The task the open editor was seeded from, as it was then; none when
    // it was seeded as a new plan. Unset before the first presentation.
    std::optional<std::optional<Objective>> m_seeded;
    // Which presentation a save belongs to: a save that ends after the sheet
    // was closed and opened again must not close or mark the new one.
    quint64 m_presentation = 0;
};

} // namespace corvel
