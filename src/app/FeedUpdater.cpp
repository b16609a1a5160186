#include "app/FeedUpdater.h"

#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Errors.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <utility>

namespace corvel {

namespace {

constexpr const char kAutomaticChecks[] = "corvel.updates.automaticChecks";
constexpr const char kAutomaticDownloads[] = "corvel.updates.automaticDownloads";
constexpr const char kLastCheckDate[] = "corvel.updates.lastCheckDate";
constexpr double kCheckIntervalSeconds = 24 * 60 * 60;
constexpr double kCheckStepSeconds = 60 * 60;
// A feed is a few bytes; anything much larger is not one.
constexpr qint64 kFeedLimit = 64 * 1024;
// The whole check, however slowly its answer trickles in: a check under way
// holds back every other one, the user's included.
constexpr double kCheckDeadlineSeconds = 60;

QList<int> parts(const QString &version)
{
    QList<int> out;
    for (const QString &p : version.split(QLatin1Char('.'))) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok)
            return {};
        out.append(n);
    }
    return out;
}

} // namespace

FeedUpdater::FeedUpdater(QUrl feed, QString currentVersion, PreferenceStore &preferences, Clock &clock, QObject *parent)
    : AppUpdater(parent)
    , m_feed(std::move(feed))
    , m_currentVersion(std::move(currentVersion))
    , m_preferences(preferences)
    , m_network(new QNetworkAccessManager(this))
    , m_clock(clock)
{
    if (const auto last = m_preferences.number(QLatin1String(kLastCheckDate)))
        m_lastCheckDate = Date::fromReferenceSeconds(*last);
    scheduleAutomaticCheck();
}

FeedUpdater::~FeedUpdater()
{
    m_clock.cancel(m_automaticCheck);
    m_clock.cancel(m_checkDeadline);
}

void FeedUpdater::scheduleAutomaticCheck()
{
    m_clock.cancel(m_automaticCheck);
    m_automaticCheck = 0;
    if (!automaticallyChecks())
        return;
    // A last check in the future (the system clock was set back) waits a day at most.
    const double wait = std::clamp(kCheckIntervalSeconds - secondsSinceLastCheck(), 0.0, kCheckIntervalSeconds);
    m_automaticDeadline = m_clock.monotonic()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    armAutomaticStep();
}

double FeedUpdater::secondsSinceLastCheck() const
{
    return m_lastCheckDate ? m_clock.now().secondsSince(*m_lastCheckDate) : kCheckIntervalSeconds;
}

double FeedUpdater::automaticCheckWait() const
{
    const double byMonotonic = std::chrono::duration<double>(m_automaticDeadline - m_clock.monotonic()).count();
    return std::max(std::min(byMonotonic, kCheckIntervalSeconds - secondsSinceLastCheck()), 0.0);
}

void FeedUpdater::armAutomaticStep()
{
    // The monotonic clock stands still while the machine sleeps: one wait of
    // a day on it would put the check off by every night spent asleep. The
    // wait goes by in steps of at most an hour, each reading the wall clock
    // again.
    const double step = std::min(automaticCheckWait(), kCheckStepSeconds);
    m_automaticCheck = onMainThreadAfter(step, [this] {
        m_automaticCheck = 0;
        if (!automaticallyChecks())
            return;
        // A check under way ends by setting the next one.
        if (automaticCheckWait() <= 0)
            startCheck(false);
        else
            armAutomaticStep();
    });
}

Clock::TimerId FeedUpdater::onMainThreadAfter(double seconds, std::function<void()> action)
{
    // The clock calls from a thread of its own: the updater is looked at on
    // the main one, and only while it is still there.
    const QPointer<FeedUpdater> self(this);
    return m_clock.schedule(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)),
                            [self, action = std::move(action)] {
                                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, action] {
                                    if (self)
                                        action();
                                });
                            });
}

bool FeedUpdater::automaticallyChecks() const
{
    return m_preferences.storedBool(QLatin1String(kAutomaticChecks)).value_or(true);
}

void FeedUpdater::setAutomaticallyChecks(bool value)
{
    if (value == automaticallyChecks())
        return;
    m_preferences.setBool(QLatin1String(kAutomaticChecks), value);
    scheduleAutomaticCheck();
    Q_EMIT automaticallyChecksChanged(value);
}

bool FeedUpdater::automaticallyDownloads() const
{
    return m_preferences.boolValue(QLatin1String(kAutomaticDownloads));
}

void FeedUpdater::setAutomaticallyDownloads(bool value)
{
    if (value == automaticallyDownloads())
        return;
    m_preferences.setBool(QLatin1String(kAutomaticDownloads), value);
    Q_EMIT automaticallyDownloadsChanged(value);
}

bool FeedUpdater::isNewer(const QString &candidate, const QString &current)
{
    const QList<int> a = parts(candidate);
    const QList<int> b = parts(current);
    if (a.isEmpty())
        return false;
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

void FeedUpdater::startCheck(bool userInitiated)
{
    if (m_reply)
        return;
    QNetworkRequest request(m_feed);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    m_reply = m_network->get(request);
    m_stop = Stop::none;
    Q_EMIT canCheckForUpdatesChanged(false);
    QNetworkReply *reply = m_reply;
    // Judged on every arrival: Qt reports progress at most every tenth of a
    // second, and a fast server sends far more than a feed in that time.
    reply->setReadBufferSize(kFeedLimit + 1);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply->bytesAvailable() > kFeedLimit && m_reply == reply) {
            m_stop = Stop::tooLarge;
            reply->abort();
        }
    });
    const QPointer<QNetworkReply> pending(reply);
    m_checkDeadline = onMainThreadAfter(kCheckDeadlineSeconds, [this, pending] {
        if (!pending || m_reply != pending)
            return;
        m_stop = Stop::timedOut;
        pending->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { finish(reply, userInitiated); });
}

void FeedUpdater::finish(QNetworkReply *reply, bool userInitiated)
{
    reply->deleteLater();
    m_reply = nullptr;
    m_clock.cancel(m_checkDeadline);
    m_checkDeadline = 0;
    const Stop stop = std::exchange(m_stop, Stop::none);
    m_lastCheckDate = m_clock.now();
    m_preferences.setNumber(QLatin1String(kLastCheckDate), m_lastCheckDate->referenceSeconds());
    scheduleAutomaticCheck();
    Q_EMIT lastCheckDateChanged(m_lastCheckDate);
    Q_EMIT canCheckForUpdatesChanged(true);

    const QString domain = QString::fromLatin1(UpdateError::ownDomain);
    const auto fail = [&](const UpdateError &error) {
        if (userInitiated)
            Q_EMIT userCheckAnswered(error.code == UpdateError::noUpdateFound ? QStringLiteral("You're up to date")
                                                                              : QStringLiteral("Update check failed"),
                                     error.code == UpdateError::noUpdateFound
                                             ? QStringLiteral("Corvel ") + m_currentVersion
                                                       + QStringLiteral(" is the newest version available.")
                                             : error.localizedDescription);
        Q_EMIT updateCycleFailed(error);
    };
    if (stop == Stop::tooLarge) {
        fail({ domain, 2002, QStringLiteral("The update feed could not be read: it is larger than 64 KB.") });
        return;
    }
    // Nothing but the updater ends a check, and Qt ends one whose server
    // fell silent with the error of an abort: neither is the user's cancel.
    if (stop == Stop::timedOut || reply->error() == QNetworkReply::OperationCanceledError) {
        fail({ domain, 2001, QStringLiteral("The update server did not answer in time.") });
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail({ domain, 2001, reply->errorString() });
        return;
    }
    QString version;
    try {
        const Json feed = json::parse(reply->read(kFeedLimit));
        version = json::get<QString>(feed, "version");
    } catch (const Error &e) {
        fail({ domain, 2002, QStringLiteral("The update feed could not be read: ") + e.description() });
        return;
    }
    // A version that cannot be compared names no release, newer or not.
    if (parts(version).isEmpty()) {
        fail({ domain, 2002,
               QStringLiteral("The update feed could not be read: \u201C%1\u201D is not a version number.").arg(version) });
        return;
    }
    if (!isNewer(version, m_currentVersion)) {
        fail({ domain, UpdateError::noUpdateFound, QStringLiteral("You're up to date.") });
        return;
    }
    Q_EMIT willShowUpdate(version, userInitiated);
    if (userInitiated) {
        Q_EMIT userCheckAnswered(QStringLiteral("A new update is available"),
                                 QStringLiteral("Version ") + version + QStringLiteral(" is now available; this is ")
                                         + m_currentVersion
                                         + QStringLiteral(". Install it with the package manager that installed Corvel."));
        Q_EMIT userGaveAttention();
    }
    Q_EMIT updateCycleFinished();
}

} // namespace corvel
