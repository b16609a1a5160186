#include "ConversationFixture.h"

using namespace corvel;
using namespace corvel::test;

using Role = ChatMessage::Role;

namespace {

// The set is chosen for its edge cases. The value of GITHUB_PREFIX is the start of the value of
// GITHUB_TOKEN, so the order of replacement shows in the result. PIN has three characters and is
// expected to match nothing, although 123 occurs in the texts below and even inside the token.
const QList<NamedSecret> kSecrets{
    { QStringLiteral("GITHUB_TOKEN"), QStringLiteral("ghp_abcdef123456") },
    { QStringLiteral("GITHUB_PREFIX"), QStringLiteral("ghp_abc") },
    { QStringLiteral("DB_PASSWORD"), QStringLiteral("hunter2!") },
    { QStringLiteral("PIN"), QStringLiteral("123") },
};

} // namespace

class ConversationSecrets : public ConversationFixture
{
protected:
    // Chats are ordered by their time of update, and the clock stands still unless it is moved, so
    // changes without a tick between them share one moment.
    void tick() { clock.advance(std::chrono::seconds(1)); }

    // Every text the file holds, as one string, to look for values in the clear.
    std::string fileText() const { return readFile(file()).toStdString(); }
};

// A message counts once however many values it holds. For "alpha" the first text has two different
// values and the second has one value three times, which gives 2 messages, not 5.
TEST_F(ConversationSecrets, ScanCountsMessagesPerChatAndSortsByCodePoint)
{
    const ChatThread lower = store->newThread(kProject, QStringLiteral("alpha"));
    const ChatThread upper = store->newThread(kProject, QStringLiteral("Zulu"));
    const ChatThread clean = store->newThread(kProject, QStringLiteral("Clean"));
    store->appendToThread(lower.id, Role::User, QStringLiteral("ghp_abcdef123456 and hunter2! together"));
    store->appendToThread(lower.id, Role::User, QStringLiteral("hunter2! hunter2! hunter2!"));
    store->appendToThread(lower.id, Role::Assistant, QStringLiteral("nothing"));
    // This message counts because of ghp_abc; the 123 in it adds nothing.
    store->appendToThread(upper.id, Role::User, QStringLiteral("the pin is 123, prefix ghp_abc"));
    store->appendToThread(clean.id, Role::User, QStringLiteral("no values"));

    const auto rows = store->scanForSecretValues(kSecrets);
    // The chat without a value gets no row at all. The assertion also stops the test before rows
    // is indexed out of range.
    ASSERT_EQ(rows.size(), 2);
    // By code point Z (U+005A) comes before a (U+0061); an order that ignores case would put
    // "alpha" first.
    EXPECT_EQ(rows[0].title, QStringLiteral("Zulu"));
    EXPECT_EQ(rows[0].found.messages, 1);
    EXPECT_EQ(rows[1].title, QStringLiteral("alpha"));
    EXPECT_EQ(rows[1].threadID, lower.id);
    EXPECT_EQ(rows[1].projectID, kProject);
    EXPECT_EQ(rows[1].found.messages, 2);

    // Asked for on its own, the short value finds nothing, though 123 is stored in two messages of
    // different chats.
    EXPECT_TRUE(store->scanForSecretValues({ { QStringLiteral("PIN"), QStringLiteral("123") } }).isEmpty());
}

TEST_F(ConversationSecrets, RedactionReplacesEveryValueAndMovesTheChatsToTheFront)
{
    const ChatThread hit = store->newThread(kProject, QStringLiteral("hit"));
    tick();
    const ChatThread quiet = store->newThread(kProject, QStringLiteral("quiet"));
    tick();
    store->appendToThread(quiet.id, Role::User, QStringLiteral("nothing secret"));
    tick();
    const ChatMessage m = store->appendToThread(hit.id, Role::User, QStringLiteral("ghp_abcdef123456 / hunter2! / ghp_abcdef123456"));
    // Gives the quiet chat the same time of update as the hit, so the hit is not already the newer
    // one when the redaction runs.
    store->appendToThread(quiet.id, Role::User, QStringLiteral("still nothing"));
    tick();

    Writes steps(*this);
    // With no match the counts are all zero and the file is not written, so a fruitless redaction
    // costs no save.
    EXPECT_EQ(store->redactSecretValues({ { QStringLiteral("PIN"), QStringLiteral("123") } }), StoredSecretCounts{});
    EXPECT_EQ(steps.writes(), 0);

    // Three replacements of two secrets within one message still count as 1, and the whole
    // redaction is one write.
    EXPECT_EQ(store->redactSecretValues(kSecrets), StoredSecretCounts{ .messages = 1 });
    EXPECT_EQ(steps.writes(), 1);
    // The longer value goes first, so its prefix leaves nothing of it behind.
    EXPECT_EQ(store->thread(hit.id)->messages[0].text,
              QStringLiteral("secret://GITHUB_TOKEN / secret://DB_PASSWORD / secret://GITHUB_TOKEN"));
    // The text is changed in place: the message keeps its id, so references to it stay valid.
    EXPECT_EQ(store->thread(hit.id)->messages[0].id, m.id);
    EXPECT_EQ(store->threads(kProject).first().id, hit.id);
    // The redacted chat is stamped with the time of the redaction, one tick after both appends,
    // and this is what puts it first.
    EXPECT_EQ(store->thread(hit.id)->updatedAt, clock.now());
    EXPECT_EQ(store->thread(quiet.id)->messages.size(), 2);
    EXPECT_TRUE(store->scanForSecretValues(kSecrets).isEmpty());
    EXPECT_EQ(fileText().find("hunter2!"), std::string::npos);
}

// Values reach more than message texts: a title made from the first request,
// a draft, the steps and plan the agent reported, the older records kept for
// migration. A redaction that reports success leaves none of them in the clear.
TEST_F(ConversationSecrets, EveryStoredTextIsScannedAndRedacted)
{
    const QString token = QStringLiteral("ghp_abcdef123456");
    // The older record of a project, migrated into its thread at opening.
    const QString legacyID = Uuid::create().text();
    // The old store has to be gone before the file is replaced, so that the next one reads this
    // content at opening.
    store.reset();
    writeFile(file(), QStringLiteral(R"({"schemaVersion":1,"conversations":{"%1":{"id":"%2","projectID":"%1","createdAt":1,)"
                                     R"("messages":[{"id":"%3","role":"user","text":"old %4","createdAt":1}]}}})")
                              .arg(kOtherProject, legacyID, Uuid::create().text(), token)
                              .toUtf8());
    open();

    const ChatMessage first = store->appendToProject(kProject, Role::User, QStringLiteral("use ") + token + QStringLiteral(" now"));
    const Uuid thread = *store->activeThreadID(kProject);
    // The later title checks mean something only if the token really got into the title.
    ASSERT_TRUE(store->thread(thread)->title.contains(token)); // the title came from the request
    // The reply's text is clean. The token sits in its author and, after the next call, in two
    // fields of a step, so the message is found through those alone.
    const ChatMessage reply = store->appendToThread(thread, Role::Assistant, QStringLiteral("ok"), QStringLiteral("by ") + token);
    store->setTurnSteps(thread, reply.id,
                        { { QStringLiteral("export TOKEN=") + token, QStringLiteral("curl -H ") + token,
                            QStringLiteral("succeeded"), 5 } },
                        10);
    store->setReportedPlanSteps({ { QStringLiteral("rotate ") + token, QStringLiteral("pending"),
                                    QStringLiteral("rotating ") + token } },
                                thread);
    const ChatThread draftOnly = store->newThread(kProject, QStringLiteral("draft only"));
    store->setDraft(draftOnly.id, QStringLiteral("paste ") + token);
    // Brings the draft and the other changes to disk. The assertion that follows proves the token
    // is there, without which its later absence would prove nothing.
    store->flush();
    ASSERT_NE(fileText().find(token.toStdString()), std::string::npos);

    auto rows = store->scanForSecretValues(kSecrets);
    // Looked up by title, so these checks do not depend on the order of the rows.
    QMap<QString, StoredSecretCounts> byTitle;
    for (const auto &row : rows)
        byTitle.insert(row.title, row.found);
    EXPECT_EQ(byTitle.value(QStringLiteral("draft only")), StoredSecretCounts{ .drafts = 1 });
    EXPECT_EQ(byTitle.value(QStringLiteral("Main")), StoredSecretCounts{ .messages = 1 }); // the migrated thread
    // Two messages are the request and the reply; the reply's author and step fields add up to
    // one. The plan step likewise counts once, with the token in two of its fields.
    EXPECT_EQ(byTitle.value(store->thread(thread)->title),
              (StoredSecretCounts{ .messages = 2, .titles = 1, .planSteps = 1 }));
    EXPECT_EQ(rows.size(), 3);

    // The user's message, the reply (author and steps), the migrated message
    // and its older copy, which shares its id; the title, the draft and the
    // plan step.
    EXPECT_EQ(store->redactSecretValues(kSecrets),
              (StoredSecretCounts{ .messages = 3, .titles = 1, .drafts = 1, .planSteps = 1 }));
    EXPECT_EQ(fileText().find(token.toStdString()), std::string::npos);
    // The shorter needle also catches a token that was cut short or only partly replaced.
    EXPECT_EQ(fileText().find("ghp_abc"), std::string::npos);
    EXPECT_TRUE(store->scanForSecretValues(kSecrets).isEmpty());

    const ChatThread after = *store->thread(thread);
    EXPECT_EQ(after.messages[0].text, QStringLiteral("use secret://GITHUB_TOKEN now"));
    EXPECT_EQ(after.messages[1].author, QStringLiteral("by secret://GITHUB_TOKEN"));
    EXPECT_EQ(after.messages[1].steps->at(0).detail, QStringLiteral("curl -H secret://GITHUB_TOKEN"));
    EXPECT_EQ(after.reportedPlanSteps->at(0).activeForm, QStringLiteral("rotating secret://GITHUB_TOKEN"));
    EXPECT_FALSE(after.title.contains(token));
    EXPECT_EQ(store->draft(draftOnly.id), QStringLiteral("paste secret://GITHUB_TOKEN"));
    EXPECT_EQ(first.id, after.messages[0].id);

    // The scan above read the store as it stood in memory; after reopening, the same question is
    // put to what was saved.
    reopen();
    EXPECT_TRUE(store->scanForSecretValues(kSecrets).isEmpty());
}

TEST_F(ConversationSecrets, ARedactionWhoseSaveFailsKeepsNothingRedacted)
{
    const ChatThread thread = store->newThread(kProject);
    store->appendToThread(thread.id, Role::User, QStringLiteral("password hunter2!"));
    store->setDraft(thread.id, QStringLiteral("hunter2! again"));
    store->flush();
    // A full copy, so the comparison after the failure covers the time of update as well as the
    // texts.
    const ChatThread before = *store->thread(thread.id);

    breakFolder();
    // The failure reaches the caller as an exception, so nobody can take the returned counts for a
    // redaction that was not saved.
    EXPECT_THROW(store->redactSecretValues(kSecrets), PosixError);
    EXPECT_EQ(*store->thread(thread.id), before);
    EXPECT_EQ(store->draft(thread.id), QStringLiteral("hunter2! again"));
    const auto status = store->saveStatus();
    // The store still reports unsaved changes and the error, although its contents are back to
    // what they were before the call.
    EXPECT_TRUE(status.pendingChanges);
    EXPECT_TRUE(status.errorDescription.has_value());
    // One row, because the message and the draft belong to the same chat; both still hold the
    // value.
    EXPECT_EQ(store->scanForSecretValues(kSecrets).size(), 1);
}
