#pragma once

#include "core/review/VudavApproveGate.h"
#include "core/util/Uuid.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * What one review belongs to: the selected project, the snapshot under review
 * and the active chat, each with the model's selection generation. Work that
 * waited compares a fresh identity with the one it started under; any
 * difference, a generation included, means the reviewer moved on.
 */
struct VudavReviewIdentity
{
    std::optional<ProjectID> projectID;
    quint64 projectGeneration = 0;
    std::optional<Uuid> snapshotID;
    quint64 snapshotGeneration = 0;
    std::optional<Uuid> chatID;
    quint64 chatGeneration = 0;

    // Reading registers the caller as an observer of the six model fields.
    static VudavReviewIdentity of(const CorvelModel &model);

    bool operator==(const VudavReviewIdentity &) const = default;
};

/** The state of one message the review sends to the agent. */
struct VudavSendState
{
    enum class Kind { idle, sending, sent, failed };
    Kind kind = Kind::idle;
    // Failed: the sentence shown on the card that sent.
    QString message;

    static VudavSendState failed(const QString &message) { return { Kind::failed, message }; }
    QString raw() const;

    bool operator==(const VudavSendState &) const = default;
};

/** The changed files of one snapshot whose review diff shows only part of them. */
struct VudavPartialScan
{
    Uuid snapshotID;
    QStringList paths;

    bool operator==(const VudavPartialScan &) const = default;
};

/** The partially shown files the reviewer acknowledged, for one snapshot. */
using VudavAcknowledgement = VudavApproveGate::Acknowledgement;

/**
 * The transient state of one review: the cards' busy flags, the change request
 * being written and its sending state, the partial-view scan and its
 * acknowledgement, the state of asking the agent about a failed check and the
 * compact actions sheet. The identity fields are fixed at creation, except
 * that a session made without a chat may adopt one once (bindFirstChat).
 *
 * A retired session (isActive false) never matches any identity again: work
 * holding it finds that out after its wait and drops its result. Every field
 * notifies only on a real change. Main thread only.
 */
class VudavReviewSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Review sessions come from the review's session store.")

    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool showCompactActions READ showCompactActions WRITE setShowCompactActions NOTIFY showCompactActionsChanged)
    Q_PROPERTY(bool approvalWorking READ approvalWorking WRITE setApprovalWorking NOTIFY approvalWorkingChanged)
    Q_PROPERTY(bool requestingChanges READ requestingChanges WRITE setRequestingChanges NOTIFY requestingChangesChanged)
    Q_PROPERTY(QString changeNote READ changeNote WRITE setChangeNote NOTIFY changeNoteChanged)
    /** @brief "idle", "sending", "sent" or "failed". */
    Q_PROPERTY(QString requestStateRaw READ requestStateRaw NOTIFY requestStateChanged)
    Q_PROPERTY(QString requestMessage READ requestMessage NOTIFY requestStateChanged)
    Q_PROPERTY(bool verificationWorking READ verificationWorking WRITE setVerificationWorking NOTIFY verificationWorkingChanged)
    Q_PROPERTY(bool shipWorking READ shipWorking WRITE setShipWorking NOTIFY shipWorkingChanged)

public:
    // An unbound session: no ids, generations 0.
    explicit VudavReviewSession(QObject *parent = nullptr);
    explicit VudavReviewSession(const VudavReviewIdentity &identity, QObject *parent = nullptr);

    const std::optional<ProjectID> &projectID() const { return m_identity.projectID; }
    quint64 projectGeneration() const { return m_identity.projectGeneration; }
    const std::optional<Uuid> &snapshotID() const { return m_identity.snapshotID; }
    quint64 snapshotGeneration() const { return m_identity.snapshotGeneration; }
    const std::optional<Uuid> &chatID() const { return m_identity.chatID; }
    quint64 chatGeneration() const { return m_identity.chatGeneration; }

    bool matches(const VudavReviewIdentity &identity) const;
    // Adopts the chat made for this review's first message; false when the
    // session is retired or already has a chat.
    bool bindFirstChat(const Uuid &chat, quint64 generation);
    // Makes sure a review without a chat has one before its first message:
    // opens the project's chat and adopts it. The sentence to show when that
    // fails, nothing when the review has its chat.
    std::optional<QString> ensureChat(CorvelModel &model);
    // Claims the change-request send; false when retired or already sending.
    bool beginRequest();

    bool isActive() const { return m_isActive; }
    // One-way: only the store retires a session.
    void retire();

    bool showCompactActions() const { return m_showCompactActions; }
    void setShowCompactActions(bool value);
    bool approvalWorking() const { return m_approvalWorking; }
    void setApprovalWorking(bool value);
    bool requestingChanges() const { return m_requestingChanges; }
    void setRequestingChanges(bool value);
    QString changeNote() const { return m_changeNote; }
    void setChangeNote(const QString &value);
    const VudavSendState &requestState() const { return m_requestState; }
    void setRequestState(const VudavSendState &value);
    QString requestStateRaw() const { return m_requestState.raw(); }
    QString requestMessage() const { return m_requestState.message; }
    const std::optional<VudavPartialScan> &partialScan() const { return m_partialScan; }
    void setPartialScan(const std::optional<VudavPartialScan> &value);
    const std::optional<VudavAcknowledgement> &acknowledged() const { return m_acknowledged; }
    void setAcknowledged(const std::optional<VudavAcknowledgement> &value);
    bool verificationWorking() const { return m_verificationWorking; }
    void setVerificationWorking(bool value);
    const VudavSendState &askState() const { return m_askState; }
    void setAskState(const VudavSendState &value);
    bool shipWorking() const { return m_shipWorking; }
    void setShipWorking(bool value);

Q_SIGNALS:
    void chatChanged();
    void isActiveChanged();
    void showCompactActionsChanged();
    void approvalWorkingChanged();
    void requestingChangesChanged();
    void changeNoteChanged();
    void requestStateChanged();
    void partialScanChanged();
    void acknowledgedChanged();
    void verificationWorkingChanged();
    void askStateChanged();
    void shipWorkingChanged();

private:
    VudavReviewIdentity m_identity;
    bool m_isActive = true;
    bool m_showCompactActions = false;
    bool m_approvalWorking = false;
    bool m_requestingChanges = false;
    QString m_changeNote;
    VudavSendState m_requestState;
    std::optional<VudavPartialScan> m_partialScan;
    std::optional<VudavAcknowledgement> m_acknowledged;
    bool m_verificationWorking = false;
    VudavSendState m_askState;
    bool m_shipWorking = false;
};

/**
 * Holds the review's current session and replaces it when the review moves
 * to another project, snapshot or chat, so nothing typed, ticked or started
 * for one review carries over to the next. The window shell keeps one for
 * its life. Main thread only.
 */
class VudavReviewSessionStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window shell owns the review's session store.")

    Q_PROPERTY(corvel::VudavReviewSession *session READ session NOTIFY sessionChanged)

public:
    explicit VudavReviewSessionStore(QObject *parent = nullptr);

    VudavReviewSession *session() const { return m_session; }
    // Keeps a matching session; otherwise retires it and installs a new one.
    void reconcile(const VudavReviewIdentity &identity);

Q_SIGNALS:
    void sessionChanged();

private:
    // The store's parentship owns the session; a retired one lives on while
    // work started from it is still running, and goes at a later switch once
    // it has ended (or with the store).
    VudavReviewSession *m_session;
};

} // namespace corvel
