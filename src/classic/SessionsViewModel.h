#pragma once

#include "agent/CancellationToken.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvel {

/**
 * Runs the trace report of the open inspect sheet and holds its text. Only
 * the newest run may set the report: every start and every cancel makes a
 * new generation, and a run that ends under an older one drops its text.
 * Cancelling also stops the trace the run waits for.
 */
class SessionsInspectController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sessions view")

    Q_PROPERTY(QString report READ report NOTIFY reportChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)

public:
    // The work of one run: its text, given the run's cancellation.
    using Work = std::function<QCoro::Task<QString>(CancellationToken cancel)>;

    explicit SessionsInspectController(QObject *parent = nullptr);

    QString report() const { return m_report; }
    void setReport(const QString &text);
    bool working() const { return m_working; }
    Uuid generation() const { return m_generation; }

    void start(Work work);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void reportChanged();
    void workingChanged();

private:
    void setWorking(bool working);
    QCoro::Task<void> run(Work work, Uuid generation, CancellationToken cancel);

    QString m_report;
    bool m_working = false;
    Uuid m_generation = Uuid::create();
    std::optional<CancellationToken> m_cancel;
};

/**
 * The agent CLI's recorded sessions, as the model's last scan found them,
 * with resume in a terminal, export of a transcript to a chosen file and the
 * trace report in a sheet. The view keeps only view state: the status line,
 * the session under inspection, the render mode and the redaction box.
 */
class SessionsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief [{id, displayName, caption, accessibleName}], newest first. */
    Q_PROPERTY(QVariantList sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(QString note READ noteText NOTIFY noteChanged)
    Q_PROPERTY(bool redacted READ redacted WRITE setRedacted NOTIFY redactedChanged)
    Q_PROPERTY(QString renderMode READ renderMode WRITE setRenderMode NOTIFY renderModeChanged)
    Q_PROPERTY(bool inspecting READ inspecting NOTIFY inspectingChanged)
    Q_PROPERTY(QString inspectTitle READ inspectTitle NOTIFY inspectingChanged)
    Q_PROPERTY(SessionsInspectController *controller READ controller CONSTANT)
    /** @brief The report, or "(no report yet)" while it is empty. */
    Q_PROPERTY(QString reportText READ reportText NOTIFY reportTextChanged)

public:
    explicit SessionsViewModel(QObject *parent = nullptr);
    explicit SessionsViewModel(CorvelModel *model, QObject *parent = nullptr);

    QObject *modelObject() const { return m_model; }
    void setModelObject(QObject *model);

    QVariantList sessions() const;
    std::optional<QString> note() const { return m_note; }
    QString noteText() const { return m_note.value_or(QString()); }
    bool redacted() const { return m_redacted; }
    void setRedacted(bool redacted);
    QString renderMode() const { return m_renderMode; }
    // A new mode while the sheet is open runs the report again.
    void setRenderMode(const QString &mode);
    bool inspecting() const { return m_inspecting.has_value(); }
    std::optional<CLISession> inspected() const { return m_inspecting; }
    QString inspectTitle() const;
    SessionsInspectController *controller() const { return m_controller; }
    QString reportText() const;
    // "<date path> · <id's first 8> · updated <relative time>"
    QString caption(const CLISession &session) const;
    static QString suggestedExportName(const QString &id);
    Q_INVOKABLE QString exportFileName(const QString &id) const;
    Q_INVOKABLE QString exportMessage(const QString &id) const;

    // Coming on screen rescans, as Refresh does.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void resume(const QString &id);
    // The save dialog confirmed a file: the export reads the box now.
    Q_INVOKABLE void exportTo(const QString &id, const QUrl &file);
    Q_INVOKABLE void inspect(const QString &id);
    // Done, Escape or any other dismissal of the sheet.
    Q_INVOKABLE void closeInspect();

    // Starts a task the view does not keep.
    void startDetached(QCoro::Task<void> task);

Q_SIGNALS:
    void modelChanged();
    void sessionsChanged();
    void noteChanged();
    void redactedChanged();
    void renderModeChanged();
    void inspectingChanged();
    void reportTextChanged();

private:
    // The reference time of the relative texts: the model's clock, the one
    // its chats' times are written on.
    Date now() const;
    std::optional<CLISession> sessionFor(const QString &id) const;
    void setNote(const QString &text);
    void startReport(const CLISession &session);
    QCoro::Task<void> runResume(CLISession session);
    QCoro::Task<void> runExport(CLISession session, QString path, bool redacted);

    QPointer<CorvelModel> m_model;
    std::optional<QString> m_note;
    bool m_redacted = true;
    QString m_renderMode = QStringLiteral("default");
    std::optional<CLISession> m_inspecting;
    SessionsInspectController *m_controller;
};

} // namespace corvel
