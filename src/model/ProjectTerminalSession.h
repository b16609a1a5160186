#pragma once

namespace corvel {

// A project's shell as the project commands see it: whether something still
// writes to it. The shell itself owns the rest.
class ProjectTerminalSession
{
public:
    virtual ~ProjectTerminalSession() = default;
    bool hasActiveWriter() const { return m_hasActiveWriter; }
    void setHasActiveWriter(bool active) { m_hasActiveWriter = active; }

private:
    bool m_hasActiveWriter = false;
};

} // namespace corvel
