#pragma once

#include <QtCore/QByteArray>

#include <deque>

namespace corvel {

/**
 * A bridge's output to the agent: reply lines, each written with its line
 * feed in one piece. A line of a large reply is handed to the pipe by
 * reference rather than copied into it, so that the agent's read is its only
 * copy: that halves the hand-over of a reply of several mebibytes. The pipe
 * refers to such a line's memory until the agent has read it, so the line is
 * held, unchanged, until then; lines still unread when the output is dropped
 * are held until the process ends. Where the output is no pipe, every line
 * is written as usual.
 */
class MCPReplyPipe
{
public:
    // Lines from this size on are lent rather than copied.
    static constexpr qsizetype lendFrom = 256 * 1024;

    explicit MCPReplyPipe(int fd);
    ~MCPReplyPipe();
    MCPReplyPipe(const MCPReplyPipe &) = delete;
    MCPReplyPipe &operator=(const MCPReplyPipe &) = delete;

    // Reserves room for size bytes in line, as a line that may be lent: one of several mebibytes is laid in large pages where
    // the system offers them (as an advice; it changes nothing of what the
    // line holds). Lent to the pipe and read from it, such a line takes a
    // fraction of the time its 4 KiB pages would, each of which the pipe
    // pins and releases on its own.
    static void reserveLendable(QByteArray &line, qsizetype size);

    // Writes line and a line feed; a failed write is given up silently.
    void writeLine(const QByteArray &line);
    // Writes bytes as they are; a failed write is given up silently.
    void writeAll(const QByteArray &bytes);
    // The lent lines the agent has not read yet, as far as can be told.
    qsizetype linesHeld();

private:
    void dropRead();

    struct Lent
    {
        QByteArray line;
        // The output's length once the line and its line feed were in.
        qint64 end;
    };
    int m_fd;
    qint64 m_written = 0;
    std::deque<Lent> m_lent;
    bool m_lending = true;
};

} // namespace corvel
