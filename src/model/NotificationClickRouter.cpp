#include "model/NotificationClickRouter.h"

#include "model/CorvelModel.h"

#include <QtCore/QCoreApplication>

#include <memory>

namespace corvel {

void NotificationClickRouter::willPresent(const UserNotificationRequest &, std::function<void(PresentationOptions)> completion)
{
    completion(Banner | Sound);
}

void NotificationClickRouter::didReceive(const UserNotificationRequest &request, const QString &,
                                         std::function<void()> completion)
{
    // Decoded where the click arrived; the model is touched only on the main thread.
    const auto route = CorvelModel::notificationRoute(request.userInfo);
    // Called at most once, by whoever gets to it first.
    auto box = std::make_shared<std::function<void()>>(std::move(completion));
    QPointer<CorvelModel> model = m_model;
    std::function<void()> activate = m_activate;
    QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [route, model, box, activate] {
                if (route && model)
                    model->stageNotificationRoute(*route);
                activate();
                if (auto call = std::exchange(*box, nullptr))
                    call();
            },
            Qt::QueuedConnection);
}

} // namespace corvel
