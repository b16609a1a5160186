/*
 * Checks how the model traces an approval or user-input request to a chat, and whether that chat
 * is the one on screen. The fixture binds session sa to chat A and sb to chat B and makes chat B
 * active, so a request with sa is foreign and one with sb is local. Later tests change one input,
 * such as the live turn, the host generation or the active chat. A request without an origin
 * counts as local throughout.
 */
#include "CommandTestSupport.h"

#include "core/conversation/ConversationStore.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

ApprovalRequest approvalIn(const QString &id, std::optional<QString> session)
{
    ApprovalRequest request;
    request.approvalId = id;
    request.sessionId = std::move(session);
    return request;
}

// Two chats of one project, each with a session on the current host.
struct RequestOrigin : ::testing::Test
{
    RequestOrigin()
    {
        project = f.addAndLoad(QStringLiteral("alpha"));
        wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        chatA = f.model->conversationStore()->newThread(project.id.text()).id;
        chatB = f.model->conversationStore()->newThread(project.id.text()).id;
        // The generation is set before the sessions are noted, because a noted session only gives
        // an origin while the model is still at that generation.
        f.model->setRuntimeGeneration(2);
        f.model->noteLoadedTaskSession(QStringLiteral("sa"), chatA.text());
        f.model->noteLoadedTaskSession(QStringLiteral("sb"), chatB.text());
        f.model->recordActiveChat(chatB);
    }
    TaskIdentity task(const Uuid &chat, const QString &session) { return { project.id, chat, session }; }

    CommandFixture f;
    ProjectRecord project;
    Uuid chatA, chatB;
};

TEST_F(RequestOrigin, RequestsBelongToTheChatOfTheirSession)
{
    CorvelModel &m = *f.model;
    EXPECT_EQ(m.approvalOrigin(approvalIn(u"1"_qs, u"sa"_qs)), task(chatA, u"sa"_qs));
    EXPECT_FALSE(m.approvalIsLocal(approvalIn(u"1"_qs, u"sa"_qs)));
    EXPECT_TRUE(m.approvalIsLocal(approvalIn(u"2"_qs, u"sb"_qs)));
    EXPECT_FALSE(m.approvalOrigin(approvalIn(u"3"_qs, std::nullopt)));
    EXPECT_TRUE(m.approvalIsLocal(approvalIn(u"3"_qs, std::nullopt))) << "no origin: shown wherever the user is";
    EXPECT_FALSE(m.approvalOrigin(approvalIn(u"4"_qs, u"unknown"_qs)));

    // The request without a session stands between the other two, so the result 3, 2 shows a
    // filter that keeps the list's order and does not sort by id.
    m.setPendingApprovals({ approvalIn(u"1"_qs, u"sa"_qs), approvalIn(u"3"_qs, std::nullopt), approvalIn(u"2"_qs, u"sb"_qs) });
    QStringList local;
    for (const ApprovalRequest &r : m.localPendingApprovals())
        local.append(r.approvalId);
    EXPECT_EQ(local, (QStringList{ u"3"_qs, u"2"_qs })) << "the full list's order";
}

TEST_F(RequestOrigin, TheLiveTurnClaimsItsSessionAndRequestsWithoutOne)
{
    CorvelModel &m = *f.model;
    // The live turn runs in chat A on a session that the map gives chat B.
    m.setLiveTurnOrigin(task(chatA, u"sb"_qs));
    EXPECT_EQ(m.approvalOrigin(approvalIn(u"1"_qs, u"sb"_qs)), task(chatA, u"sb"_qs));
    EXPECT_EQ(m.approvalOrigin(approvalIn(u"2"_qs, std::nullopt)), task(chatA, u"sb"_qs));
    EXPECT_FALSE(m.approvalIsLocal(approvalIn(u"2"_qs, std::nullopt))) << "chat B is on screen";
}

TEST_F(RequestOrigin, SessionsOfAnEarlierHostHaveNoOrigin)
{
    CorvelModel &m = *f.model;
    // Both sessions were noted under generation 2, so raising it to 3 is enough to make their
    // entries stale.
    m.setRuntimeGeneration(3);
    EXPECT_FALSE(m.approvalOrigin(approvalIn(u"1"_qs, u"sa"_qs)));
    EXPECT_TRUE(m.approvalIsLocal(approvalIn(u"1"_qs, u"sa"_qs)));
}

TEST_F(RequestOrigin, UnplaceableEntriesGiveNoOrigin)
{
    CorvelModel &m = *f.model;
    m.noteLoadedTaskSession(u"sx"_qs, u"not-a-uuid"_qs);
    EXPECT_FALSE(m.approvalOrigin(approvalIn(u"1"_qs, u"sx"_qs)));
    // The entry for sa still has the right generation here; what is gone is the chat it points to.
    m.conversationStore()->removeThread(chatA);
    EXPECT_FALSE(m.approvalOrigin(approvalIn(u"2"_qs, u"sa"_qs)));
}

TEST_F(RequestOrigin, WithoutAProjectOrChatOnScreenEveryKnownOriginIsForeign)
{
    CorvelModel &m = *f.model;
    // With no active chat there is nothing for an origin to match, so sb, local in the first test,
    // becomes foreign.
    m.recordActiveChat(std::nullopt);
    EXPECT_FALSE(m.approvalIsLocal(approvalIn(u"2"_qs, u"sb"_qs)));
    UserInputPrompt prompt;
    prompt.userInputId = u"q"_qs;
    prompt.sessionId = u"sb"_qs;
    m.setPendingUserInputs({ prompt });
    EXPECT_TRUE(m.localPendingUserInputs().isEmpty());
    prompt.sessionId = std::nullopt;
    m.setPendingUserInputs({ prompt });
    EXPECT_EQ(m.localPendingUserInputs().size(), 1);
}

} // namespace
