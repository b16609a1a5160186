#include "model/CorvelModel.h"

#include "model/NotificationClickRouter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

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

bool CorvelModel::isInstalledApplication()
{
    // The application's own executable, not a test or helper binary that
    // links the model.
    return QCoreApplication::instance()
        && QFileInfo(QCoreApplication::applicationFilePath()).fileName() == QLatin1String("Corvel");
}

void CorvelModel::installNotificationDelegate(UserNotificationCenter &center, std::function<void()> activate,
                                              bool runningAsApplication)
{
    if (!runningAsApplication)
        return;
    if (!m_notificationRouter)
        setNotificationRouter(std::make_shared<NotificationClickRouter>(std::move(activate)));
    m_notificationRouter->setModel(this);
    center.setDelegate(m_notificationRouter);
}

} // namespace corvel
