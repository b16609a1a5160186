/*
 * Joins three parties that don't call each other: updater signals go to the bridge, the bridge's
 * switch callbacks go to the updater, and a check request from the notification centre starts a
 * check. performSetup makes these connections and has to come before the rest is of use.
 * checkForUpdates sets the in-progress mark, which finishCycle or the watchdog clears. Bridge
 * writes from signals pass through onMain.
 */
#include "app/CorvelUpdatesManager.h"

#include "app/AppUpdater.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "core/util/Clock.h"
#include "core/util/Log.h"
#include "model/AppNotifications.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

namespace corvel {

CorvelUpdatesManager::CorvelUpdatesManager(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // The updater has no fallback and is dereferenced unchecked, so the caller must supply it.
    // notices and applicationIsActive may stay empty and are tested at each use.
    if (!m_services.bridge)
        m_services.bridge = &UpdateSettingsBridge::shared();
    if (!m_services.notifications)
        m_services.notifications = &AppNotificationCenter::defaultCenter();
    if (!m_services.clock)
        m_services.clock = &Clock::system();
}

void CorvelUpdatesManager::onMain(std::function<void()> work)
{
    // A queued call has this object as its context, so Qt drops it if the manager is destroyed
    // first.
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void CorvelUpdatesManager::syncToBridge(UpdateSettingsBridge &bridge)
{
    // The change signals tell only of later changes, so the starting values are copied here.
    AppUpdater &u = *m_services.updater;
    bridge.setCanCheckForUpdates(u.canCheckForUpdates());
    bridge.setAutomaticallyChecksField(u.automaticallyChecks());
    bridge.setAutomaticallyDownloadsField(u.automaticallyDownloads());
    bridge.setLastCheckDate(u.lastCheckDate());
}

void CorvelUpdatesManager::performSetup()
{
    AppUpdater *updater = m_services.updater;
    UpdateSettingsBridge *bridge = m_services.bridge;
    bridge->setConfigured(true);
    syncToBridge(*bridge);

    QPointer<UpdateSettingsBridge> b(bridge);
    connect(updater, &AppUpdater::canCheckForUpdatesChanged, this, [this, b](bool v) {
        onMain([b, v] { if (b) b->setCanCheckForUpdates(v); });
    });
    connect(updater, &AppUpdater::automaticallyChecksChanged, this, [this, b](bool v) {
        onMain([b, v] { if (b) b->setAutomaticallyChecksField(v); });
    });
    connect(updater, &AppUpdater::automaticallyDownloadsChanged, this, [this, b](bool v) {
        onMain([b, v] { if (b) b->setAutomaticallyDownloadsField(v); });
    });
    connect(updater, &AppUpdater::lastCheckDateChanged, this, [this, b](std::optional<Date> v) {
        onMain([b, v] { if (b) b->setLastCheckDate(v); });
    });
    // Null stands for success. An outcome of "nothing new" may arrive through updateCycleFailed,
    // as FeedUpdater sends it, and is sorted out in finishCycle.
    connect(updater, &AppUpdater::updateCycleFinished, this, [this] { finishCycle(nullptr); });
    connect(updater, &AppUpdater::updateCycleFailed, this, [this](const UpdateError &e) { finishCycle(&e); });
    connect(updater, &AppUpdater::aborted, this, [this](const UpdateError &e) { finishCycle(&e); });
    connect(updater, &AppUpdater::willShowUpdate, this, [this](const QString &version, bool userInitiated) {
        // A user who started the check is already looking at its result, so only scheduled finds
        // are posted.
        if (!userInitiated)
            postUpdateNotice(version);
    });
    connect(updater, &AppUpdater::userGaveAttention, this, [this] {
        if (m_services.notices)
            m_services.notices->removeDelivered();
    });

    QPointer<CorvelUpdatesManager> self(this);
    // The bridge may outlive this manager and keeps the callback, hence the guarded pointer. A
    // switched value returns to the bridge through the updater's change signal.
    bridge->setAutomaticChecks = [self](bool v) {
        if (self)
            self->onMain([self, v] { if (self) self->m_services.updater->setAutomaticallyChecks(v); });
    };
    bridge->setAutomaticDownloads = [self](bool v) {
        if (self)
            self->onMain([self, v] { if (self) self->m_services.updater->setAutomaticallyDownloads(v); });
    };

    if (!m_observing) {
        // A second observer would run checkForUpdates twice for one request.
        m_observing = true;
        connect(m_services.notifications, &AppNotificationCenter::checkUpdates, this, [this] { checkForUpdates(); });
    }
}

// The error is turned into text before any queuing, because it may point to a signal argument that
// is gone once the handler returns. Success and the two harmless outcomes both clear the last
// error.
void CorvelUpdatesManager::finishCycle(const UpdateError *error)
{
    // Our own layer's "nothing new" and "cancelled by the user" are not failures.
    const std::optional<QString> text = error ? UpdateConfiguration::updateCheckFailure(error->domain, error->code,
                                                                                        error->localizedDescription)
                                              : std::nullopt;
    QPointer<UpdateSettingsBridge> b(m_services.bridge);
    onMain([b, text] {
        if (!b)
            return;
        b->setCheckInProgress(false);
        b->setLastCheckError(text);
    });
}

void CorvelUpdatesManager::checkForUpdates()
{
    UpdateSettingsBridge &bridge = *m_services.bridge;
    if (!UpdateConfiguration::updatesManualCheckShouldStart(m_services.updater->canCheckForUpdates(),
                                                            bridge.checkInProgress())) {
        bridge.setCheckInProgress(false);
        return;
    }
    // The number ties a watchdog to its own check. If check 1 starts at 0 s and ends early, and
    // check 2 starts at 50 s, the first watchdog at 60 s sees 2 instead of 1 and leaves the mark;
    // the second one acts at 110 s.
    const qint64 sequence = ++m_checkSequence;
    // Set before the updater is called: a cycle that ended within that call would otherwise have
    // its cleared mark set again.
    bridge.setCheckInProgress(true);
    bridge.setLastCheckError(std::nullopt);
    m_services.updater->checkForUpdates();

    // A cycle that never reports its end must not leave the mark set for good.
    QPointer<CorvelUpdatesManager> self(this);
    // The system clock calls from its own thread: self is looked at only on
    // the main one, directly when the clock already calls from there.
    m_services.clock->schedule(checkWatchdog, [self, sequence] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, sequence] {
            if (self && self->m_checkSequence == sequence && self->m_services.bridge->checkInProgress())
                self->m_services.bridge->setCheckInProgress(false);
        });
    });
}

void CorvelUpdatesManager::postUpdateNotice(const QString &version)
{
    if (!m_services.notices) {
        qCInfo(Log::update()) << "update available:" << version;
        return;
    }
    m_services.notices->post(QStringLiteral("A new update is available"),
                             QStringLiteral("Version ") + version + QStringLiteral(" is now available"));
}

bool CorvelUpdatesManager::shouldShowScheduledUpdate(bool immediateFocus) const
{
    // The callback is tested before the call because invoking an empty std::function throws;
    // without one the answer is false.
    return immediateFocus && m_services.applicationIsActive && m_services.applicationIsActive();
}

std::optional<QString> UpdateConfiguration::updateCheckFailure(const QString &domain, int code, const QString &message)
{
    // Domain and code must both match, since another domain may use the same number for a real
    // failure.
    if (domain == QLatin1String(UpdateError::ownDomain)
        && (code == UpdateError::noUpdateFound || code == UpdateError::userCancelled))
        return std::nullopt;
    return message;
}

} // namespace corvel
