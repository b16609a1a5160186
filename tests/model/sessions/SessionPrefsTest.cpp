/*
 * Checks how the approval mode and the reasoning effort are chosen, stored and delivered to a
 * host. Resolution falls from the chat's value to the project's, then to the global one, and ends
 * at the host when no level holds a valid value. Applying builds a signature from session, mode
 * and effort, compares it with the one recorded for that session, and sends requests when the two
 * differ. The record is written after the host has accepted, so a refusal leaves none and the next
 * call sends again. The first two tests need no connected host; the others count the requests a
 * connected one received.
 */
#include "model/LiveTestSupport.h"

#include "core/conversation/ConversationStore.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// One row of the table: what is stored at each level and what it resolves to. An empty optional
// means that nothing is stored there, and an expected scope of host goes with an empty raw value.
struct LevelCase
{
    const char *name;
    std::optional<QString> chat, project, global;
    ResolvedPref expected;
};

TEST(SessionPrefs, TheMostSpecificValidLevelWins)
{
    const QString on = QStringLiteral("onRequest"), all = QStringLiteral("allowAll"), deny = QStringLiteral("denyUnmatched");
    const std::vector<LevelCase> cases = {
        { "chat_first", on, all, deny, { on, PrefScope::chat } },
        { "project_next", {}, all, deny, { all, PrefScope::project } },
        { "global_then", {}, {}, deny, { deny, PrefScope::global } },
        { "host_default", {}, {}, {}, { {}, PrefScope::host } },
        { "invalid_chat_ignored", QStringLiteral("sometimes"), all, {}, { all, PrefScope::project } },
        { "invalid_everywhere", QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), { {}, PrefScope::host } },
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, because a row without a global value does not clear the
        // preference; a shared one would carry "denyUnmatched" from the first row into later ones.
        CommandFixture f;
        const ProjectRecord project = f.addAndLoad(QStringLiteral("alpha"));
        // Selection comes first: ensureMainThread works on the selected project, and its result is
        // dereferenced at once.
        wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        const Uuid chat = f.model->ensureMainThread()->id;
        // Stored directly: invalid values can only come from the files.
        f.model->conversationStore()->setThreadApprovalMode(chat, c.chat);
        f.model->conversationStore()->setProjectApprovalMode(project.id.text(), c.project);
        if (c.global)
            f.prefs->setString(QStringLiteral("corvel.approvalMode"), *c.global);
        EXPECT_EQ(f.model->resolvedApprovalModeDetail(chat, project.id), c.expected);
        // This form takes no ids and works from the current selection, so it agrees with the
        // detailed one here because this chat and project are the active ones.
        EXPECT_EQ(f.model->resolvedApprovalMode(), c.expected.raw);
        // The chat's own value is reported without falling back. For "invalid_chat_ignored" the
        // chat holds "sometimes", so this is empty while the resolved mode is the project's
        // "allowAll".
        EXPECT_EQ(f.model->chatApprovalMode(), c.expected.scope == PrefScope::chat ? c.expected.raw : std::nullopt);
    }
}

TEST(SessionPrefs, SettersStoreValidValuesClearInvalidOnesAndCountTheChange)
{
    CommandFixture f;
    // The setter throws directly; running it inside a coroutine turns the throw into a failed
    // task, which failureOf can examine. The model is passed as a parameter because that is kept
    // in the coroutine's frame, while a capture would live in the temporary lambda.
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf([](CorvelModel &m) -> QCoro::Task<void> {
        m.setChatReasoningEffort(QStringLiteral("low"));
        co_return;
    }(*f.model)), [](const ProjectStore::StoreError &e) { return e.payload() == QStringLiteral("none-selected"); }));
    // A setter that throws must not count as a change.
    EXPECT_EQ(f.model->sessionPrefsRevision(), 0);

    const ProjectRecord project = f.addAndLoad(QStringLiteral("alpha"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    f.model->ensureMainThread();
    f.model->setProjectReasoningEffort(QStringLiteral("ultra"));
    f.model->setChatReasoningEffort(QStringLiteral("medium"));
    EXPECT_EQ(f.model->resolvedReasoningEffortDetail(f.model->activeChatID(), project.id),
              (ResolvedPref{ QStringLiteral("medium"), PrefScope::chat }));
    f.model->setChatReasoningEffort(QStringLiteral("enormous"));
    EXPECT_EQ(f.model->resolvedReasoningEffortDetail(f.model->activeChatID(), project.id),
              (ResolvedPref{ QStringLiteral("ultra"), PrefScope::project }))
            << "an invalid value clears the chat's own";
    // Clearing counts like storing: "ultra", "medium" and the rejected "enormous" make three.
    EXPECT_EQ(f.model->sessionPrefsRevision(), 3);

    f.model->setGlobalApprovalMode(QStringLiteral("promptUnmatched"));
    EXPECT_EQ(f.prefs->string(QStringLiteral("corvel.approvalMode")), QStringLiteral("promptUnmatched"));
    f.model->setGlobalApprovalMode(QStringLiteral("bogus"));
    EXPECT_FALSE(f.prefs->contains(QStringLiteral("corvel.approvalMode")));
    // Two more on top of the three: "promptUnmatched" was stored, then "bogus" removed it.
    EXPECT_EQ(f.model->sessionPrefsRevision(), 5);
}

TEST(SessionPrefs, ApplyingSendsOnlyWhatChangedTheSignatureAsAWhole)
{
    LiveFixture f;
    f.connect();
    CorvelModel &m = *f.model;
    const QString s = QStringLiteral("s1");
    // A dash marks a preference nobody chose. The signature is recorded even though there is
    // nothing to send, so a later choice is compared with "s1|-|-".
    wait(m.applySessionPrefs(s, std::nullopt, std::nullopt));
    EXPECT_EQ(m.appliedSessionPrefs().value(s), QStringLiteral("s1|-|-"));
    EXPECT_TRUE(f.requests(QStringLiteral("session/setApprovalMode")).empty());

    wait(m.applySessionPrefs(s, QStringLiteral("onRequest"), std::nullopt));
    wait(m.applySessionPrefs(s, QStringLiteral("onRequest"), std::nullopt));
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 1) << "an equal signature sends nothing";

    // Just the effort differs, but the signatures are compared whole, so "s1|onRequest|-" against
    // "s1|onRequest|high" sends both preferences.
    wait(m.applySessionPrefs(s, QStringLiteral("onRequest"), QStringLiteral("high")));
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 2) << "the approval goes again with the new effort";
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 1);
    EXPECT_EQ(m.appliedSessionPrefs().value(s), QStringLiteral("s1|onRequest|high"));
}

TEST(SessionPrefs, AChoiceTakenBackWhileTheChangeIsSentReachesTheHost)
{
    LiveFixture f;
    f.connect();
    CorvelModel &m = *f.model;
    const QString s = QStringLiteral("s1");
    const QString asking = QStringLiteral("onRequest"), open = QStringLiteral("allowAll");
    wait(m.applySessionPrefs(s, asking, std::nullopt));
    // The person opens the session up, then takes it back before the host
    // has answered the first change.
    auto widening = m.applySessionPrefs(s, open, std::nullopt);
    // The record may still read "s1|onRequest|-" at this point, because the change to "allowAll"
    // is not confirmed. Comparing with the record alone would find nothing to do and leave the
    // host wide open.
    wait(m.applySessionPrefs(s, asking, std::nullopt));
    // Both calls must be over before the log is read, or a late "allowAll" could still follow the
    // last request seen.
    wait(std::move(widening));
    const std::vector<Json> sent = f.requests(QStringLiteral("session/setApprovalMode"));
    ASSERT_FALSE(sent.empty());
    // The last mode received is the one the host keeps, so the order is checked and the number of
    // requests is left open.
    EXPECT_EQ(sent.back().value("mode", std::string()), asking.toStdString());
    EXPECT_EQ(m.appliedSessionPrefs().value(s), QStringLiteral("s1|onRequest|-"));
    // What is recorded is what the host holds: the same choice again sends nothing.
    const int before = f.received(QStringLiteral("session/setApprovalMode"));
    wait(m.applySessionPrefs(s, asking, std::nullopt));
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), before);
}

TEST(SessionPrefs, ARefusedApprovalSkipsTheEffortAndIsRetriedWhole)
{
    LiveFixture f;
    f.scenario(R"({"on": {"session/setApprovalMode": [{"error": {"code": -32000, "message": "mode refused for pw-4321"}}, {}]}})");
    f.connect();
    CorvelModel &m = *f.model;
    const auto secrets = std::make_shared<FakeSavedSecrets>(QList<NamedSecret>{ { QStringLiteral("pw"), QStringLiteral("pw-4321") } });
    m.setSecretRedaction(secrets);
    wait(m.applySessionPrefs(QStringLiteral("s1"), QStringLiteral("allowAll"), QStringLiteral("low")));
    const QString error = m.liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Session preferences refused: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("secret://pw"))) << error.toStdString();
    // The mode is sent before the effort, and its refusal ends the pass. With no signature
    // recorded, the identical call below sends both.
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 0);
    EXPECT_FALSE(m.appliedSessionPrefs().contains(QStringLiteral("s1")));

    wait(m.applySessionPrefs(QStringLiteral("s1"), QStringLiteral("allowAll"), QStringLiteral("low")));
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 2);
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 1);

    // While the saved values cannot be read, there is no telling whether a host message quotes
    // one. Even the harmless "no" is therefore replaced by a fixed sentence.
    secrets->locked = true;
    f.scenario(R"({"on": {"session/setApprovalMode": {"error": {"code": -32000, "message": "no"}}}})");
    m.setAppliedSessionPrefs({});
    // The same host keeps its scenario; a fresh one reads the new one.
    f.model->runtime()->disconnect().waitForFinished();
    f.connect();
    wait(m.applySessionPrefs(QStringLiteral("s2"), QStringLiteral("allowAll"), std::nullopt));
    EXPECT_EQ(m.liveTurnError(), QStringLiteral("Session preferences refused: Host details hidden because saved credentials could not be read."));
}

TEST(SessionPrefs, ApplyingIfLiveNeedsAConnectedHostAndTheChatsSessionOnIt)
{
    LiveFixture f;
    f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = *f.model->activeChatID();
    f.model->setGlobalApprovalMode(QStringLiteral("onRequest"));
    f.connect();
    // The session is noted under the current generation, which then moves on by one. The host is
    // connected and a mode is chosen, yet the chat has no session on this host, so nothing goes
    // out.
    f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
    f.model->setRuntimeGeneration(f.model->runtimeGeneration() + 1); // loaded on an earlier host
    wait(f.model->applySessionPrefsIfLive());
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 0);

    // Noting it again brings the entry to the new generation, which leaves the connection as the
    // one condition not met.
    f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
    f.model->setRuntimeConnected(false);
    wait(f.model->applySessionPrefsIfLive());
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 0);

    // Both conditions hold now. The single request also shows that the two earlier calls recorded
    // nothing as applied; an equal signature would have kept this one silent.
    f.model->setRuntimeConnected(true);
    wait(f.model->applySessionPrefsIfLive());
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 1);
}

} // namespace
