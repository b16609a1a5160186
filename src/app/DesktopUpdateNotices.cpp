/*
 * Hands the update notice to the notification center, with post and removeDelivered using the same
 * fixed identifier, so that a removal finds whatever notice was posted last without any state kept
 * here.
 */
#include "app/DesktopUpdateNotices.h"

#include "app/AppUpdater.h"
#include "core/platform/UserNotificationCenter.h"

namespace corvel {

void DesktopUpdateNotices::post(const QString &title, const QString &body)
{
    UserNotificationRequest request;
    request.title = title;
    request.body = body;
    request.userInfo.insert(UpdateConfiguration::updateNoticeInfoKey, true);
    request.identifier = QString::fromLatin1(CorvelUpdatesManager::noticeIdentifier);
    m_center.post(request);
}

void DesktopUpdateNotices::removeDelivered()
{
    m_center.removeDelivered(QString::fromLatin1(CorvelUpdatesManager::noticeIdentifier));
}

} // namespace corvel
