#pragma once

#include <QtCore/QtGlobal>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace corvel {

// One process picked out for signalling: its pid together with the kernel's
// start time of that process, so a pid that was handed to another program
// since is recognised and left alone.
struct OwnedJob
{
    pid_t pid = 0;
    // Microseconds since the Unix epoch; 0 when unknown (never signalled).
    quint64 startTime = 0;

    friend bool operator==(const OwnedJob &, const OwnedJob &) = default;
};

using StartTimeResolver = std::function<std::optional<quint64>(pid_t)>;

} // namespace corvel
