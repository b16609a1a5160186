/*
 * Parses the loaded diff text at once when the cache can supply it, otherwise in a worker task
 * that reports back to the GUI thread. setText raises m_request whenever earlier work loses its
 * claim, and a queued result compares its own number before it touches the cache.
 */
#include "core/review/VudavDiffParseScheduler.h"

#include "core/process/BlockingPool.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

namespace corvel {

VudavDiffParseScheduler::VudavDiffParseScheduler(QObject *parent) : QObject(parent) { }

VudavDiffParseScheduler::~VudavDiffParseScheduler() = default;

void VudavDiffParseScheduler::setText(const QString &text)
{
    const bool sameText = m_text == text;
    m_text = text;
    if (m_cache.file(text)) {
        const bool wasParsing = std::exchange(m_parsing, false);
        ++m_request; // a worker still running for an older text is superseded
        if (wasParsing || !sameText)
            Q_EMIT changed();
        return;
    }
    // This text is already being parsed, so a repeated call starts no second worker.
    if (m_parsing && sameText)
        return;
    m_parsing = true;
    const quint64 request = ++m_request;
    Q_EMIT changed();
    QPointer<VudavDiffParseScheduler> self(this);
    runBlockingTask([self, request, text] {
        VudavDiffFile parsed = VudavDiffParser::parse(text);
        // Checked again on the GUI thread, where the scheduler lives.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, request, text, parsed = std::move(parsed)]() mutable {
                    // The pointer is tested first: it is null once the scheduler is destroyed, and
                    // the other tests read through it.
                    if (!self || self->m_request != request || self->m_text != text)
                        return;
                    self->m_cache.store(std::move(parsed), text);
                    self->m_parsing = false;
                    ++self->m_parseGeneration;
                    Q_EMIT self->changed();
                },
                Qt::QueuedConnection);
    });
}

} // namespace corvel
