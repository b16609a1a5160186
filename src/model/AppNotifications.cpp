/*
 * Maps window notifications to their names and back, and emits them as Qt signals. Each switch or
 * chain of tests is expanded from the one macro list, so an entry added there gets its name,
 * lookup and signal together.
 */
#include "model/AppNotifications.h"

namespace corvel {

QString notificationName(AppNotification notification)
{
    switch (notification) {
#define CORVEL_NOTIFICATION_NAME(constant, signal) \
    case AppNotification::constant: return QStringLiteral("corvel." #signal);
        CORVEL_APP_NOTIFICATIONS(CORVEL_NOTIFICATION_NAME)
#undef CORVEL_NOTIFICATION_NAME
    }
    return {};
}

// Compares the whole name, case-sensitively, with each entry in turn.
std::optional<AppNotification> notificationFromName(const QString &name)
{
#define CORVEL_NOTIFICATION_MATCH(constant, signal) \
    if (name == QLatin1String("corvel." #signal)) \
        return AppNotification::constant;
    CORVEL_APP_NOTIFICATIONS(CORVEL_NOTIFICATION_MATCH)
#undef CORVEL_NOTIFICATION_MATCH
    return std::nullopt;
}

AppNotificationCenter &AppNotificationCenter::defaultCenter()
{
    // Built on the first call, then shared by all callers.
    static AppNotificationCenter center;
    return center;
}

void AppNotificationCenter::post(AppNotification notification, const QVariant &object)
{
    switch (notification) {
#define CORVEL_NOTIFICATION_EMIT(constant, signal) \
    case AppNotification::constant: Q_EMIT signal(object); break;
        CORVEL_APP_NOTIFICATIONS(CORVEL_NOTIFICATION_EMIT)
#undef CORVEL_NOTIFICATION_EMIT
    }
    Q_EMIT posted(notification, object);
}

bool AppNotificationCenter::post(const QString &name, const QVariant &object)
{
    const auto notification = notificationFromName(name);
    if (!notification)
        return false;
    // True means the name was known, not that anyone observed it.
    post(*notification, object);
    return true;
}

} // namespace corvel
