#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// The three steps of connecting the agent CLI, in the order the user meets them.
enum class ConnectMuseStep { install = 0, signIn = 1, ready = 2 };

QString connectMuseStepTitle(ConnectMuseStep step);
std::optional<ConnectMuseStep> connectMuseStepFromRaw(int raw);
QList<ConnectMuseStep> allConnectMuseSteps();

// A request to show the connect sheet; every request made gets a new id.
struct ConnectMuseRequest
{
    Uuid id = Uuid::create();
    std::optional<ConnectMuseStep> step;
    std::optional<QString> reason;

    static ConnectMuseRequest make(std::optional<ConnectMuseStep> step, std::optional<QString> reason)
    {
        ConnectMuseRequest request;
        request.step = step;
        request.reason = std::move(reason);
        return request;
    }
    static ConnectMuseStep firstIncompleteStep(bool cliFound, bool signedIn)
    {
        if (!cliFound)
            return ConnectMuseStep::install;
        return signedIn ? ConnectMuseStep::ready : ConnectMuseStep::signIn;
    }

    friend bool operator==(const ConnectMuseRequest &, const ConnectMuseRequest &) = default;
};

} // namespace corvel
