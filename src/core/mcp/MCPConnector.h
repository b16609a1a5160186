#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// One MCP server as the agent CLI's settings file describes it. A value:
// equal when all eight fields are equal (an absent optional differs from an
// empty one).
struct MCPConnector
{
    QString id;
    QString transport; // "streamable_http" or "stdio"
    std::optional<QString> url;
    std::optional<QMap<QString, QString>> headers;
    std::optional<QString> command;
    std::optional<QStringList> args;
    std::optional<QMap<QString, QString>> env;
    bool enabled = true;

    friend bool operator==(const MCPConnector &, const MCPConnector &) = default;
};

} // namespace corvel
