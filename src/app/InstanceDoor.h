#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace corvel {

/**
 * How a second launch on a data folder reaches the Corvel already running
 * on it, whose lock keeps the second from starting: the first listens on a
 * local socket named after the user and the folder, and brings its window
 * forward when asked. Only a process of the same user is answered, and only
 * the one request is understood; the second launch talks only to a process
 * of its own user.
 */
class InstanceDoor : public QObject
{
    Q_OBJECT

public:
    // Listens for the Corvel that holds folder's lock; null when the name
    // cannot be had (a second launch then only says so).
    static std::unique_ptr<InstanceDoor> open(const QString &folder);
    // Asks the Corvel running on folder to bring its window forward; true
    // once it has said it did, false when nothing answered within `wait`.
    static bool knock(const QString &folder, std::chrono::milliseconds wait);

    ~InstanceDoor() override;

Q_SIGNALS:
    // A second launch asked for the window.
    void showRequested();

private:
    explicit InstanceDoor(std::unique_ptr<QLocalServer> server);
    void answer(QLocalSocket *caller);

    std::unique_ptr<QLocalServer> m_server;
};

} // namespace corvel
