#pragma once

#include "app/CorvelUpdatesManager.h"

namespace corvel {

class UserNotificationCenter;

/**
 * The update notice on the desktop's notification service: one notice under
 * "corvel.appUpdate", which a newer one replaces and the user's attention to
 * the update takes back. A click on it brings the window forward, as every
 * notification of the application does.
 */
class DesktopUpdateNotices : public UpdateNotices
{
public:
    explicit DesktopUpdateNotices(UserNotificationCenter &center) : m_center(center) { }

    void post(const QString &title, const QString &body) override;
    void removeDelivered() override;

private:
    UserNotificationCenter &m_center;
};

} // namespace corvel
