/*
 * Exercises the model's slash-command web fetch and the page clips it attaches to a chat, along
 * with the review of stored secrets in chat history and the injection of repository conventions
 * into turns. Each model test builds its own ConversationFixture, drives the model through it,
 * then checks the reply text, the composer attachments or the files on disk. Clip age is simulated
 * by rewriting modification times after a clip is written, so the order of write, restamp and next
 * clip matters. Fetch tests run without outside servers: one holds the name lookup at a door,
 * another listens on loopback.
 */
#include "model/ConversationTestSupport.h"

#include "core/util/PrivateTemp.h"
#include "core/web/WebFetcher.h"
#include "support/HeldDoor.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Sets a file's modification time to when seconds after the Unix epoch.
void setClipModified(const QString &path, double when)
{
    // utime takes whole seconds, so a fraction in when is cut off; callers that need an order
    // between files space them a full second apart. Access and modification time get the same
    // value.
    const struct utimbuf times{ time_t(when), time_t(when) };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Reads the permission bits with lstat, which does not follow a symbolic link. A link standing in
// for the folder would thus report its own mode, not that of its target.
unsigned clipModeOf(const QString &path)
{
    struct stat info{};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(PageClips, SlugsKeepLettersAndDigits)
{
    // Each run of characters that are neither letters nor digits becomes one hyphen, so the space,
    // dash and space in the third name give a single one. Accented letters stay. A name with
    // nothing left falls back to "page", and sixty letters are cut to forty.
    const std::pair<QString, QString> cases[] = {
        { u"Example Domain"_qs, u"example-domain"_qs },
        { u"Release Notes 2.1"_qs, u"release-notes-2-1"_qs },
        { u"Caf\u00E9 \u2014 Men\u00FC"_qs, u"caf\u00E9-men\u00FC"_qs },
        { u"!!!"_qs, u"page"_qs },
        { u"a.b.c"_qs, u"a-b-c"_qs },
        { QString(60, QLatin1Char('x')), QString(40, QLatin1Char('x')) },
    };
    for (const auto &[name, slug] : cases)
        EXPECT_EQ(CorvelModel::clipSlug(name), slug) << name.toStdString();
}

TEST(PageClips, APageNamedInAScriptOfManyBytesACharacterStillGetsItsClip)
{
    // Forty characters of Devanagari, or of letters with several accents,
    // are well over the bytes a file name may hold.
    ConversationFixture f;
    // Clips are filed under a chat's id, so the chat has to exist before the first clip is made.
    const Uuid chat = f.model->ensureActiveChatForSend();
    // Each round adds one letter and four combining accents: five UTF-16 units but 1 + 4 * 2 = 9
    // bytes in UTF-8. Forty rounds make 360 bytes, more than the 255 that common Linux file
    // systems allow in a name.
    QString accented;
    for (int i = 0; i < 40; ++i)
        accented += u"a\u0301\u0302\u0303\u0304"_qs;
    const QString names[] = {
        u"\u0939\u093F\u0928\u094D\u0926\u0940 \u0935\u093F\u0915\u093F\u092A\u0940\u0921\u093F\u092F\u093E: "
        u"\u092E\u0941\u0915\u094D\u0924 \u091C\u094D\u091E\u093E\u0928\u0915\u094B\u0936 \u091C\u093F\u0938\u0947 "
        u"\u0915\u094B\u0908 \u092D\u0940 \u0938\u092E\u094D\u092A\u093E\u0926\u093F\u0924 \u0915\u0930 "
        u"\u0938\u0915\u0924\u093E \u0939\u0948"_qs,
        accented,
    };
    for (const QString &name : names) {
        const QString slug = CorvelModel::clipSlug(name);
        // Only the first three units are compared, since a later space or colon in the name turns
        // into a hyphen in the slug and would no longer match.
        EXPECT_TRUE(name.startsWith(slug.left(3))) << slug.toStdString();
        const auto clip = f.model->clipToComposer(name, u"text"_qs, u"https://hi.test/"_qs, chat);
        ASSERT_TRUE(clip.url) << name.toStdString();
        // The file name must hold the slug whole, so any shortening for the byte limit has to
        // happen inside clipSlug and not when the file is named.
        EXPECT_TRUE(QFileInfo(clip.url->toLocalFile()).fileName().contains(slug));
    }
}

TEST(PageClips, AChatKeepsItsThreeNewestClipsAndOtherAttachments)
{
    ConversationFixture f;
    const Uuid chat = f.model->ensureActiveChatForSend();
    const ChatThread other = f.chats().newThread(f.key());
    const QUrl mine = QUrl::fromLocalFile(f.data->file(u"notes.txt"_qs));
    // Attachments are keyed by the text form of the chat id. The user's own file is put there
    // first, to show that the limit on clips does not count or remove it.
    f.model->modifyComposerAttachmentsByTask([&](TaskAttachments &all) { all.insert(chat.text(), { mine }); });
    f.model->clipToComposer(u"Elsewhere"_qs, u"x"_qs, u"https://e.test/"_qs, other.id);

    QStringList made;
    // The three clips are stamped 100, 99 and 98 seconds before the fixture's present. They have a
    // definite order, even if written within the same second, and are far too young for the
    // day-old sweep.
    const double base = f.clock.now().unixSeconds() - 100;
    for (int i = 0; i < 3; ++i) {
        const auto clip = f.model->clipToComposer(u"Release Notes %1"_qs.arg(i), u"text"_qs, u"https://r.test/"_qs, chat);
        ASSERT_TRUE(clip.url);
        // Three clips are within the limit, so nothing may be dropped until the fourth arrives.
        EXPECT_TRUE(clip.dropped.isEmpty());
        setClipModified(clip.url->toLocalFile(), base + i);
        made.append(QFileInfo(clip.url->toLocalFile()).fileName());
    }
    const auto fourth = f.model->clipToComposer(u"Newest"_qs, u"text"_qs, u"https://r.test/"_qs, chat);
    ASSERT_TRUE(fourth.url);
    EXPECT_EQ(fourth.dropped, QStringList{ made.first() });
    const UrlList list = f.model->composerAttachmentsByTask().value(chat.text());
    // Three clips are left of the four, plus notes.txt.
    EXPECT_EQ(list.size(), 4);
    EXPECT_TRUE(list.contains(mine));
    EXPECT_FALSE(QFileInfo::exists(f.data->file(u"clips/"_qs + made.first())));
    // The clip in the other chat survives, as the limit of three applies to each chat separately.
    EXPECT_EQ(f.model->composerAttachmentsByTask().value(other.id.text()).size(), 1);

    QFile file(fourth.url->toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), u"# Newest\n\nSource: https://r.test/\n\ntext"_qs);
    EXPECT_EQ(clipModeOf(fourth.url->toLocalFile()), 0600u);
    EXPECT_EQ(clipModeOf(f.data->file(u"clips"_qs)), 0700u);
}

// The clock was set back an hour after three clips were written: the fourth
// is written with an earlier time than theirs, yet it is the one just
// fetched, and one of the three goes instead.
TEST(PageClips, AClipFetchedAfterTheClockWentBackIsNotTheOneDropped)
{
    ConversationFixture f;
    const Uuid chat = f.model->ensureActiveChatForSend();
    QStringList made;
    // Taken from the system clock, because a newly written file normally gets its modification
    // time from there. The three stamps lie an hour ahead, so by time alone the fourth clip would
    // look the oldest.
    const double ahead = double(QDateTime::currentSecsSinceEpoch()) + 3600;
    for (int i = 0; i < 3; ++i) {
        const auto clip = f.model->clipToComposer(u"Before %1"_qs.arg(i), u"text"_qs, u"https://b.test/"_qs, chat);
        ASSERT_TRUE(clip.url);
        setClipModified(clip.url->toLocalFile(), ahead + i);
        made.append(QFileInfo(clip.url->toLocalFile()).fileName());
    }
    const auto fourth = f.model->clipToComposer(u"After"_qs, u"text"_qs, u"https://a.test/"_qs, chat);
    ASSERT_TRUE(fourth.url);
    // Among the three earlier clips the first has the smallest stamp, ahead + 0, so it is the one
    // to go.
    EXPECT_EQ(fourth.dropped, QStringList{ made.first() });
    EXPECT_TRUE(QFileInfo::exists(fourth.url->toLocalFile()));
    const UrlList list = f.model->composerAttachmentsByTask().value(chat.text());
    EXPECT_TRUE(list.contains(*fourth.url));
    EXPECT_EQ(list.size(), 3);
}

TEST(PageClips, DayOldClipsAreSweptFromEveryComposer)
{
    ConversationFixture f;
    const Uuid chat = f.model->ensureActiveChatForSend();
    const ChatThread other = f.chats().newThread(f.key());
    const auto old = f.model->clipToComposer(u"Old"_qs, u"x"_qs, u"https://o.test/"_qs, other.id);
    ASSERT_TRUE(old.url);
    // 86401 seconds is one day and one second, just past the age limit as measured by the model's
    // own clock.
    setClipModified(old.url->toLocalFile(), f.clock.now().unixSeconds() - 86401);
    // Making a clip is what sets off the sweep. It is made in a different chat here, so the old
    // one can only go if the sweep covers other composers too.
    f.model->clipToComposer(u"New"_qs, u"y"_qs, u"https://n.test/"_qs, chat);
    EXPECT_FALSE(QFileInfo::exists(old.url->toLocalFile()));
    EXPECT_TRUE(f.model->composerAttachmentsByTask().value(other.id.text()).isEmpty());
}

// A clip fetched in one project, while the user looks at another that has
// no chat yet, leaves that other project as it was.
TEST(PageClips, ASweepWhileAnotherProjectIsOpenMakesNoChatThere)
{
    ConversationFixture f;
    const Uuid chat = f.model->ensureActiveChatForSend();
    const auto old = f.model->clipToComposer(u"Old"_qs, u"x"_qs, u"https://o.test/"_qs, chat);
    ASSERT_TRUE(old.url);
    setClipModified(old.url->toLocalFile(), f.clock.now().unixSeconds() - 86401);

    const ProjectRecord beta = f.addOutsideRepository(u"beta"_qs);
    // Selecting the project and refreshing leaves no active chat. The two assertions below pin
    // that state, without which the later checks would prove nothing.
    f.model->setSelectedID(beta.id);
    f.model->refreshChat();
    ASSERT_FALSE(f.model->activeChatID());
    ASSERT_TRUE(f.chats().threads(beta.id.text()).isEmpty());
    const QUrl mine = QUrl::fromLocalFile(f.data->file(u"notes.txt"_qs));
    // With no chat, attachments are held in the ephemeral composer list. The expired clip is
    // placed there as well, so the sweep must remove it from this list and keep the user's file
    // beside it.
    f.model->setEphemeralComposerAttachments({ *old.url, mine });

    ASSERT_TRUE(f.model->clipToComposer(u"New"_qs, u"y"_qs, u"https://n.test/"_qs, chat).url);
    EXPECT_FALSE(QFileInfo::exists(old.url->toLocalFile()));
    EXPECT_FALSE(f.model->composerAttachmentsByTask().value(chat.text()).contains(*old.url));
    EXPECT_TRUE(f.chats().threads(beta.id.text()).isEmpty());
    EXPECT_FALSE(f.model->activeChatID());
    EXPECT_EQ(f.model->composerAttachments(), UrlList{ mine });
}

TEST(PageClips, LongTextIsCutAndADeletedChatGetsNoClip)
{
    ConversationFixture f;
    const Uuid chat = f.model->ensureActiveChatForSend();
    // 4000 characters is the longest text kept whole; one more, as in the second clip, loses its
    // last character and gains the notice.
    const auto whole = f.model->clipToComposer(u"Whole"_qs, QString(4000, QLatin1Char('w')), u"u"_qs, chat);
    QFile wholeFile(whole.url->toLocalFile());
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(wholeFile.readAll().endsWith(QByteArray(4000, 'w')));
    const auto cut = f.model->clipToComposer(u"Cut"_qs, QString(4001, QLatin1Char('c')), u"u"_qs, chat);
    QFile cutFile(cut.url->toLocalFile());
    ASSERT_TRUE(cutFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(cutFile.readAll()).endsWith(QString(4000, QLatin1Char('c')) + u"\n\u2026(clip truncated to 4000 chars)"_qs));

    // The id stays a valid value after its chat is removed, and a clip for it must come back
    // without a url.
    f.chats().removeThread(chat);
    EXPECT_FALSE(f.model->clipToComposer(u"Gone"_qs, u"x"_qs, u"u"_qs, chat).url);
}

// The shared temporary area is not where clips go: the folder is private to
// this user and a planted link in its place is refused.
TEST(PageClips, TheClipFolderIsPrivateAndNeverALink)
{
    ConversationFixture f;
    TempDir parent;
    // This is a static setting shared by the whole process, not part of the fixture, so it is set
    // again at the end to keep later tests away from this temporary directory.
    PrivateTemp::setParentForTesting(parent.path());
    // Without the override the model works out its own folder, which is the path under test.
    f.model->setClipsDirectoryOverrideBox(std::nullopt);
    const QString folder = f.model->clipsDirectory();
    EXPECT_TRUE(folder.startsWith(PrivateTemp::base()));
    const Uuid chat = f.model->ensureActiveChatForSend();
    ASSERT_TRUE(f.model->clipToComposer(u"One"_qs, u"x"_qs, u"u"_qs, chat).url);
    EXPECT_EQ(clipModeOf(folder), 0700u);

    // The real folder has to go first, since symlink fails when the name is already taken.
    files::removeAll(folder);
    TempDir elsewhere;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder).constData()), 0);
    EXPECT_FALSE(f.model->clipToComposer(u"Two"_qs, u"x"_qs, u"u"_qs, chat).url);
    // An empty target shows that nothing was written through the link before the refusal.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    PrivateTemp::setParentForTesting(QString());
}

// The fetcher refuses this computer's own addresses before it connects, and
// the reply says so.
namespace {

// The text is taken by value so that it lives in the coroutine's frame across the suspension; a
// reference to the caller's temporary would dangle. The model is a plain pointer and must outlast
// the send.
QCoro::Task<void> sendSlash(CorvelModel *model, QString text)
{
    ChatSendOptions options;
    options.parseSlash = true;
    co_await model->sendChat(std::move(text), std::move(options));
}

} // namespace

// Closing the model while a fetch still waits on its server ends the fetch
// there: the close neither waits out its deadline nor leaves it to resume
// into a model that is gone, and the chat keeps the command with its outcome.
TEST(WebCommands, AFetchStillWaitingEndsWhenTheModelCloses)
{
    ConversationFixture f;
    // The name lookup does not come back until the test lets it: a page
    // whose server never answers, without a network of its own.
    auto held = std::make_shared<HeldDoor>(true);
    // The lambda holds its own share of the door, so a lookup still blocked in gate() keeps it
    // alive whatever the test body does.
    f.model->setWebFetcher(std::make_shared<WebFetcher>(NetworkDestinationPolicy([held](const QString &) {
        held->gate();
        return QStringList();
    })));
    f.model->startViewWork(sendSlash(f.model.get(), u"/fetch slow.test/page"_qs));
    // Waiting for the lookup to reach the door makes sure the close meets a fetch in progress, not
    // one yet to start.
    ASSERT_TRUE(spinEventsUntil([&] { return held->arrived() > 0; })) << "the fetch never began";
    const Uuid thread = *f.model->activeChatID();

    QElapsedTimer closing;
    closing.start();
    // The id and the store are both taken before the model goes, because the messages are read
    // after it is released.
    const std::shared_ptr<ConversationStore> store = f.model->conversationStore();
    // The door is still shut here, so the close must end the fetch without the lookup's answer.
    // Releasing the door first would let the fetch finish by itself.
    f.releaseModel();
    const qint64 closed = closing.elapsed();
    held->release();

    QStringList texts;
    for (const ChatMessage &message : store->thread(thread).value_or(ChatThread{}).messages)
        texts << message.text.toString();
    EXPECT_EQ(texts, (QStringList{ u"/fetch slow.test/page"_qs, u"Fetch failed: The operation was cancelled."_qs }))
        << "closed after " << closed << " ms";
}

TEST(WebCommands, AFetchOfALocalAddressIsRefusedBeforeConnecting)
{
    ConversationFixture f;
    // Non-blocking, so that accept further down returns at once with an error when nobody has
    // connected, instead of hanging the test.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port is left at zero, which lets the kernel pick a free one; getsockname then reads it
    // back for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const QString reply = f.slash(u"/fetch http://127.0.0.1:%1/page"_qs.arg(ntohs(address.sin_port)));
    EXPECT_EQ(reply, u"Fetch failed: Refused private or local network destination 127.0.0.1 \u2014 web fetch only reaches public hosts."_qs);
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the fetcher connected";
    ::close(listener);
    // A refused fetch leaves no clip behind in any composer.
    EXPECT_TRUE(f.model->composerAttachmentsByTask().isEmpty());
}

TEST(WebCommands, FailureDetailsAreRedactedOrWithheld)
{
    ConversationFixture f;
    // The stored value is the host in the URL below, and the expected reply names the scheme
    // without it.
    f.secrets->pairs = { { u"host-name"_qs, u"internal.corp"_qs } };
    EXPECT_EQ(f.slash(u"/fetch ftp://internal.corp/x"_qs),
              u"Fetch failed: Refused URL scheme \u201Cftp\u201D (http/https only)."_qs);
    // Locked after the gate: nothing of the failure is shown.
    f.secrets->reads = 0;
    // The read count is reset just before, so this allows a single read and then locks the
    // keyring. The failure text can then not be checked against stored values, and a fixed
    // sentence replaces it.
    f.secrets->lockAfterReads = 1;
    EXPECT_EQ(f.slash(u"/fetch ftp://x.test/"_qs), u"Fetch failed; details are withheld until keyring access is available."_qs);
}

TEST(HistorySecretReview, ScanCountsChatsAndRedactionRewritesThem)
{
    ConversationFixture f;
    const Uuid chat = f.model->ensureActiveChatForSend();
    f.chats().appendToThread(chat, ChatMessage::Role::Assistant, u"token tok-123456 and pass-abcdef"_qs);
    f.chats().appendToThread(chat, ChatMessage::Role::Assistant, u"tok-123456 again"_qs);
    f.chats().appendToThread(chat, ChatMessage::Role::User, u"nothing here, abc"_qs);
    // The three-letter value does occur in the user's message, yet the scan below counts only two
    // messages, so a value this short is not searched for.
    f.secrets->pairs = { { u"token"_qs, u"tok-123456"_qs }, { u"pass"_qs, u"pass-abcdef"_qs }, { u"short"_qs, u"abc"_qs } };

    wait(f.model->scanHistoryForSecretsSafely());
    // One chat and two messages: the first message holds two stored values but counts once.
    EXPECT_EQ(f.model->historyExposure(), (HistoryExposure{ 1, { .messages = 2 } }));
    EXPECT_FALSE(f.model->historyScanNotice());

    wait(f.model->redactHistorySecretsSafely());
    EXPECT_EQ(f.model->historyScanNotice(), std::optional<QString>(u"Redacted 2 messages to secret://refs."_qs));
    EXPECT_FALSE(f.model->historyExposure());
    // Only the stored value is replaced, by a reference made of its name; the plain word "token"
    // before it stays.
    EXPECT_EQ(f.model->chatMessages().first().text, u"token secret://token and secret://pass"_qs);

    // A second pass finds nothing, as the references left by the first do not themselves match a
    // stored value.
    wait(f.model->redactHistorySecretsSafely());
    EXPECT_EQ(f.model->historyScanNotice(), std::optional<QString>(u"No stored values found."_qs));
}

TEST(HistorySecretReview, ALockedKeyringLeavesHistoryAlone)
{
    ConversationFixture f;
    // Set by hand, so the checks can tell a count that was kept from one newly scanned.
    f.model->setHistoryExposure(HistoryExposure{ 3, { .messages = 4 } });
    f.secrets->locked = true;
    wait(f.model->redactHistorySecretsSafely());
    EXPECT_EQ(f.model->historyExposure(), (HistoryExposure{ 3, { .messages = 4 } }));
    EXPECT_EQ(f.model->historyScanNotice(),
              std::optional<QString>(u"Could not read saved credentials. Unlock the keyring and try again; history was not changed."_qs));
    // A failed redaction keeps the earlier count, but a failed scan clears it, because no result
    // stands behind it any more.
    wait(f.model->scanHistoryForSecretsSafely());
    EXPECT_FALSE(f.model->historyExposure());
    EXPECT_EQ(f.model->historyScanNotice(),
              std::optional<QString>(u"Could not read saved credentials. Unlock the keyring and scan again."_qs));
}

TEST(RepoConventions, TheBlockNeedsBothSettingsAndAProject)
{
    ConversationFixture f;
    writeFile(f.project.canonicalRoot + u"/AGENTS.md"_qs, "be brief");
    // The file exists and the conventions setting is at its default, so only the missing workspace
    // trust keeps the block empty.
    EXPECT_EQ(wait(f.model->conventionsInjectionBlock()), QString());
    f.model->setServeTrustWorkspace(true);
    EXPECT_EQ(wait(f.model->conventionsInjectionBlock()),
              u"[Corvel repo conventions \u2014 standing project instructions. Follow these unless the current turn "
              "overrides them.]\n## AGENTS.md\nbe brief"_qs);
    EXPECT_EQ(wait(f.model->activeConventions()).size(), 1);
    f.model->setRepoConventionsEnabled(false);
    EXPECT_EQ(wait(f.model->conventionsInjectionBlock()), QString());
    f.model->setRepoConventionsEnabled(true);
    // Both settings are on again at this point, which leaves the missing project as the sole
    // reason for the empty results.
    f.model->setSelectedID(std::nullopt);
    EXPECT_TRUE(wait(f.model->activeConventions()).isEmpty());
    EXPECT_EQ(wait(f.model->conventionsInjectionBlock()), QString());
}

// A fresh installation has the trusted-workspace setting off, so a new turn
// carries no conventions although their own setting defaults to on.
TEST(RepoConventions, ANewTurnCarriesThemOnlyInATrustedWorkspace)
{
    ConversationFixture f;
    writeFile(f.project.canonicalRoot + u"/CORVEL.md"_qs, "use tabs");
    // The captured flag already combines both settings. The context is a snapshot, so it is
    // captured anew after trust is granted; reusing the earlier one would still leave the
    // conventions out.
    EXPECT_FALSE(f.model->captureLiveTurnContext(false).repoConventionsEnabled);
    EXPECT_FALSE(wait(f.model->composeTurn(u"hi"_qs, f.model->captureLiveTurnContext(false))).wire.contains(u"use tabs"_qs));
    f.model->setServeTrustWorkspace(true);
    EXPECT_TRUE(wait(f.model->composeTurn(u"hi"_qs, f.model->captureLiveTurnContext(false))).wire.contains(u"## CORVEL.md\nuse tabs"_qs));
}
