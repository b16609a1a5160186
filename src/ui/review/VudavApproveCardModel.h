#pragma once

#include "model/ObservationRegistrar.h"
#include "core/command/ShortcutText.h"
#include "core/git/ReviewRecords.h"
#include "model/records/TaskHandle.h"
#include "ui/review/VudavReviewSession.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The approve card and its change-request editor: which snapshot an approval
 * would bind to, whether an approval holds, what blocks approving now, the
 * partially shown files the reviewer must acknowledge, and the three actions
 * (approve, recapture, send a change request).
 *
 * All review state lives in the session: the shared one when given, else one
 * the card owns. Each action's task captures the review identity first and
 * writes a result only while the session and a fresh identity still match it.
 * Main thread only.
 */
class VudavApproveCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The review column's session; the card's own when none. */
    Q_PROPERTY(corvel::VudavReviewSession *sharedSession READ sharedSession WRITE setSharedSession NOTIFY sessionChanged)
    Q_PROPERTY(corvel::VudavReviewSession *session READ session NOTIFY sessionChanged)

    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY changed)
    Q_PROPERTY(QString digestLine READ digestLine NOTIFY changed)
    /** @brief "approved", "stale", "mismatch" or "" for nothing. */
    Q_PROPERTY(QString approvalView READ approvalView NOTIFY changed)
    Q_PROPERTY(QString approvalLine READ approvalLine NOTIFY changed)
    Q_PROPERTY(QString reviewerName READ reviewerName WRITE setReviewerName NOTIFY changed)
    Q_PROPERTY(QStringList partialPaths READ partialPaths NOTIFY changed)
    Q_PROPERTY(QString partialWarningText READ partialWarningText NOTIFY changed)
    Q_PROPERTY(QString partialAcknowledgeText READ partialAcknowledgeText NOTIFY changed)
    Q_PROPERTY(bool partialTicked READ partialTicked WRITE setPartialTicked NOTIFY changed)
    Q_PROPERTY(QString approveBlocker READ approveBlockerText NOTIFY changed)
    /** @brief The blocker line under the buttons; hidden while approving. */
    Q_PROPERTY(QString blockerLine READ blockerLine NOTIFY changed)
    Q_PROPERTY(bool approveEnabled READ approveEnabled NOTIFY changed)
    Q_PROPERTY(QString approveTooltip READ approveTooltip NOTIFY changed)
    Q_PROPERTY(QString approveAccessibleValue READ approveAccessibleValue NOTIFY changed)
    Q_PROPERTY(bool requestEnabled READ requestEnabled NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool requestingChanges READ requestingChanges NOTIFY changed)
    Q_PROPERTY(QString changeNote READ changeNote WRITE setChangeNote NOTIFY changed)
    /** @brief "idle", "sending", "sent" or "failed". */
    Q_PROPERTY(QString requestState READ requestState NOTIFY changed)
    Q_PROPERTY(QString requestError READ requestError NOTIFY changed)
    Q_PROPERTY(QString approveAccessibleName READ approveAccessibleName CONSTANT)
    Q_PROPERTY(QString requestAccessibleName READ requestAccessibleName CONSTANT)
    Q_PROPERTY(QString approveShortcutText READ approveShortcutText CONSTANT)
    Q_PROPERTY(QString requestShortcutText READ requestShortcutText CONSTANT)
    Q_PROPERTY(QString approveKeys READ approveKeys CONSTANT)
    Q_PROPERTY(QString requestKeys READ requestKeys CONSTANT)

public:
    explicit VudavApproveCardModel(QObject *parent = nullptr);
    // The standalone card: its own session, bound to the model's review now.
    VudavApproveCardModel(CorvelModel &model, bool requestingChanges, const QString &changeNote,
                          std::optional<QStringList> partialPaths = std::nullopt, bool acknowledgedPartial = false,
                          QObject *parent = nullptr);
    ~VudavApproveCardModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    VudavReviewSession *sharedSession() const { return m_shared; }
    void setSharedSession(VudavReviewSession *session);
    VudavReviewSession *session() const;

    bool hasSnapshot() const;
    QString digestLine() const;
    QString approvalView() const;
    QString approvalLine() const;
    QString reviewerName() const;
    void setReviewerName(const QString &name);
    QStringList partialPaths() const;
    QString partialWarningText() const;
    QString partialAcknowledgeText() const;
    bool partialTicked() const;
    void setPartialTicked(bool ticked);
    std::optional<QString> approveBlocker() const;
    QString approveBlockerText() const { return approveBlocker().value_or(QString()); }
    QString blockerLine() const;
    bool approveEnabled() const { return !approveBlocker(); }
    QString approveTooltip() const;
    QString approveAccessibleValue() const;
    bool requestEnabled() const;
    bool working() const;
    bool requestingChanges() const;
    QString changeNote() const;
    void setChangeNote(const QString &note);
    QString requestState() const;
    QString requestError() const;
    // The keys of the approve and request actions, the window's
    // approve-snapshot and request-changes commands.
    static const Shortcut &approveShortcut();
    static const Shortcut &requestShortcut();
    static QString approveAccessibleName();
    static QString requestAccessibleName();
    static QString approveShortcutText();
    static QString requestShortcutText();
    static QString approveKeys();
    static QString requestKeys();

    bool liveMismatch() const;
    bool acknowledges(const QSet<QString> &paths) const;
    static bool selectedBodyIsPartial(const QString &text);

    Q_INVOKABLE void approve();
    Q_INVOKABLE void recapture();
    Q_INVOKABLE void toggleRequestingChanges();
    Q_INVOKABLE void sendRequest();
    Q_INVOKABLE void cancelRequest();
    // Scans the current snapshot once per session; a newer scan cancels this one.
    Q_INVOKABLE void scanPartialFiles();

Q_SIGNALS:
    void modelChanged();
    void sessionChanged();
    void changed();

private:
    void observe();
    void followSession();
    void rescanWhenSnapshotMoves();

    QPointer<CorvelModel> m_model;
    QPointer<VudavReviewSession> m_shared;
    VudavReviewSession *m_owned;
    RepeatingObservation m_observation;
    QList<QMetaObject::Connection> m_sessionConnections;
    std::optional<Uuid> m_scannedSnapshot;
    bool m_scanStarted = false;
    std::optional<TaskHandle> m_scan;
};

} // namespace corvel
