#pragma once

#include "agent/MSPModels.h"
#include "core/mcp/MCPConnector.h"
#include "core/secrets/SecretReference.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The narrow points where connecting, session binding and the CLI checks
 * reach features that live elsewhere: the secrets feature's redaction, the
 * connectors' readiness gate, plan mode's host arguments, the agent CLI's
 * sign-in state and the turn engine's settle, watchdog and restart steps.
 *
 * Each feature installs its operation when it is built; an empty entry falls
 * back to the least behaviour named beside it. Tests install entries to
 * inject keychain failures, gate refusals and turn-engine observers.
 */
struct LiveSessionSeams
{
    // --- Redaction -----------------------------------------------------------

    // The secret value cache's pairs; none while it holds nothing (the
    // keychain could not be read). Empty entry: the model's own value cache
    // (knownSecrets()).
    std::function<std::optional<QList<NamedSecret>>()> cachedSecretPairs;
    // The redaction pairs of the connectors' credential headers and
    // environment, named "mcp-" + the connector id. Empty entry: the
    // settings file's credentials (settingsConnectorCredentials()).
    std::function<QList<NamedSecret>(const QList<MCPConnector> &)> connectorCredentials;
    // The redaction snapshot (every stored secret and connector credential);
    // none while saved credentials cannot be read. Empty entry: the injected
    // cached pairs plus the connector credentials when cachedSecretPairs is
    // set, else the model's redactionSnapshotWithEpoch().
    std::function<QCoro::Task<std::optional<QList<NamedSecret>>>(CorvelModel &)> redactionSnapshot;
    // Drops the cached secret pairs: a new connector list makes them stale.
    std::function<void()> invalidateSecretCache;

    // --- Connectors -----------------------------------------------------------

    // Throws when the connectors are not ready for an installed host.
    // Empty entry: ready.
    std::function<QCoro::Task<void>(CorvelModel &)> requireMCPReady;

    // --- Plan mode --------------------------------------------------------------

    // The host arguments for plan mode. Empty entry: the base list, with
    // "--disable-write" and then "--disable-shell" appended when restricted
    // and not yet present.
    std::function<QStringList(const QStringList &base, bool restricted)> planArguments;

    // --- Agent CLI sign-in ------------------------------------------------------

    struct ProviderSignIn
    {
        bool loggedIn = true;
        std::optional<QString> unreadableCause;
    };
    // Empty entry: signed in (nothing tracks the sign-in yet, so sends connect).
    std::function<ProviderSignIn(const CorvelModel &)> providerSignIn;

    // --- The turn engine's own steps ---------------------------------------------

    enum class SteerOutcome { steered, alreadySettled, refused };
    std::function<QCoro::Task<SteerOutcome>(CorvelModel &, QString, QList<TurnInputPart>)> steerLiveTurnOutcome;
    std::function<void(CorvelModel &, QString turnId, QString terminal, std::optional<QString> reason)> settleLiveTurn;
    std::function<void(CorvelModel &, QString turnId)> armStopCompletionWatchdog;
    std::function<QCoro::Task<void>(CorvelModel &, QString reason)> restartRuntime;
};

} // namespace corvel
