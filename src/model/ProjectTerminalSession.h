#pragma once

#include <QtCore/QStringList>

namespace corvel {

// A project's shell as the project commands see it: whether something still
// writes to it. The shell itself owns the rest.
class ProjectTerminalSession
{
public:
    virtual ~ProjectTerminalSession() = default;
    bool hasActiveWriter() const { return m_hasActiveWriter; }
    void setHasActiveWriter(bool active) { m_hasActiveWriter = active; }
    // Extra PATH folders put ahead of the system folders when the shell starts.
    const QStringList &toolchainUserDirs() const { return m_toolchainUserDirs; }
    void setToolchainUserDirs(const QStringList &dirs) { m_toolchainUserDirs = dirs; }
    // Whether the session has a shell process that is still running.
    virtual bool shellRunning() const { return false; }
    // Ends the shell; a session without one has nothing to end.
    virtual void terminate() { }

private:
    bool m_hasActiveWriter = false;
    QStringList m_toolchainUserDirs;
};

} // namespace corvel
