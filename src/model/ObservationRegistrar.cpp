#include "model/ObservationRegistrar.h"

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

} // namespace corvel
