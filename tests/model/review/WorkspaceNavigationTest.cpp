/*
 * Checks model answers that need no running agent: the neighbour of the active chat, the text
 * copied for a message, and the next inbox item. Chat stepping reads the sidebar threads, the
 * selected project and the active chat together, so the first test sets them one at a time.
 */
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

TEST(WorkspaceNavigation, ChatsStepWithinTheSelectedProjectWithoutWrapping)
{
    ModelFixture f;
    const ProjectID project(Uuid::create());
    QList<ChatThread> threads;
    for (int i = 0; i < 3; ++i) {
        ChatThread t;
        t.id = Uuid::create();
        threads.append(t);
    }
    f.model->setSidebarThreads({ { project, threads } });
    EXPECT_EQ(f.model->nextChatID(), std::nullopt); // nothing selected
    f.model->setSelectedID(project);
    f.model->setActiveChatID(threads[0].id);
    EXPECT_EQ(f.model->previousChatID(), std::nullopt);
    EXPECT_EQ(f.model->nextChatID(), threads[1].id);
    // The argument is an offset from the active chat: 0 + 2 gives the third thread.
    EXPECT_EQ(f.model->adjacentChatID(2), threads[2].id);
    f.model->setActiveChatID(threads[2].id);
    EXPECT_EQ(f.model->nextChatID(), std::nullopt);
    EXPECT_EQ(f.model->previousChatID(), threads[1].id);
    // An id that is in no sidebar list has no position, so it has no neighbour on either side.
    f.model->setActiveChatID(Uuid::create());
    EXPECT_EQ(f.model->nextChatID(), std::nullopt);
    EXPECT_EQ(f.model->previousChatID(), std::nullopt);
}

TEST(WorkspaceNavigation, CopyBlocksNameTheAuthor)
{
    // An empty message still gets its heading and line break.
    EXPECT_EQ(CorvelModel::messageCopyBlock(ChatMessage(Uuid::create(), ChatMessage::Role::User, QString(), Date())),
              QStringLiteral("You:\n"));
    EXPECT_EQ(CorvelModel::messageCopyBlock(ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, QStringLiteral("hi\nthere"),
                                                        Date())),
              QStringLiteral("Corvel:\nhi\nthere"));
}

TEST(WorkspaceNavigation, AnEmptyInboxHasNoNextItem)
{
    ModelFixture f;
    EXPECT_EQ(f.model->nextAttention(std::nullopt), std::nullopt);
    EXPECT_EQ(f.model->nextAttention(Uuid::create()), std::nullopt);
}
