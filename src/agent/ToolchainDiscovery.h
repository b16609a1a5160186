#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// One candidate folder of a child's PATH.
struct ToolchainDir
{
    QString dir;
    // Why the folder is a candidate (or why it was skipped), shown to the user.
    QString provenance;
    // Something exists at the path; false also for an excluded project environment.
    bool exists = false;

    friend bool operator==(const ToolchainDir &, const ToolchainDir &) = default;
};

struct ToolchainDiagnostics
{
    QList<ToolchainDir> pathDirs;    // the PATH, in order, without duplicates
    QList<ToolchainDir> missingDirs; // candidates not used, in the order met
    QMap<QString, QString> resolvedTools;
    QStringList missingTools;
    QMap<QString, QString> toolVersions; // tool -> Node version folder name
    QString preview;

    friend bool operator==(const ToolchainDiagnostics &, const ToolchainDiagnostics &) = default;
};

// Composes the PATH of the agent host and of the other children that need the
// user's toolchain (Node, Python, version-manager shims), in a fixed order of
// folder classes, and explains it. Reads the file system on every call; no
// state, safe on any thread.
namespace ToolchainDiscovery {

// The standard system folders, in PATH order.
const QList<ToolchainDir> &systemDirs();
const QStringList &knownTools();

// The user's extra folders (one text, split at line feeds and ":"), as usable
// absolute folders without duplicates. "~" and "~/..." expand to home.
QStringList sanitizeUserDirs(const QString &raw, const QString &home);

// PATH has no way to spell a ":" inside a folder: the entry would split in
// two, the second a folder relative to wherever the child happens to stand.
bool fitsInPATH(const QString &dir);

QList<ToolchainDir> candidateDirs(const QString &home);
QList<ToolchainDir> nvmBinDirs(const QString &home);
QList<qint64> nvmVersionKey(const QString &name);
QList<ToolchainDir> projectBinDirs(const QString &workspaceRoot);
std::optional<QString> venvShadowedSystemTool(const QString &binDir);
bool isLocalConsoleScript(const QString &path, const QString &binDir);

ToolchainDiagnostics diagnose(const QString &exeDir, const QString &home, const QStringList &userDirs,
                              const std::optional<QString> &workspaceRoot, const QStringList &tools);
QString childPATH(const QString &exeDir, const QString &home, const QStringList &userDirs,
                  const std::optional<QString> &workspaceRoot);

std::optional<QString> nvmVersion(const QString &path);
QString renderPreview(const QList<ToolchainDir> &pathDirs, const QList<ToolchainDir> &missingDirs,
                      const QMap<QString, QString> &resolvedTools, const QStringList &missingTools,
                      const QMap<QString, QString> &toolVersions, const QStringList &tools);
QString installHint(const QString &tool);
QString commandNotFoundGuidance(const QString &command, const ToolchainDiagnostics &diagnostics);

} // namespace ToolchainDiscovery

} // namespace corvel
