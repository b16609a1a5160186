#pragma once

#include "core/platform/UserNotificationCenter.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

namespace corvel {

class CorvelModel;

/**
 * The delegate of the desktop's notification center for the model: shows
 * notifications with banner and sound while Corvel is in front, and turns a
 * click into a route request on the model (the attention item and its
 * project), then brings the window to the front.
 *
 * Holds the model weakly: a click after the model is gone still brings the
 * application forward and completes, but routes nothing.
 */
class NotificationClickRouter : public QObject, public UserNotificationDelegate
{
    Q_OBJECT

public:
    // activate brings the application's window forward.
    explicit NotificationClickRouter(std::function<void()> activate, QObject *parent = nullptr)
        : QObject(parent), m_activate(std::move(activate))
    {
    }

    void setModel(CorvelModel *model) { m_model = model; }
    CorvelModel *model() const { return m_model.data(); }

    void willPresent(const UserNotificationRequest &request, std::function<void(PresentationOptions)> completion) override;
    void didReceive(const UserNotificationRequest &request, const QString &actionIdentifier,
                    std::function<void()> completion) override;

private:
    QPointer<CorvelModel> m_model;
    std::function<void()> m_activate;
};

} // namespace corvel
