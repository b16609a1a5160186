#pragma once

#include "core/command/AppAction.h"
#include "core/command/AppCommand.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"
#include "core/util/Uuid.h"

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <deque>
#include <optional>

namespace corvel {

// What the dispatcher made of a command.
struct DispatchOutcome
{
    enum class Kind {
        Dispatched,       // the id was new and is now remembered; action is the envelope's
        DuplicateIgnored, // the id was remembered; action is the one first recorded for it
    };
    Kind kind;
    AppAction action;

    friend bool operator==(const DispatchOutcome &a, const DispatchOutcome &b)
    {
        return a.kind == b.kind && a.action == b.action;
    }
};

// The command model's error. It carries no readable text: the application's
// error wording turns each case into the sentence the user reads.
class DispatchError : public Error
{
public:
    enum class Kind {
        StaleRevision,           // expected and actual revision below
        Unauthorized,            // detail: the authorization detail
        DuplicateCommandIgnored, // detail: the remembered action's description; raised by the command gate
    };

    static DispatchError staleRevision(std::optional<QString> expected, std::optional<QString> actual);
    static DispatchError unauthorized(QString detail);
    static DispatchError duplicateCommandIgnored(QString renderedAction);

    Kind kind() const noexcept { return m_kind; }
    const std::optional<QString> &expected() const noexcept { return m_expected; }
    const std::optional<QString> &actual() const noexcept { return m_actual; }
    const QString &detail() const noexcept { return m_detail; }

    friend bool operator==(const DispatchError &a, const DispatchError &b);

private:
    explicit DispatchError(Kind kind) : m_kind(kind) { }

    Kind m_kind;
    std::optional<QString> m_expected;
    std::optional<QString> m_actual;
    QString m_detail;
};

// Records every command before it runs and refuses to record an id twice, so
// a command is performed at most once while its id is remembered. Ids live in
// memory only, up to the 2048 most recently recorded; a failed command's id
// is revoked by its caller so that the same command may be tried again.
//
// An actor: operations run one at a time on the dispatcher's own executor,
// so two concurrent dispatches of one id yield exactly one Dispatched.
class AppCommandDispatcher
{
public:
    static constexpr qsizetype retentionCap = 2048;

    AppCommandDispatcher() = default;

    // In order: a remembered id answers DuplicateIgnored with the first
    // action, before any guard is looked at; then `authorized` false fails
    // with unauthorized(authorizationDetail); then an envelope's expected
    // revision must equal actualRevision, else staleRevision; then the id is
    // recorded and the oldest one forgotten past the cap. A failure records
    // nothing.
    QFuture<DispatchOutcome> dispatch(AppCommandEnvelope envelope, std::optional<QString> actualRevision,
                                      bool authorized, QString authorizationDetail);
    QFuture<bool> hasDispatched(Uuid id);
    QFuture<qsizetype> dispatchedCount();
    // Forgets the id (nothing happens when it is not remembered); its next
    // dispatch is recorded afresh as the newest.
    QFuture<void> revoke(Uuid id);

private:
    DispatchOutcome dispatchNow(const AppCommandEnvelope &envelope, const std::optional<QString> &actualRevision,
                                bool authorized, const QString &authorizationDetail);

    // Touched only on m_executor.
    QHash<Uuid, AppAction> m_seen;
    std::deque<Uuid> m_seenOrder; // oldest first
    SerialExecutor m_executor;    // last: stops before the state it uses goes
};

} // namespace corvel
