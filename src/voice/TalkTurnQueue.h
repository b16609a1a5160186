#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace corvel {

/**
 * The spoken turns of a voice conversation waiting to be sent: a buffered
 * single-consumer queue with room for a fixed number of texts. When full it
 * refuses the new turn and keeps the older ones. Main thread only.
 */
class TalkTurnQueue : public QObject
{
    Q_OBJECT
public:
    explicit TalkTurnQueue(qsizetype capacity) : m_capacity(std::max<qsizetype>(1, capacity)) { }

    // False when the queue is full or finished; the turn is then not kept.
    bool offer(const QString &turn)
    {
        if (m_finished || m_turns.size() >= m_capacity)
            return false;
        m_turns.append(turn);
        Q_EMIT changed();
        return true;
    }
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        Q_EMIT changed();
    }
    qsizetype size() const { return m_turns.size(); }
    qsizetype capacity() const { return m_capacity; }
    bool isFinished() const { return m_finished; }

    // The next turn, or none once finished and drained.
    QCoro::Task<std::optional<QString>> next()
    {
        QPointer<TalkTurnQueue> self(this);
        while (self && self->m_turns.isEmpty() && !self->m_finished)
            co_await qCoro(self.data(), &TalkTurnQueue::changed);
        if (!self || self->m_turns.isEmpty())
            co_return std::nullopt;
        co_return self->m_turns.takeFirst();
    }

Q_SIGNALS:
    void changed();

private:
    QStringList m_turns;
    qsizetype m_capacity;
    bool m_finished = false;
};

} // namespace corvel
