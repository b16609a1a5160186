#pragma once

#include "core/git/ReviewRecords.h"
#include "model/ObservationRegistrar.h"
#include "ui/review/VudavReviewSession.h"
#include "ui/design/VudavStatus.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The verification card of the review column: the check runs the model holds
 * with each one's standing for the snapshot under review, the first lines of
 * the first failure, the recipe fields bound to the model, "Re-run" and
 * "Ask Muse to fix".
 *
 * Its transient state (a re-run under way, the ask) lives in the review
 * session, so a new review starts clean. Each action captures the review
 * identity and writes a result only while the session and a fresh identity
 * still match it. Main thread only.
 */
class VudavVerificationCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The review column's session; the card's own when none. */
    Q_PROPERTY(corvel::VudavReviewSession *sharedSession READ sharedSession WRITE setSharedSession NOTIFY sessionChanged)
    Q_PROPERTY(corvel::VudavReviewSession *session READ session NOTIFY sessionChanged)

    /** @brief [{id, status, command, detail, accessibleName}] in the model's order. */
    Q_PROPERTY(QVariantList runs READ runs NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    /** @brief The first lines of the first failed run's output; "" for none. */
    Q_PROPERTY(QString excerpt READ excerpt NOTIFY changed)
    Q_PROPERTY(QString recipeExecutable READ recipeExecutable WRITE setRecipeExecutable NOTIFY changed)
    Q_PROPERTY(QString recipeArguments READ recipeArguments WRITE setRecipeArguments NOTIFY changed)
    Q_PROPERTY(bool rerunEnabled READ rerunEnabled NOTIFY changed)
    Q_PROPERTY(QString rerunTooltip READ rerunTooltip NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    /** @brief "idle", "sending", "sent" or "failed". */
    Q_PROPERTY(QString askState READ askState NOTIFY changed)
    Q_PROPERTY(QString askError READ askError NOTIFY changed)
    Q_PROPERTY(bool askEnabled READ askEnabled NOTIFY changed)

public:
    // Why checks cannot run now, by the workspace's rule; installed by the
    // window, which owns that rule.
    using RunChecksReason = std::function<std::optional<QString>(const CorvelModel &, bool isStarting)>;
    static void setRunChecksReason(RunChecksReason reason);

    explicit VudavVerificationCardModel(QObject *parent = nullptr);
    // The standalone card: its own session, bound to the model's review now.
    explicit VudavVerificationCardModel(CorvelModel &model, QObject *parent = nullptr);
    ~VudavVerificationCardModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    VudavReviewSession *sharedSession() const { return m_shared; }
    void setSharedSession(VudavReviewSession *session);
    VudavReviewSession *session() const;

    QVariantList runs() const;
    static QString emptyText();
    QString excerpt() const;
    QString recipeExecutable() const;
    void setRecipeExecutable(const QString &value);
    QString recipeArguments() const;
    void setRecipeArguments(const QString &value);
    bool rerunEnabled() const;
    QString rerunTooltip() const;
    bool working() const;
    QString askState() const;
    QString askError() const;
    bool askEnabled() const;

    static VudavStatus statusOf(VerificationResult fresh);
    static QString commandText(const VerificationRun &run);
    static QString detailLine(const VerificationRun &run, VerificationResult fresh);
    static QString failureExcerpt(const VerificationRun &run);
    std::optional<VerificationRun> firstFailed() const;
    QString askPrompt() const;

    Q_INVOKABLE void rerun();
    Q_INVOKABLE void askClaude();

Q_SIGNALS:
    void modelChanged();
    void sessionChanged();
    void changed();

private:
    void observe();
    void followSession();
    std::optional<QString> unavailableReason() const;

    QPointer<CorvelModel> m_model;
    QPointer<VudavReviewSession> m_shared;
    VudavReviewSession *m_owned;
    QMetaObject::Connection m_sessionWorking;
    QMetaObject::Connection m_sessionAsk;
    RepeatingObservation m_observation;
};

} // namespace corvel
