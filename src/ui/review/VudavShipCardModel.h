#pragma once

#include "core/git/ReviewRecords.h"
#include "core/git/WorktreeService.h"
#include "model/ObservationRegistrar.h"
#include "ui/review/VudavReviewSession.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The ship card: which worktree branch, base and remote a pull request would
 * use, the title and body drafts, what still blocks publishing, and the push
 * and pull-request run itself, which belongs to the model. The card adds the
 * review's conditions: it starts nothing while a publication of its session
 * runs, and hands the model a gate that answers false once the review moved
 * on or a blocker appeared. Main thread only.
 */
class VudavShipCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(corvel::VudavReviewSession *sharedSession READ sharedSession WRITE setSharedSession NOTIFY sessionChanged)
    Q_PROPERTY(corvel::VudavReviewSession *session READ session NOTIFY sessionChanged)

    Q_PROPERTY(QString worktreeLine READ worktreeLine NOTIFY changed)
    Q_PROPERTY(QString baseLine READ baseLine NOTIFY changed)
    Q_PROPERTY(QString remoteLine READ remoteLine NOTIFY changed)
    Q_PROPERTY(bool remoteReady READ remoteReady NOTIFY changed)
    Q_PROPERTY(bool showsRecheck READ showsRecheck NOTIFY changed)
    Q_PROPERTY(QString prTitle READ prTitle WRITE setPrTitle NOTIFY changed)
    Q_PROPERTY(QString prBody READ prBody WRITE setPrBody NOTIFY changed)
    /** @brief Whose drafts the title and body show: the selected project and its active chat. */
    Q_PROPERTY(QString draftHolder READ draftHolder NOTIFY changed)
    Q_PROPERTY(bool editorDisabled READ editorDisabled NOTIFY changed)
    Q_PROPERTY(bool shipEnabled READ shipEnabled NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString blockerCaption READ blockerCaption NOTIFY changed)
    /** @brief "receipt", "notice" or "" for the publication section. */
    Q_PROPERTY(QString publicationView READ publicationView NOTIFY changed)
    Q_PROPERTY(QString publicationText READ publicationText NOTIFY changed)
    Q_PROPERTY(bool publicationConfirmed READ publicationConfirmed NOTIFY changed)
    Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
    Q_PROPERTY(bool retryHere READ retryHere NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    Q_PROPERTY(QString retryTooltip READ retryTooltip NOTIFY changed)
    Q_PROPERTY(QString retryElsewhereLine READ retryElsewhereLine NOTIFY changed)
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY changed)
    Q_PROPERTY(bool showsRetrySave READ showsRetrySave NOTIFY changed)
    Q_PROPERTY(bool retrySaveEnabled READ retrySaveEnabled NOTIFY changed)
    Q_PROPERTY(QString worktreeError READ worktreeError NOTIFY changed)

public:
    enum class RemoteStatus { checking, present, missing, unavailable };
    using Environment = QMap<QString, QString>;

    explicit VudavShipCardModel(QObject *parent = nullptr);
    // The standalone card: its own session, bound to the model's review now.
    explicit VudavShipCardModel(CorvelModel &model, QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    VudavReviewSession *sharedSession() const { return m_shared; }
    void setSharedSession(VudavReviewSession *session);
    VudavReviewSession *session() const;

    // Where gh is looked up; absent means this process's own environment.
    std::optional<Environment> ghEnvironment;

    RemoteStatus remoteStatus() const { return m_remoteStatus; }
    std::optional<TaskWorktree> worktree() const;
    QList<VerificationResult> runResults() const;
    QStringList blockers(const QString &title) const;
    // The review's own blockers, without the model's publication block reason.
    QStringList gateBlockers(const QString &title) const;
    // The same list from the model and what the card knew when it was read:
    // a publication under way asks it after the card may have gone.
    static QStringList gateBlockers(const CorvelModel &model, RemoteStatus remote,
                                    const std::optional<Environment> &ghEnvironment, const QString &title);
    bool hasGh() const;

    QString worktreeLine() const;
    QString baseLine() const;
    QString remoteLine() const;
    bool remoteReady() const;
    bool showsRecheck() const { return m_remoteStatus != RemoteStatus::present; }
    QString prTitle() const;
    void setPrTitle(const QString &title);
    QString prBody() const;
    QString draftHolder() const;
    void setPrBody(const QString &body);
    bool editorDisabled() const;
    bool shipEnabled() const;
    bool working() const;
    QString blockerCaption() const;
    QString publicationView() const;
    QString publicationText() const;
    bool publicationConfirmed() const;
    bool showsRetry() const;
    bool retryHere() const;
    bool retryEnabled() const;
    QString retryTooltip() const;
    QString retryElsewhereLine() const;
    QString persistenceError() const;
    bool showsRetrySave() const;
    bool retrySaveEnabled() const;
    QString worktreeError() const;

    // Asks git whether the selected project has an "origin" remote. The
    // answer is kept only while that project, at that folder, is still the
    // one selected.
    Q_INVOKABLE void checkRemote();
    Q_INVOKABLE void shipDrafts() { ship(std::nullopt, std::nullopt, std::nullopt); }
    Q_INVOKABLE void retrySaved();
    Q_INVOKABLE void retrySavingDetails();
    void ship(std::optional<QString> title, std::optional<QString> body, std::optional<QString> expectedBranch);

Q_SIGNALS:
    void modelChanged();
    void sessionChanged();
    void changed();

private:
    struct RetryRequest
    {
        QString branch;
        QString title;
        QString body;
    };
    std::optional<RetryRequest> retryRequest() const;
    std::optional<QString> selectedRoot() const;
    void observe();
    void followSession();
    void recheckWhenProjectMoves();
    void setRemoteStatus(RemoteStatus status);

    QPointer<CorvelModel> m_model;
    QPointer<VudavReviewSession> m_shared;
    VudavReviewSession *m_owned;
    RepeatingObservation m_observation;
    QMetaObject::Connection m_sessionConnection;
    RemoteStatus m_remoteStatus = RemoteStatus::checking;
    bool m_remoteChecked = false;
    std::optional<QString> m_checkedRoot;
    quint64 m_remoteRequest = 0;
};

} // namespace corvel
