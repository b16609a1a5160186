#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// Pure builders of the hardened argument vectors and environments with which
// every git command of the program starts. Nothing here does input or output.
//
// Read-only mode: the repository's own configuration cannot start hooks,
// pagers, file-system monitors, transports or filter programs, and the user's
// global and system files are shut out; only the settings a probe of the
// effective configuration found there (filters, excludes file, line endings,
// safe directories) are passed in again explicitly.
// Write mode (worktree creation, push): only the file-system monitor is off.
namespace corvel::GitSandbox {

// The git executable every service runs.
inline const QString gitExecutable = QStringLiteral("/usr/bin/git");

using Environment = QMap<QString, QString>;
using ConfigEntry = QPair<QString, QString>;

// The ten "-c" elements every read-only command starts with.
const QStringList &readOnlyConfig();
// "-c", "core.fsmonitor=false".
const QStringList &writeConfig();
// The arguments of the configuration probe: which filter drivers exist and
// the pass-through settings, with the scope each comes from.
const QStringList &probeArguments();

// The arguments with the read-only prefix; "status" and "diff" also skip
// dirty submodule work trees, and "diff" shows a submodule's change as its
// two commits whatever the repository's configuration asks for.
QStringList readOnlyArguments(const QStringList &arguments);
QStringList writeArguments(const QStringList &arguments);

// The environment without any variable of git's own (GIT_ prefix, case-sensitive).
Environment scrubbed(const Environment &base);
// The environment without the variables that point git at a repository, its
// work tree, index or object store (git's own "--local-env-vars" less the
// configuration ones). A program started from a hook, or from a terminal an
// editor opened for "git commit", inherits them, and every git started with
// them would work on that repository in place of the one it was given.
Environment unlocated(const Environment &base);
// The environment with only the absolute folders of its PATH: git runs in the
// repository, and the programs it starts by name (ssh, credential helpers,
// git's own commands) must not be found in it through "." or an empty entry.
Environment withAbsolutePATH(const Environment &base);
// The probe must see the global and system scopes, so only prompts and
// optional locks are turned off.
Environment probeEnvironment(const Environment &base);
// The child's whole environment: base without any GIT_* entry, with user and
// system configuration shut out, prompts and optional locks off, plus the
// configuration entries derived from a probe when one is given.
Environment readOnlyEnvironment(const Environment &base, const std::optional<QByteArray> &probe = std::nullopt);

// The entries to pass through GIT_CONFIG_COUNT: trusted (global, system)
// non-filter settings as they are, then, for every filter driver seen in any
// scope, its clean/smudge/process commands and "required" flag as the trusted
// scopes define them (empty and "false" otherwise). A driver defined only by
// the repository thereby runs nothing.
QList<ConfigEntry> configEntries(const QByteArray &probeOutput);

} // namespace corvel::GitSandbox
