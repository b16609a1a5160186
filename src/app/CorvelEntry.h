#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace corvel {

/**
 * The process entry: decides from the argument list which of the
 * executable's modes this process is, runs it and ends the process with its
 * status. Reads no environment variable and writes nothing to disk itself.
 */
namespace CorvelEntry {

enum class Mode { smoke, probeRuntime, version, mcpBridge, mcpCustomBridge, window };

struct Choice
{
    Mode mode = Mode::window;
    QString connectorId; // the bridge modes only

    friend bool operator==(const Choice &, const Choice &) = default;
};

inline const QString bridgeArgument = QStringLiteral("--mcp-bridge");
inline const QString customBridgeArgument = QStringLiteral("--mcp-custom-bridge");

// The arguments as given, the executable path first: "--smoke",
// "--probe-runtime" and "--version" anywhere (whole, case-sensitive
// matches, in that order of precedence), then a bridge flag as the second of
// exactly three arguments, else the window application.
Choice choose(const QStringList &arguments);

// Runs the chosen mode and ends the process. Every mode but the window
// application ends with exit(), so exit handlers run; the bridge modes end
// with _Exit() because copy threads may still be blocked in reads.
int main(int argc, char **argv);

} // namespace CorvelEntry
} // namespace corvel
