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

std::mutex g_mutex;
std::deque<Entry> g_entries;
QtMessageHandler g_previous = nullptr;

const QString &categoryPrefix()
{
    static const QString prefix = QString::fromLatin1(subsystem) + QLatin1Char('.');
    return prefix;
}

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
    if (category.startsWith(categoryPrefix())) {
        std::lock_guard lock(g_mutex);
        g_entries.push_back({ Date::fromQDateTime(QDateTime::currentDateTimeUtc()),
                              category.mid(categoryPrefix().size()), levelWord(type), message });
        if (g_entries.size() > kKeptEntries)
            g_entries.pop_front();
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

const QLoggingCategory &lifecycle()
{
    static const QLoggingCategory c("dev.corvel.Corvel.lifecycle");
    return c;
}
const QLoggingCategory &host()
{
    static const QLoggingCategory c("dev.corvel.Corvel.host");
    return c;
}
const QLoggingCategory &update()
{
    static const QLoggingCategory c("dev.corvel.Corvel.update");
    return c;
}
const QLoggingCategory &store()
{
    static const QLoggingCategory c("dev.corvel.Corvel.store");
    return c;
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
    std::lock_guard lock(g_mutex);
    for (const Entry &e : g_entries) {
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
