#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace corvel {

/**
 * The change tracking of one observable object.
 *
 * Fields are named by a small integer key that the owner and its observers
 * share. A read records an access in the innermost ObservationScope open on
 * the reading thread; an assignment that is a change announces will-change
 * before the store and did-change after it. The registrar keeps no list of
 * observers of its own: observers are whoever is connected to its signals.
 */
class ObservationRegistrar : public QObject
{
    Q_OBJECT

public:
    using Key = int;

    explicit ObservationRegistrar(QObject *parent = nullptr) : QObject(parent) { }

    void access(Key key) const;
    void willChange(Key key) { Q_EMIT fieldWillChange(key); }
    void didChange(Key key) { Q_EMIT fieldDidChange(key); }

Q_SIGNALS:
    void fieldWillChange(int key);
    void fieldDidChange(int key);
};

/**
 * Collects the fields read on this thread while it is open. Scopes nest; a
 * read is recorded by the innermost one only, so an outer scope does not see
 * what an inner evaluation read.
 */
class ObservationScope
{
public:
    using Access = std::pair<const ObservationRegistrar *, ObservationRegistrar::Key>;

    ObservationScope();
    ~ObservationScope();
    ObservationScope(const ObservationScope &) = delete;
    ObservationScope &operator=(const ObservationScope &) = delete;

    const std::set<Access> &accesses() const { return m_accesses; }
    bool hasRead(const ObservationRegistrar &registrar, ObservationRegistrar::Key key) const
    {
        return m_accesses.count({ &registrar, key }) > 0;
    }

private:
    friend class ObservationRegistrar;
    std::set<Access> m_accesses;
    ObservationScope *m_outer = nullptr;
};

/**
 * One pending observation: runs onChange once, after the first change of any
 * field that was read by the tracked evaluation. Dropping the handle or
 * calling cancel() stops it.
 */
class Observation
{
public:
    Observation() = default;
    ~Observation();
    Observation(Observation &&) noexcept = default;
    Observation &operator=(Observation &&) noexcept;

    void cancel();
    bool isActive() const;

private:
    friend Observation withObservationTracking(const std::function<void()> &, std::function<void()>);
    struct State;
    std::shared_ptr<State> m_state;
};

// Evaluates apply inside a scope; the first later change of a field it read
// calls onChange (on the thread that made the change: the model's main thread).
[[nodiscard]] Observation withObservationTracking(const std::function<void()> &apply, std::function<void()> onChange);

/**
 * Follows what a view shows for as long as it is started: `reads` is
 * evaluated under observation, and a change to anything it read calls
 * `changed` on the next turn of `owner`'s event loop, after `reads` has been
 * evaluated and observed again. The changes one model operation makes to
 * several fields thus come to one call, and what `changed` sets off reads
 * the values the operation ended with. A turn that comes after cancel(),
 * after another start(), or once `owner` or `source` (when given) is gone
 * calls nothing.
 */
class RepeatingObservation
{
public:
    RepeatingObservation() = default;
    ~RepeatingObservation() { cancel(); }
    RepeatingObservation(const RepeatingObservation &) = delete;
    RepeatingObservation &operator=(const RepeatingObservation &) = delete;

    void start(QObject *owner, std::function<void()> reads, std::function<void()> changed,
               QObject *source = nullptr);
    void cancel();

private:
    struct State
    {
        QPointer<QObject> owner;
        // The owner when no source is given.
        QPointer<QObject> source;
        std::function<void()> reads;
        std::function<void()> changed;
        Observation current;
    };
    static void arm(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};

} // namespace corvel
