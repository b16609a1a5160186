#include "core/util/Log.h"

#include <QtCore/QDateTime>

#include <deque>
#include <mutex>

namespace corvel::Log {

namespace {

struct Entry
{
    Date date;
    QString category;
    QString level;
    QString message;
};

// Bounded so a chatty process cannot grow it without limit.
constexpr size_t kKeptEntries = 4096;

// A pool thread may still log after main has returned and static objects
// are being destroyed, so the kept entries are never destroyed.
struct Ring
{
    std::mutex mutex;
    std::deque<Entry> entries;
    const QString categoryPrefix = QString::fromLatin1(subsystem) + QLatin1Char('.');
};

Ring &ring()
{
    static Ring *const r = new Ring;
    return *r;
}

QtMessageHandler g_previous = nullptr;

QString levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("notice");
    case QtCriticalMsg: return QStringLiteral("error");
    case QtFatalMsg: return QStringLiteral("fault");
    }
    return QStringLiteral("log");
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    Ring &r = ring();
    if (category.startsWith(r.categoryPrefix)) {
        std::lock_guard lock(r.mutex);
        r.entries.push_back({ Date::fromQDateTime(QDateTime::currentDateTimeUtc()),
                              category.mid(r.categoryPrefix.size()), levelWord(type), message });
        if (r.entries.size() > kKeptEntries)
            r.entries.pop_front();
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

// Never destroyed, for the same reason as the ring.
const QLoggingCategory &lifecycle()
{
    static const auto *const c = new QLoggingCategory("dev.corvel.Corvel.lifecycle");
    return *c;
}
const QLoggingCategory &host()
{
    static const auto *const c = new QLoggingCategory("dev.corvel.Corvel.host");
    return *c;
}
const QLoggingCategory &update()
{
    static const auto *const c = new QLoggingCategory("dev.corvel.Corvel.update");
    return *c;
}
const QLoggingCategory &store()
{
    static const auto *const c = new QLoggingCategory("dev.corvel.Corvel.store");
    return *c;
}

QStringList categories()
{
    return { QStringLiteral("lifecycle"), QStringLiteral("host"), QStringLiteral("update"), QStringLiteral("store") };
}

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previous = qInstallMessageHandler(handler); });
}

QStringList recentEntries(Date since, qint64 limit)
{
    QStringList out;
    if (limit < 1)
        return out;
    Ring &r = ring();
    std::lock_guard lock(r.mutex);
    for (const Entry &e : r.entries) {
        if (e.date < since)
            continue;
        out.append(e.date.toQDateTime().toString(Qt::ISODate) + QStringLiteral(" [") + e.category
                   + QStringLiteral("] ") + e.level + QStringLiteral(": ") + e.message);
        if (out.size() > limit)
            out.removeFirst();
    }
    return out;
}

} // namespace corvel::Log
