#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel::GitSandbox {

// The git executable every service runs.
inline const QString gitExecutable = QStringLiteral("/usr/bin/git");

// The arguments with the read-only prefix that keeps a repository's own
// configuration from running anything (hooks, pager, fsmonitor) or fetching.
QStringList readOnlyArguments(const QStringList &arguments);

// The child's whole environment: base without any GIT_* entry, with user and
// system configuration shut out, prompts and optional locks off, plus the
// configuration entries derived from a probe when one is given.
QMap<QString, QString> readOnlyEnvironment(const QMap<QString, QString> &base,
                                           const std::optional<QByteArray> &probe = std::nullopt);

} // namespace corvel::GitSandbox
