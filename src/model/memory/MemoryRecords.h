#pragma once

#include "core/util/Date.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// One personal memory note file.
struct MemoryEntry
{
    QString name;
    qint64 size = 0;
    std::optional<Date> modified;

    const QString &id() const { return name; }
    friend bool operator==(const MemoryEntry &, const MemoryEntry &) = default;
};

// What reading one note gave: its text, none when it does not exist, or a
// failure (already reported in memoryError).
struct MemoryRead
{
    std::optional<QString> text;
    bool failed = false;
};

// The coding agents whose memory files can be imported, in their offered order.
enum class MemoryImportTool { codex, claudeCode, antigravity };

struct MemoryImportSource
{
    enum class Kind { file, folder };

    MemoryImportTool tool = MemoryImportTool::codex;
    QString label;
    QString url; // a file or folder path
    Kind kind = Kind::file;
    int count = 0;

    const QString &id() const { return url; }
    // The path, or for a folder "<count> note(s) — <path>".
    QString detail() const;
    friend bool operator==(const MemoryImportSource &, const MemoryImportSource &) = default;
};

// Where an import goes: one project's notes (by its key) or a new personal note.
struct MemoryImportDestination
{
    std::optional<QString> projectKey; // none: personal

    static MemoryImportDestination personal() { return {}; }
    static MemoryImportDestination project(const QString &key) { return { key }; }
    friend bool operator==(const MemoryImportDestination &, const MemoryImportDestination &) = default;
};

// What one composition took out of the staged secrets.
struct StagedSecretConsumption
{
    std::optional<QString> taskKey;
    QStringList names;
    quint64 revision = 0;
    friend bool operator==(const StagedSecretConsumption &, const StagedSecretConsumption &) = default;
};

// A composed turn: the full text sent to the agent and what it took out of
// the staged secrets, given back when the turn certainly did not leave.
struct ComposedTurn
{
    QString wire;
    std::optional<StagedSecretConsumption> consumedStage;
};

} // namespace corvel
