#include "model/ObservationRegistrar.h"

#include <QtCore/QTimer>

#include <vector>

namespace corvel {

namespace {
thread_local ObservationScope *t_innermost = nullptr;
}

void ObservationRegistrar::access(Key key) const
{
    if (t_innermost)
        t_innermost->m_accesses.insert({ this, key });
}

ObservationScope::ObservationScope() : m_outer(t_innermost)
{
    t_innermost = this;
}

ObservationScope::~ObservationScope()
{
    t_innermost = m_outer;
}

struct Observation::State
{
    std::vector<QMetaObject::Connection> connections;
    std::function<void()> onChange;
    bool done = false;

    void stop()
    {
        done = true;
        for (auto &c : connections)
            QObject::disconnect(c);
        connections.clear();
    }
};

Observation::~Observation()
{
    cancel();
}

Observation &Observation::operator=(Observation &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void Observation::cancel()
{
    if (m_state)
        m_state->stop();
    m_state.reset();
}

bool Observation::isActive() const
{
    return m_state && !m_state->done;
}

Observation withObservationTracking(const std::function<void()> &apply, std::function<void()> onChange)
{
    std::set<ObservationScope::Access> read;
    {
        ObservationScope scope;
        apply();
        read = scope.accesses();
    }
    Observation observation;
    auto state = std::make_shared<Observation::State>();
    state->onChange = std::move(onChange);
    std::set<const ObservationRegistrar *> registrars;
    for (const auto &[registrar, key] : read)
        registrars.insert(registrar);
    for (const ObservationRegistrar *registrar : registrars) {
        std::set<ObservationRegistrar::Key> keys;
        for (const auto &[r, key] : read)
            if (r == registrar)
                keys.insert(key);
        std::weak_ptr<Observation::State> weak = state;
        state->connections.push_back(QObject::connect(registrar, &ObservationRegistrar::fieldDidChange, registrar,
                                                      [weak, keys](int key) {
                                                          auto s = weak.lock();
                                                          if (!s || s->done || !keys.count(key))
                                                              return;
                                                          auto callback = std::move(s->onChange);
                                                          s->stop();
                                                          if (callback)
                                                              callback();
                                                      }));
    }
    observation.m_state = std::move(state);
    return observation;
}

void RepeatingObservation::start(QObject *owner, std::function<void()> reads, std::function<void()> changed,
                                 QObject *source)
{
    cancel();
    m_state = std::make_shared<State>();
    m_state->owner = owner;
    m_state->source = source ? source : owner;
    m_state->reads = std::move(reads);
    m_state->changed = std::move(changed);
    arm(m_state);
}

void RepeatingObservation::cancel()
{
    if (m_state)
        m_state->current.cancel();
    m_state.reset();
}

void RepeatingObservation::arm(const std::shared_ptr<State> &state)
{
    std::weak_ptr<State> weak = state;
    state->current = withObservationTracking(state->reads, [weak] {
        const auto state = weak.lock();
        // Called once: an observation stops at its first change, so the
        // other changes of this turn come to the same call.
        if (!state || !state->owner)
            return;
        QTimer::singleShot(0, state->owner, [weak] {
            // Held for the call: `changed` may cancel or restart its own
            // observation, or delete its owner. The timer runs only while
            // the owner lives.
            const auto state = weak.lock();
            if (!state || !state->source)
                return;
            arm(state);
            state->changed();
        });
    });
}

} // namespace corvel
