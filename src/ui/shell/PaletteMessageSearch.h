#pragma once

#include "core/util/SerialExecutor.h"
#include "ui/shell/VudavPalette.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace corvel {

class ConversationStore;

/**
 * The command bar's search through chat messages, on a thread of its own so
 * that a long history never holds up the keystroke that asked for it.
 *
 * An actor: its searches run one at a time on its executor, in the order
 * asked. Each search supersedes the ones before it, which stop at the next
 * chat and yield nothing. A search reads the history afresh and keeps
 * nothing of it.
 */
class PaletteMessageSearch
{
public:
    PaletteMessageSearch();
    // Stops the search running and waits for it.
    ~PaletteMessageSearch();
    PaletteMessageSearch(const PaletteMessageSearch &) = delete;
    PaletteMessageSearch &operator=(const PaletteMessageSearch &) = delete;

    // The message hits for query in the projects' chats, newest chat first,
    // as VudavPalette::messageHits finds them; none once a later search (or
    // a release) superseded this one.
    QFuture<std::optional<QList<VudavPalette::MessageHit>>> search(const QString &query,
                                                                   QList<VudavPalette::ProjectEntry> projects,
                                                                   std::shared_ptr<const ConversationStore> store);
    // Supersedes any search.
    void release();

private:
    struct State;
    std::shared_ptr<State> m_state;
    SerialExecutor m_executor; // last: drains before the state its jobs use goes
};

} // namespace corvel
