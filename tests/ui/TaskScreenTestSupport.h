#pragma once

// A model whose agent is fake-muse, with one project selected and its chat
// active, for the view-models of the projects screen.

#include "model/LiveTestSupport.h"
#include "model/ReviewTestSupport.h"

namespace corvel::test {

struct TaskScreenFixture : LiveFixture
{
    // The project's chat that is active now.
    Uuid activeChat() const { return *model->activeChatID(); }
    // Another chat of the selected project, made without making it active.
    Uuid otherChat()
    {
        const Uuid active = activeChat();
        const ChatThread other = wait(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
        model->recordActiveChat(active);
        return other.id;
    }
};

} // namespace corvel::test
