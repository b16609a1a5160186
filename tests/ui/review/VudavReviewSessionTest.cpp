/*
 * Checks when a review session is kept, replaced or frozen, and that preview sample models stay
 * apart on disk. A store holds one current session; reconcile() compares it with an identity made
 * of project, snapshot and chat, and either keeps the same object or retires it and puts a fresh
 * one in its place. Tests hold on to the old pointer to see that its values stay and that it
 * refuses new work. Signal spies count notifications, so a needless signal fails a test just as a
 * missing one does.
 */
#include "model/ReviewTestSupport.h"

#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "ui/review/VudavReviewPreview.h"
#include "ui/review/VudavReviewSession.h"

#include <QtCore/QFileInfo>

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

VudavReviewIdentity reviewIdentity(quint64 project, quint64 snapshot, quint64 chat)
{
    // Static, so all calls share the same three ids and two results differ only in the numbers
    // passed: (1, 1, 1) and (2, 1, 1) name the same project with another generation.
    static const Uuid p = Uuid::create(), s = Uuid::create(), c = Uuid::create();
    return { p, project, s, snapshot, c, chat };
}

} // namespace

TEST(ReviewSession, AFreshModelsIdentityIsTheUnboundSessionsSoTheFirstReconcileKeepsIt)
{
    ModelFixture f;
    VudavReviewSessionStore store;
    VudavReviewSession *first = store.session();
    QSignalSpy replaced(&store, &VudavReviewSessionStore::sessionChanged);
    store.reconcile(VudavReviewIdentity::of(*f.model));
    EXPECT_EQ(store.session(), first);
    EXPECT_EQ(replaced.count(), 0);
}

TEST(ReviewSession, AnyDifferenceRetiresTheSessionOnceAndARetiredOneNeverMatchesAgain)
{
    const VudavReviewIdentity base = reviewIdentity(1, 1, 1);
    // Each row differs from the base in exactly one part: the first three change a number and keep
    // the ids, the last three drop an id and keep the numbers.
    const VudavReviewIdentity changes[] = {
        reviewIdentity(2, 1, 1),
        reviewIdentity(1, 2, 1),
        reviewIdentity(1, 1, 2),
        { std::nullopt, 1, base.snapshotID, 1, base.chatID, 1 },
        { base.projectID, 1, std::nullopt, 1, base.chatID, 1 },
        { base.projectID, 1, base.snapshotID, 1, std::nullopt, 1 },
    };
    for (const VudavReviewIdentity &next : changes) {
        VudavReviewSessionStore store;
        store.reconcile(base);
        // Read again after the replacement below, so a retired session has to outlive its place as
        // the store's current one.
        VudavReviewSession *old = store.session();
        old->setChangeNote(u"typed for the old review"_qs);
        old->setApprovalWorking(true);
        QSignalSpy replaced(&store, &VudavReviewSessionStore::sessionChanged);
        QSignalSpy retired(old, &VudavReviewSession::isActiveChanged);

        store.reconcile(next);
        store.reconcile(next);
        EXPECT_EQ(replaced.count(), 1) << "the same new identity replaces the session once";
        EXPECT_EQ(retired.count(), 1);
        EXPECT_FALSE(old->isActive());
        EXPECT_FALSE(old->matches(base)) << "retired sessions match nothing, not even their own identity";
        EXPECT_EQ(old->changeNote(), u"typed for the old review"_qs) << "a retired session keeps its last values";
        EXPECT_TRUE(store.session()->matches(next));
        EXPECT_EQ(store.session()->changeNote(), QString());
        EXPECT_FALSE(store.session()->approvalWorking());
    }
}

TEST(ReviewSession, TheFirstChatBindsOnceAndOnlyWhileActive)
{
    VudavReviewIdentity noChat = reviewIdentity(1, 1, 0);
    noChat.chatID.reset();
    VudavReviewSessionStore store;
    store.reconcile(noChat);
    VudavReviewSession *s = store.session();
    const Uuid chat = Uuid::create();
    QSignalSpy chatChanges(s, &VudavReviewSession::chatChanged);

    EXPECT_TRUE(s->bindFirstChat(chat, 4));
    EXPECT_EQ(s->chatID(), chat);
    EXPECT_EQ(s->chatGeneration(), 4u);
    EXPECT_FALSE(s->bindFirstChat(chat, 5)) << "even the same chat binds only once";
    EXPECT_EQ(s->chatGeneration(), 4u);
    EXPECT_EQ(chatChanges.count(), 1);

    // The model's identity with that chat now keeps the session.
    VudavReviewIdentity withChat = noChat;
    withChat.chatID = chat;
    // The number bound above. With 5 here the identity would differ from the session's, and
    // reconcile() would replace it.
    withChat.chatGeneration = 4;
    store.reconcile(withChat);
    EXPECT_EQ(store.session(), s);

    store.reconcile(reviewIdentity(9, 9, 9));
    // The store's session has bound its chat already and would refuse for that reason alone. This
    // one never had a chat, so only its retirement can explain the refusal.
    VudavReviewSession retiredWithoutChat;
    retiredWithoutChat.retire();
    EXPECT_FALSE(retiredWithoutChat.bindFirstChat(chat, 1));
}

TEST(ReviewSession, OneSendAtATimeAndNoneOnARetiredSession)
{
    VudavReviewSession s;
    // beginRequest() takes the slot itself: the second call fails with no state set in between.
    // Both outcomes, sent and failed, free it again, so a failed send can be retried.
    EXPECT_TRUE(s.beginRequest());
    EXPECT_FALSE(s.beginRequest()) << "a second tap while sending";
    s.setRequestState({ VudavSendState::Kind::sent, {} });
    EXPECT_TRUE(s.beginRequest());
    s.setRequestState(VudavSendState::failed(u"Couldn't send: no."_qs));
    EXPECT_TRUE(s.beginRequest());
    s.setRequestState({});
    s.retire();
    EXPECT_FALSE(s.beginRequest());
    EXPECT_EQ(s.requestState(), VudavSendState{});
}

TEST(ReviewSession, FieldsNotifyOnlyOnARealChange)
{
    VudavReviewSession s;
    QSignalSpy working(&s, &VudavReviewSession::approvalWorkingChanged);
    QSignalSpy note(&s, &VudavReviewSession::changeNoteChanged);
    QSignalSpy request(&s, &VudavReviewSession::requestStateChanged);
    QSignalSpy scan(&s, &VudavReviewSession::partialScanChanged);
    QSignalSpy ack(&s, &VudavReviewSession::acknowledgedChanged);
    const Uuid id = Uuid::create();

    // Both calls pass what a new session already holds, so neither notifies; the single note
    // change counted below is the first "a".
    s.setApprovalWorking(false);
    s.setChangeNote(QString());
    s.setChangeNote(u"a"_qs);
    s.setChangeNote(u"a"_qs);
    s.setRequestState(VudavSendState::failed(u"one"_qs));
    s.setRequestState(VudavSendState::failed(u"one"_qs));
    s.setRequestState(VudavSendState::failed(u"two"_qs));
    // From none to a, b is one change, the repeat is none, and b, a is the second. The same
    // reversal leaves the acknowledgement equal.
    s.setPartialScan(VudavPartialScan{ id, { u"a"_qs, u"b"_qs } });
    s.setPartialScan(VudavPartialScan{ id, { u"a"_qs, u"b"_qs } });
    s.setPartialScan(VudavPartialScan{ id, { u"b"_qs, u"a"_qs } });
    s.setAcknowledged(VudavAcknowledgement{ id, { u"a"_qs, u"b"_qs } });
    s.setAcknowledged(VudavAcknowledgement{ id, { u"b"_qs, u"a"_qs } });

    EXPECT_EQ(working.count(), 0);
    EXPECT_EQ(note.count(), 1);
    EXPECT_EQ(request.count(), 2) << "a failure with another message is a change";
    EXPECT_EQ(scan.count(), 2) << "a scan's order counts";
    EXPECT_EQ(ack.count(), 1) << "an acknowledgement is a set";
}

TEST(ReviewPreview, EachSampleModelHasAPrivateFolderOfItsOwn)
{
    const auto first = VudavReviewPreview::makeModel();
    const auto second = VudavReviewPreview::makeModel();
    ASSERT_TRUE(first->storeDirectory() && second->storeDirectory());
    EXPECT_NE(*first->storeDirectory(), *second->storeDirectory());
    const QFileInfo folder(*first->storeDirectory());
    EXPECT_TRUE(folder.absoluteFilePath().startsWith(PrivateTemp::base()));
    // The mask covers reading by the group and all three rights of others; an empty result means
    // none of them is granted.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    ASSERT_TRUE(first->currentSnapshot());
    EXPECT_EQ(first->currentSnapshot()->files.size(), 3);
    EXPECT_EQ(first->loadedDiff().text, VudavReviewPreview::diffText);
    for (const auto &m : { first.get(), second.get() })
        files::removeAll(*m->storeDirectory());
}
