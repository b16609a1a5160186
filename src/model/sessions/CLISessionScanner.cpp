/*
 * Walks a session folder four levels deep, stats the log in each id folder, sorts the logs newest
 * first and cuts the list to the cap. Only then are names looked up, from the cache passed in when
 * time and size still match, otherwise from the log's tail. The result carries a rebuilt cache
 * meant for the next scan. The display functions turn one session into a label, falling back to
 * its local update time when it has no name.
 */
#include "model/sessions/CLISessionScanner.h"

#include "core/util/Files.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// Every entry, hidden ones included, in the order the file system lists them.
QStringList cliScanEntries(const QString &path, bool *ok)
{
    QDir dir(path);
    *ok = dir.exists() && dir.isReadable();
    if (!*ok)
        return {};
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// What is known of a log before its name is looked up. datePath is the three folder levels joined,
// such as "a/b/c".
struct CLIScanCandidate
{
    QString id;
    QString datePath;
    QString logPath;
    Date mtime;
    qint64 size = 0;
};

} // namespace

std::optional<QString> CLISessionScanner::name(const QString &logPath)
{
    // Only a regular file's tail is read, opened without waiting: the
    // sessions folder is the agent's, and a pipe or device there would hold
    // the scan for good or feed it without end.
    qint64 size = 0;
    const UniqueFd fd = files::openRegularFile(logPath, &size);
    if (!fd)
        return std::nullopt;
    const qint64 length = std::max<qint64>(0, size);
    // A log of 100000 bytes is read from offset 34464. The first line may then be cut short; it no
    // longer parses as a JSON object and is skipped.
    const qint64 start = length >= nameWindowBytes ? length - nameWindowBytes : 0;
    QByteArray bytes(qsizetype(length - start), Qt::Uninitialized);
    // The buffer starts uninitialized, so it is cut to the count readAt returned; a log that
    // shrank after its size was taken leaves no stray bytes.
    bytes.truncate(files::readAt(fd.get(), bytes.data(), bytes.size(), start));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    std::optional<QString> current;
    static const QRegularExpression lineBreaks(QStringLiteral("\\R"));
    for (const QString &line : text.split(lineBreaks)) {
        // A cheap text test that spares parsing the lines that cannot hold a name.
        if (!line.contains(u"new_name"))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (!document.isObject())
            continue;
        const QJsonValue payload = document.object().value(u"payload");
        if (!payload.isObject())
            continue;
        const QJsonValue value = payload.toObject().value(u"new_name");
        // Later lines overwrite earlier ones, so the last name wins. An empty or non-string value
        // leaves the earlier name standing: "alpha" followed by "" gives "alpha".
        if (value.isString() && !value.toString().isEmpty())
            current = value.toString();
    }
    return current;
}

CLISessionScanner::Result CLISessionScanner::scan(const QString &root, int cap, const CLISessionNames &cache)
{
    Result result;
    bool ok = false;
    const QStringList levelA = cliScanEntries(root, &ok);
    if (!ok)
        return result;
    std::vector<CLIScanCandidate> candidates;
    for (const QString &a : levelA) {
        const QStringList levelB = cliScanEntries(root + u'/' + a, &ok);
        // Below the root the ok flag is not consulted: a folder that cannot be read gives an empty
        // list, and the walk goes on with its siblings.
        for (const QString &b : levelB) {
            const QStringList levelC = cliScanEntries(root + u'/' + a + u'/' + b, &ok);
            for (const QString &c : levelC) {
                const QString folder = root + u'/' + a + u'/' + b + u'/' + c;
                const QStringList ids = cliScanEntries(folder, &ok);
                for (const QString &id : ids) {
                    const QString logPath = folder + u'/' + id + QStringLiteral("/session.jsonl");
                    struct stat st;
                    // An id folder without a session.jsonl fails here and is left out.
                    if (::stat(QFile::encodeName(logPath).constData(), &st) != 0)
                        continue;
                    const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
                    candidates.push_back({ id, a + u'/' + b + u'/' + c, logPath, Date::fromUnixSeconds(mtime),
                                           qint64(st.st_size) });
                }
            }
        }
    }
    // Stable, so logs with equal times keep the order in which they were listed.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CLIScanCandidate &x, const CLIScanCandidate &y) { return x.mtime > y.mtime; });
    // A negative cap counts as 0. Cutting before the names are looked up means logs beyond the cap
    // are never opened.
    if (qsizetype(candidates.size()) > std::max(cap, 0))
        candidates.resize(size_t(std::max(cap, 0)));
    for (const CLIScanCandidate &candidate : candidates) {
        std::optional<QString> found;
        const auto cached = cache.constFind(candidate.logPath);
        // A hit is used even when the cached name is nullopt, so an unchanged log without a name
        // is not opened again on each scan.
        if (cached != cache.cend() && cached->mtime == candidate.mtime && cached->size == candidate.size) {
            found = cached->name;
        } else {
            found = name(candidate.logPath);
            ++result.namesRead;
        }
        result.cache.insert(candidate.logPath, CLISessionNameCacheEntry{ candidate.mtime, candidate.size, found });
        result.sessions.append(CLISession{ candidate.id, found, candidate.datePath,
                                           QUrl::fromLocalFile(candidate.logPath), candidate.mtime, candidate.size });
    }
    return result;
}

QString cliSessionDisplayName(const CLISession &session, const QDateTime &now)
{
    if (session.name && !session.name->isEmpty())
        return *session.name;
    const QLocale locale;
    // Both times are taken to local time first, so the days compared below are the user's days.
    const QDateTime updated = session.updatedAt.toQDateTime().toLocalTime();
    const QString time = locale.toString(updated.time(), QLocale::ShortFormat);
    const QDate today = now.toLocalTime().date();
    if (updated.date() == today)
        return QStringLiteral("Today ") + time;
    if (updated.date() == today.addDays(-1))
        return QStringLiteral("Yesterday ") + time;
    // Older days land here, and so does a date after today, as when the clock was set back.
    return locale.toString(updated.date(), QStringLiteral("MMM d")) + u' ' + time;
}

QString cliSessionDisplayName(const CLISession &session)
{
    return cliSessionDisplayName(session, QDateTime::currentDateTime());
}

} // namespace corvel
