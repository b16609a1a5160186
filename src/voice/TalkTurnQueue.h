#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QStringList>

#include <QCoro/QCoroFuture>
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
        wake();
        return true;
    }
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        wake();
    }
    qsizetype size() const { return m_turns.size(); }
    qsizetype capacity() const { return m_capacity; }
    bool isFinished() const { return m_finished; }

    // The next turn, or none once finished and drained.
    QCoro::Task<std::optional<QString>> next()
    {
        QPointer<TalkTurnQueue> self(this);
        while (self && self->m_turns.isEmpty() && !self->m_finished) {
            if (!self->m_waiter) {
                self->m_waiter = std::make_shared<QPromise<void>>();
                self->m_waiter->start();
            }
            QFuture<void> woken = self->m_waiter->future();
            co_await woken;
        }
        if (!self || self->m_turns.isEmpty())
            co_return std::nullopt;
        co_return self->m_turns.takeFirst();
    }

Q_SIGNALS:
    void changed();

private:
    void wake()
    {
        if (auto waiter = std::exchange(m_waiter, nullptr))
            waiter->finish();
        Q_EMIT changed();
    }

    std::shared_ptr<QPromise<void>> m_waiter;
    QStringList m_turns;
    qsizetype m_capacity;
    bool m_finished = false;
};

} // namespace corvel
