#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <mutex>
#include <optional>

namespace corvel {

// Turns the raw output chunks of a child into clean text lines: splits at CR
// and LF (so a progress line rewritten after each CR arrives once per
// rewrite), keeps each stream's unfinished rest between chunks, removes
// terminal escape sequences and surrounding blanks, and drops empty lines.
// feed() and flush() may be called from any thread.
class ProcessLineAssembler
{
public:
    // The unfinished rest of a stream is kept to its last this many bytes.
    static constexpr qsizetype kPendingLimit = 16384;

    QStringList feed(const QByteArray &chunk, bool isStdout);
    // The lines of whatever is still pending, standard output first.
    QStringList flush();

    // The visible text of one raw line, or absent when nothing is left.
    static std::optional<QString> clean(const QByteArray &bytes);
    static QString stripANSI(const QString &text);

private:
    std::mutex m_lock;
    std::map<bool, QByteArray> m_pending;
};

} // namespace corvel
