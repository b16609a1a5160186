/*
 * Exercises the table that links a chat key to the session loaded for it, and the function that
 * derives an attention id from three strings. The session tests run on a bare model without
 * connecting a host: raising the runtime generation plays the part of a restart, and the lookups
 * then show which entries still answer.
 */
#include "model/CorvelModel.h"
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using corvel::test::ModelFixture;

namespace {

TEST(TaskSessions, BelongToTheHostGenerationTheyWereNotedUnder)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setRuntimeGeneration(3);
    m.noteLoadedTaskSession(QStringLiteral("session-1"), QStringLiteral("chat-key"));
    EXPECT_EQ(m.taskSessionsGeneration(), 3u);
    EXPECT_EQ(m.loadedTaskSession(QStringLiteral("chat-key")), QStringLiteral("session-1"));

    // The host was restarted: older entries never answer again.
    m.setRuntimeGeneration(4);
    EXPECT_FALSE(m.loadedTaskSession(QStringLiteral("chat-key")));

    // Noting one session brings the table to the current host; earlier
    // entries are the restart's to drop, so only the new one is meaningful.
    m.noteLoadedTaskSession(QStringLiteral("session-2"), QStringLiteral("other-key"));
    EXPECT_EQ(m.loadedTaskSession(QStringLiteral("other-key")), QStringLiteral("session-2"));
}

TEST(TaskSessions, TheLiveSessionIsTheActiveChats)
{
    ModelFixture f;
    auto &m = *f.model;
    // With no active chat there is no key to file the session under, so the id is dropped and the
    // table stays empty.
    m.setLiveSessionId(QStringLiteral("ignored"));
    EXPECT_TRUE(m.taskSessions().isEmpty()) << "no active chat: nothing happens";
    EXPECT_FALSE(m.liveSessionId());

    const Uuid chat = Uuid::create();
    m.recordActiveChat(chat);
    m.setLiveSessionId(QStringLiteral("s-1"));
    EXPECT_EQ(m.taskSessions().value(chat.text()), QStringLiteral("s-1"));
    EXPECT_EQ(m.liveSessionId(), QStringLiteral("s-1"));

    // The table was filled under generation 0. Clearing has to erase the chat's entry although the
    // host is at 9 by now, and must not stamp the table with 9.
    m.setRuntimeGeneration(9);
    m.setLiveSessionId(std::nullopt);
    EXPECT_FALSE(m.taskSessions().contains(chat.text()));
    EXPECT_EQ(m.taskSessionsGeneration(), 0u) << "removing an entry leaves the generation";
}

TEST(LiveAttentionID, IsTheHeadOfTheDigestByteForByte)
{
    // These literals pin the digest's input: joining the parts differently, or writing an absent
    // middle part another way, would change the ids.
    EXPECT_EQ(CorvelModel::liveAttentionID(QStringLiteral("approval"), QStringLiteral("sess-1"), QStringLiteral("appr-9")).text(),
              QStringLiteral("D7206562-5392-0636-5793-35446B83C1E2"));
    EXPECT_EQ(CorvelModel::liveAttentionID(QStringLiteral("approval"), std::nullopt, QStringLiteral("appr-9")).text(),
              QStringLiteral("2005E81C-6BB2-994C-9B50-1C4EF926D990"));
}

} // namespace
