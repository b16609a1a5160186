/*
 * Cancels by number: each search takes the next value of a shared counter, and its job on the
 * executor goes on only while the counter still holds that value.
 */
#include "ui/shell/PaletteMessageSearch.h"

#include "core/conversation/ConversationStore.h"

#include <atomic>

namespace corvel {

struct PaletteMessageSearch::State
{
    // The latest search asked for; bumped on the caller's thread.
    std::atomic<quint64> latest{ 0 };
};

PaletteMessageSearch::PaletteMessageSearch() : m_state(std::make_shared<State>()) {}

PaletteMessageSearch::~PaletteMessageSearch()
{
    // Without this bump, draining the executor would mean waiting for a whole search.
    ++m_state->latest;
}

QFuture<std::optional<QList<VudavPalette::MessageHit>>>
PaletteMessageSearch::search(const QString &query, QList<VudavPalette::ProjectEntry> projects,
                             std::shared_ptr<const ConversationStore> store)
{
    const quint64 generation = ++m_state->latest;
    return m_executor.submit([state = m_state, generation, query, projects = std::move(projects),
                              store = std::move(store)]() -> std::optional<QList<VudavPalette::MessageHit>> {
        // With searches 4 and 5 queued, job 4 reads 5 and gives nullopt before touching the store.
        const auto wanted = [&] { return state->latest.load() == generation; };
        if (!store || !wanted())
            return std::nullopt;
        return VudavPalette::messageHits(query, projects, *store, VudavPalette::messageHitCap, wanted);
    });
}

void PaletteMessageSearch::release()
{
    ++m_state->latest;
}

} // namespace corvel
