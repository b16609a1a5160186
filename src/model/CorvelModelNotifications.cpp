#include "model/CorvelModel.h"

#include "model/NotificationClickRouter.h"

namespace corvel {

QVariantMap CorvelModel::notificationUserInfo(const AttentionItem &item)
{
    return { { QStringLiteral("attentionID"), item.id.text() }, { QStringLiteral("projectID"), item.projectID.text() } };
}

std::optional<NotificationRouteRequest> CorvelModel::notificationRoute(const QVariantMap &userInfo)
{
    const QVariant attention = userInfo.value(QStringLiteral("attentionID"));
    const QVariant project = userInfo.value(QStringLiteral("projectID"));
    if (attention.typeId() != QMetaType::QString || project.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto attentionID = Uuid::parse(attention.toString());
    const auto projectID = Uuid::parse(project.toString());
    if (!attentionID || !projectID)
        return std::nullopt;
    return NotificationRouteRequest{ *attentionID, *projectID };
}

void CorvelModel::routeNotificationClick(const QVariantMap &userInfo)
{
    if (const auto route = notificationRoute(userInfo))
        setPendingNotificationRoute(route);
}

void CorvelModel::stageNotificationRoute(const NotificationRouteRequest &route)
{
    setPendingNotificationRoute(route);
}

void CorvelModel::clearNotificationRoute()
{
    setPendingNotificationRoute(std::nullopt);
}

void CorvelModel::installNotificationDelegate(std::function<void()> activate)
{
    if (!m_notificationCenter)
        return;
    if (!m_notificationRouter)
        setNotificationRouter(std::make_shared<NotificationClickRouter>(std::move(activate)));
    m_notificationRouter->setModel(this);
    m_notificationCenter->setDelegate(m_notificationRouter);
}

} // namespace corvel
