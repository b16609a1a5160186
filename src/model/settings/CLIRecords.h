#pragma once

#include "core/util/Date.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace corvel {

// One session log of the agent CLI.
struct CLISession
{
    QString id;
    std::optional<QString> name;
    QString datePath;
    QUrl logURL;
    Date updatedAt;
    qint64 sizeBytes = 0;

    friend bool operator==(const CLISession &, const CLISession &) = default;
};

// What the session scan remembers of one log to reuse its display name.
struct CLISessionNameCacheEntry
{
    Date mtime;
    qint64 size = 0;
    std::optional<QString> name;

    friend bool operator==(const CLISessionNameCacheEntry &, const CLISessionNameCacheEntry &) = default;
};

// The result of checking the agent CLI's version.
struct CLIVersionCheck
{
    enum class Kind { current, older, unreadable };

    Kind kind = Kind::unreadable;
    QString version;  // current and older
    bool supported = false; // older
    QString detail;   // unreadable

    static CLIVersionCheck current(QString v) { return { Kind::current, std::move(v), true, {} }; }
    static CLIVersionCheck older(QString v, bool supported) { return { Kind::older, std::move(v), supported, {} }; }
    static CLIVersionCheck unreadable(QString d) { return { Kind::unreadable, {}, false, std::move(d) }; }

    friend bool operator==(const CLIVersionCheck &, const CLIVersionCheck &) = default;
};

// Which connectors the latest agent session skipped at startup, and why.
struct MCPStartupReport
{
    QMap<QString, QString> skipped;
    std::optional<QString> disabledReason;

    friend bool operator==(const MCPStartupReport &, const MCPStartupReport &) = default;
};

} // namespace corvel
