/*
 * Names the connect steps and turns raw numbers into them.
 */
#include "core/cli/ConnectMuseRequest.h"

namespace corvel {

QString connectMuseStepTitle(ConnectMuseStep step)
{
    switch (step) {
    case ConnectMuseStep::install:
        return QStringLiteral("Install");
    case ConnectMuseStep::signIn:
        return QStringLiteral("Sign in");
    case ConnectMuseStep::ready:
        return QStringLiteral("Ready");
    }
    return {};
}

std::optional<ConnectMuseStep> connectMuseStepFromRaw(int raw)
{
    // The bounds repeat the enum's values 0 to 2, so a step added there must widen them; -1 and 3
    // give nothing.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return ConnectMuseStep(raw);
}

QList<ConnectMuseStep> allConnectMuseSteps()
{
    return { ConnectMuseStep::install, ConnectMuseStep::signIn, ConnectMuseStep::ready };
}

} // namespace corvel
