// "/fetch" and "/search": web pages clipped into the next send, and search
// results, shown and stored only once redacted.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/records/Plural.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Text.h"
#include "core/web/WebFetcher.h"
#include "core/web/WebResearch.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <qcoro/qcorofuture.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <sys/stat.h>

namespace corvel {

namespace {

constexpr double clipLifetimeSeconds = 86400;
constexpr qsizetype clipSlugLength = 40;
// A file name holds at most 255 bytes, and the clip's name adds 17 to the
// slug and its atomic write's temporary name 42 more: forty characters of a
// script with several bytes to each (Devanagari, letters under many accents)
// would not fit.
constexpr qsizetype clipSlugBytes = 160;
constexpr qsizetype receiptCharBudget = 4000;
constexpr int searchResultCount = 5;
const char searchSignUpAddress[] = "https://api-dashboard.search.brave.com/app/keys";

// Picks out the clips among a composer's attachments, so that other attached files are not counted
// or deleted when the clip limit is applied. The paths are compared as cleaned text, and only
// files directly in the folder match.
bool isClipFile(const QString &clipsFolder, const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    return QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(clipsFolder)
        && info.fileName().startsWith(QStringLiteral("clip-"));
}

// The file's modification time; none when it cannot be read.
std::optional<Date> clipModified(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Date::fromUnixSeconds(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
}

// Makes the clip folder owner-only; refuses one that is a link or someone
// else's, since it sits in a temporary area.
bool prepareClipFolder(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0) {
        try {
            files::makeDirectories(QFileInfo(folder).absolutePath());
        } catch (...) {
            return false;
        }
        // EEXIST is let through because something else may have created the folder since the first
        // lstat; the second one reads what is there, and the checks below judge it.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &info) != 0)
            return false;
    }
    // lstat does not follow a link, so a link to a directory fails S_ISDIR here. Ownership is
    // settled before chmod, which does follow links.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // mkdir's mode passes through the umask and an older folder may have other rights, so the bits
    // are compared and corrected.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

QString redactedWith(const QString &text, const SecretRedactionSnapshot &snapshot)
{
    return SecretReference::redacted(text, snapshot.pairs);
}

// Lengths count graphemes. The note comes on top of the budget, and arg fills in only the note, so
// a percent sign in the text is left alone.
QString cutToBudget(const QString &text, qsizetype budget, const QString &note)
{
    if (text::graphemeCount(text) <= budget)
        return text;
    return text::graphemePrefix(text, budget) + note.arg(budget);
}

// "Fetch failed: …" or "Search failed: …", redacted with values read after
// the network call, or withheld when none could be read.
QString webFailureReply(const QString &verb, std::exception_ptr failure,
                        const std::optional<SecretRedactionSnapshot> &snapshot)
{
    if (!snapshot)
        return verb + QStringLiteral(" failed; details are withheld until keyring access is available.");
    return verb + QStringLiteral(" failed: ") + redactedWith(VudavUserMessage::describe(failure), *snapshot);
}

} // namespace

QString CorvelModel::clipsDirectory() const
{
    if (const auto overridden = clipsDirectoryOverrideBox())
        return *overridden;
    QString base;
    try {
        base = PrivateTemp::base();
    } catch (...) {
        // No private base to be had: a path that cannot be created.
        return QString();
    }
    return files::joinPath(base, QStringLiteral("corvel-clips"));
}

// Turns a page name into the readable part of a file name: runs of letters and digits are kept in
// lower case and whatever lies between them becomes one hyphen, so "Qt 6: Docs" gives "qt-6-docs".
// The result is then cut to 40 graphemes and to 160 UTF-8 bytes.
QString CorvelModel::clipSlug(const QString &name)
{
    QStringList pieces;
    QString current;
    for (const QString &g : text::graphemes(text::lower(name))) {
        // The first code point decides for the whole grapheme, so a letter keeps its combining
        // marks.
        const char32_t first = g.toUcs4().value(0);
        const bool keep = u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC)
                || u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (keep) {
            current += g;
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    QString slug = pieces.join(QLatin1Char('-'));
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    slug = text::graphemePrefix(slug, clipSlugLength);
    if (slug.toUtf8().size() > clipSlugBytes) {
        QString fitting;
        for (const QString &g : text::graphemes(slug)) {
            // Stops before a grapheme that would pass the limit, so none is split. Forty graphemes
            // of six bytes make 240; 26 of them, 156 bytes, are kept, since a 27th would make 162.
            if (fitting.toUtf8().size() + g.toUtf8().size() > clipSlugBytes)
                break;
            fitting += g;
        }
        slug = fitting;
    }
    return slug.isEmpty() ? QStringLiteral("page") : slug;
}

// Writes a page into the clip folder and attaches it to the given chat's composer, or to the
// current composer when no chat is given. Expired clips are swept first, then the file is written,
// then attached, and last the oldest clips beyond maxClips are dropped. An outcome without a url
// means nothing was attached; dropped holds the names of the files that went over the limit. The
// text is stored as given, so the caller must redact it first.
CorvelModel::ClipOutcome CorvelModel::clipToComposer(const QString &name, const QString &text, const QString &sourceURL,
                                                     const std::optional<Uuid> &threadID)
{
    ConversationStore &chats = *m_stores.conversationStore;
    if (threadID && !chats.thread(*threadID))
        return {};
    const QString folder = clipsDirectory();
    if (folder.isEmpty() || !prepareClipFolder(folder))
        return {};

    // Clips older than a day go, from the folder and from every composer.
    const Date now = clock().now();
    const QDir dir(folder);
    // QDir::System adds entries such as broken links, which QDir::Files alone would leave out.
    for (const QString &entry : dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (!entry.startsWith(QStringLiteral("clip-")))
            continue;
        const QString path = dir.filePath(entry);
        const auto modified = clipModified(path);
        // A file whose time cannot be read is left alone. An age of exactly 86400 seconds stays,
        // and so does a time in the future, whose age is negative.
        if (!modified || now.secondsSince(*modified) <= clipLifetimeSeconds)
            continue;
        QFile::remove(path);
        const QUrl url = QUrl::fromLocalFile(path);
        modifyComposerAttachmentsByTask([&](TaskAttachments &all) {
            for (auto it = all.begin(); it != all.end(); ++it)
                it->removeAll(url);
        });
        // Only the composer with no chat is left. Going through the
        // composer's own setter would open a new chat in whatever project is
        // on screen, which may not be the one this fetch came from.
        if (UrlList unsent = ephemeralComposerAttachments(); unsent.removeAll(url) > 0)
            setEphemeralComposerAttachments(unsent);
    }

    const QString body = cutToBudget(text, clipCharBudget, QStringLiteral("\n\u2026(clip truncated to %1 chars)"));
    // The random part keeps two clips of one page apart: "Qt 6: Docs" might give
    // clip-qt-6-docs-3F2A9C10.md.
    const QString fileName = QStringLiteral("clip-") + clipSlug(name) + QLatin1Char('-')
        + Uuid::create().text().left(8).toUpper() + QStringLiteral(".md");
    const QString path = dir.filePath(fileName);
    const QString content = QStringLiteral("# ") + name + QStringLiteral("\n\nSource: ") + sourceURL
        + QStringLiteral("\n\n") + body;
    try {
        // The file is written before anything is attached, so a failed write leaves no attachment
        // that points nowhere.
        files::writeAtomically(path, content.toUtf8(), files::AtomicWriteOptions{ 0600u, false });
    } catch (...) {
        return {};
    }
    const QUrl url = QUrl::fromLocalFile(path);

    UrlList list;
    if (threadID) {
        const QString key = threadID->text();
        list = composerAttachmentsByTask().value(key);
        if (!list.contains(url))
            list.append(url);
        modifyComposerAttachmentsByTask([&](TaskAttachments &all) { all.insert(key, list); });
    } else {
        addComposerAttachments({ url });
        list = composerAttachments();
    }

    QList<std::pair<QUrl, Date>> clips;
    // A clip whose time cannot be read gets a date far in the past, so it is among the first to be
    // dropped.
    for (const QUrl &attached : list)
        if (isClipFile(folder, attached))
            clips.append({ attached, clipModified(attached.toLocalFile()).value_or(Date::fromReferenceSeconds(-1e18)) });
    ClipOutcome outcome{ url, {} };
    if (clips.size() <= maxClips)
        return outcome;
    // The clip just written is the newest whatever its file's time says: a
    // clock set back since the others were written gives it an earlier one.
    std::stable_sort(clips.begin(), clips.end(), [&url](const auto &a, const auto &b) {
        // When just one of the two is the new clip, the other sorts before it, which puts the new
        // one last. Equal times fall back to the path, so the order does not depend on the
        // attachment order.
        if ((a.first == url) != (b.first == url))
            return b.first == url;
        if (a.second != b.second)
            return a.second.referenceSeconds() < b.second.referenceSeconds();
        return a.first.toLocalFile() < b.first.toLocalFile();
    });
    // The list is oldest first, and as many go as exceed the limit: with two clips more than
    // maxClips, indexes 0 and 1 are dropped.
    for (qsizetype i = 0; i < clips.size() - maxClips; ++i) {
        const QUrl &old = clips[i].first;
        outcome.dropped.append(QFileInfo(old.toLocalFile()).fileName());
        if (threadID)
            modifyComposerAttachmentsByTask([&](TaskAttachments &all) { all[threadID->text()].removeAll(old); });
        else
            removeComposerAttachment(old);
        QFile::remove(old.toLocalFile());
    }
    return outcome;
}

// Works in four steps: check that secrets can be read, fetch the page, read the secrets again,
// then attach the clip and build the reply. A failed fetch comes back as reply text and is not
// thrown.
QCoro::Task<QString> CorvelModel::runFetchBuiltin(QString arguments, Uuid threadID)
{
    if (arguments.isEmpty())
        co_return QStringLiteral("Usage: /fetch <url> \u2014 e.g. /fetch example.com/docs");
    {
        auto gate = secretRedaction()->redactionSnapshotWithEpoch();
        // The snapshot is only tested here and then discarded. Checking before the request avoids
        // fetching a page that could not be shown.
        if (!co_await gate)
            co_return QStringLiteral("Fetch paused: keyring access is needed to safely show or attach the page. "
                                     "Unlock or approve access, then try again.");
    }
    std::optional<WebPage> page;
    std::exception_ptr failure;
    try {
        QFuture<WebPage> fetching = webFetcher()->fetch(arguments, WebResearch::fetchTotalTimeoutSeconds,
                                                         m_webResearchStop.get_token());
        page = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    // What is shown is redacted with values read after the network call.
    auto reading = secretRedaction()->redactionSnapshotWithEpoch();
    const auto snapshot = co_await reading;
    if (failure)
        co_return webFailureReply(QStringLiteral("Fetch"), failure, snapshot);
    if (!snapshot)
        co_return QStringLiteral("Fetch completed, but its page was not shown or attached because keyring access is "
                                 "unavailable. Retry after unlocking or approving access.");
    // Redaction comes before any cutting. A stored value split by a cut would no longer match, and
    // part of it would remain.
    const QString address = redactedWith(page->url, *snapshot);
    const QString pageText = redactedWith(page->text, *snapshot);
    QString name;
    if (page->title && !page->title->isEmpty()) {
        name = *page->title;
    } else {
        const QUrl parsed(page->url);
        name = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : page->url;
    }
    // The name reaches the file name, the heading and the reply, so it is redacted before
    // clipToComposer sees it.
    name = redactedWith(name, *snapshot);
    // The chat may have been deleted during the awaits above. clipToComposer checks again, but its
    // empty outcome would not tell this case from a failed write.
    if (!m_stores.conversationStore->thread(threadID))
        co_return QStringLiteral("Fetch completed after its original chat was deleted. No clip was attached.");
    const ClipOutcome clip = clipToComposer(name, pageText, address, threadID);
    if (!clip.url)
        co_return QStringLiteral("Fetched ") + address + QStringLiteral(" but could not clip it \u2014 disk write failed.");
    QString reply = QStringLiteral("Clipped \u201C") + name + QStringLiteral("\u201D (")
        + Plural::count(text::graphemeCount(page->text), QStringLiteral("character"))
        + (page->truncated ? QStringLiteral(", page truncated") : QString()) + QStringLiteral(") \u2014 attached to your next send.");
    if (!clip.dropped.isEmpty())
        reply += QStringLiteral(" Dropped the oldest ") + Plural::noun(clip.dropped.size(), QStringLiteral("clip"))
            + QStringLiteral(": ") + clip.dropped.join(QStringLiteral(", ")) + QLatin1Char('.');
    // The reply shows up to 4000 graphemes of the page; the clip itself is cut separately, by
    // clipCharBudget.
    reply += QStringLiteral("\n\n") + cutToBudget(pageText, receiptCharBudget, QStringLiteral("\n\u2026(receipt truncated to %1 chars)"));
    co_return reply;
}

QCoro::Task<QString> CorvelModel::runSearchBuiltin(QString arguments)
{
    if (arguments.isEmpty())
        co_return QStringLiteral("Usage: /search <query> \u2014 e.g. /search qt quick layouts");
    std::optional<SecretRedactionSnapshot> gateSnapshot;
    {
        auto gate = secretRedaction()->redactionSnapshotWithEpoch();
        // Unlike in runFetchBuiltin, this snapshot is kept, because the search key is taken from
        // it.
        gateSnapshot = co_await gate;
    }
    if (!gateSnapshot)
        co_return QStringLiteral("Search paused: keyring access is needed to safely show results. Unlock or approve "
                                 "access, then try again.");
    const QString keyName = QString::fromLatin1(WebResearch::braveKeySecretName);
    std::optional<QString> key;
    // The loop runs to the end, so with several secrets of this name the last one is used.
    for (const NamedSecret &s : gateSnapshot->pairs)
        if (s.name == keyName)
            key = s.value;
    if (!key)
        co_return QStringLiteral("Web search needs an API key: store a Brave Search key as \u201C") + keyName
                + QStringLiteral("\u201D in Settings \u2192 Secrets (") + QString::fromLatin1(searchSignUpAddress)
                + QStringLiteral("), then send again.");
    QList<WebSearchHit> hits;
    std::exception_ptr failure;
    try {
        QFuture<QList<WebSearchHit>> searching =
                webFetcher()->search(arguments, *key, searchResultCount, WebResearch::fetchTotalTimeoutSeconds,
                                     m_webResearchStop.get_token());
        hits = co_await searching;
    } catch (...) {
        failure = std::current_exception();
    }
    auto reading = secretRedaction()->redactionSnapshotWithEpoch();
    // A secret saved while the search ran is covered by this second snapshot.
    const auto snapshot = co_await reading;
    if (failure)
        co_return webFailureReply(QStringLiteral("Search"), failure, snapshot);
    if (!snapshot)
        co_return QStringLiteral("Search completed, but its results were withheld because keyring access is "
                                 "unavailable. Retry after unlocking or approving access.");
    const QString query = redactedWith(arguments, *snapshot);
    if (hits.isEmpty())
        co_return QStringLiteral("No results for \u201C") + query + QStringLiteral("\u201D.");
    QStringList lines{ QStringLiteral("Top results for \u201C") + query + QStringLiteral("\u201D:") };
    for (qsizetype i = 0; i < hits.size(); ++i) {
        // arg applies to the number alone, so a title with %1 in it is not altered. Numbers start
        // at 1.
        lines.append(QStringLiteral("%1. ").arg(i + 1) + redactedWith(hits[i].title, *snapshot) + QStringLiteral("\n   ")
                     + redactedWith(hits[i].url, *snapshot));
        if (!hits[i].description.isEmpty())
            lines.append(QStringLiteral("   ") + redactedWith(hits[i].description, *snapshot));
    }
    lines.append(QString());
    lines.append(QStringLiteral("/fetch a URL to clip it into your next send."));
    co_return lines.join(QLatin1Char('\n'));
}

} // namespace corvel
