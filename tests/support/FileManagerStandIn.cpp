/*
 * Serves a file manager's D-Bus calls on a worker thread and records the URIs they carry. Each
 * call reaches Service, which appends to a list under its mutex and then replies, refuses or drops
 * the connection, as its Answer says. The test's thread reads copies of those lists through the
 * outer class. Teardown gives up the name, closes the connection and ends the thread before
 * Service is deleted.
 */
#include "FileManagerStandIn.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

namespace corvel::test {

namespace {

const QString fileManagerName = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

// The UUID keeps connection names apart, as connectToBus() would hand back an existing connection
// of the same name.
FileManagerStandIn::FileManagerStandIn(Answer answer)
    : m_connection(QStringLiteral("file-manager-stand-in-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_thread(std::make_unique<QThread>())
{
    // Made without a parent, because moveToThread() refuses an object that has one; the destructor
    // therefore deletes it.
    m_service = new Service(answer, m_connection);
    m_service->moveToThread(m_thread.get());
    m_thread->start();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection);
    // The name is claimed last, so whoever sees it on the bus finds the object already there.
    m_serving = bus.isConnected() && bus.registerObject(fileManagerPath, m_service, QDBusConnection::ExportAllSlots)
                && bus.registerService(fileManagerName);
}

FileManagerStandIn::~FileManagerStandIn()
{
    {
        // This handle must go out of scope before disconnectFromBus(), since the connection stays
        // open while a QDBusConnection refers to it. After HangsUp it is no longer connected and
        // there is nothing to unregister.
        QDBusConnection bus(m_connection);
        if (bus.isConnected()) {
            bus.unregisterService(fileManagerName);
            bus.unregisterObject(fileManagerPath);
        }
    }
    QDBusConnection::disconnectFromBus(m_connection);
    m_thread->quit();
    m_thread->wait();
    // Only once the thread has finished, so no slot can still be running in it.
    delete m_service;
    // The application's connection learns of the name's release from the
    // bus; the next test's "nobody serves it" must not race that news.
    const auto bus = QDBusConnection::sessionBus();
    // Gives up after 200 pauses of 10 ms, about two seconds.
    for (int i = 0; i < 200 && bus.isConnected() && bus.interface()->isServiceRegistered(fileManagerName); ++i)
        QThread::msleep(10);
}

bool FileManagerStandIn::serving() const
{
    // Held on the bus the application talks to, not merely on some bus.
    const auto bus = QDBusConnection::sessionBus();
    // m_serving keeps its value from construction; it is the bus query that turns false once
    // HangsUp has dropped the connection.
    return m_serving && bus.isConnected() && bus.interface()->isServiceRegistered(fileManagerName);
}

QStringList FileManagerStandIn::items() const
{
    return m_service->items();
}

QStringList FileManagerStandIn::folders() const
{
    return m_service->folders();
}

QStringList FileManagerStandIn::Service::items() const
{
    const QMutexLocker lock(&m_mutex);
    return m_items;
}

QStringList FileManagerStandIn::Service::folders() const
{
    const QMutexLocker lock(&m_mutex);
    return m_folders;
}

void FileManagerStandIn::Service::ShowItems(const QStringList &uris, const QString &)
{
    answer(m_items, uris);
}

void FileManagerStandIn::Service::ShowFolders(const QStringList &uris, const QString &)
{
    answer(m_folders, uris);
}

void FileManagerStandIn::Service::answer(QStringList &into, const QStringList &uris)
{
    {
        // Recorded before any reply, so a caller that has its answer finds the URIs already
        // listed.
        const QMutexLocker lock(&m_mutex);
        into += uris;
    }
    switch (m_answer) {
    // Returning normally makes Qt send the empty success reply.
    case Answer::Shows: return;
    case Answer::Refuses:
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("cannot show these items"));
        return;
    case Answer::HangsUp:
        // Without this Qt would send that same reply on return, and the caller would see success.
        setDelayedReply(true);
        // Once this call is over: closing the connection from inside its
        // own dispatch is not something to ask of it.
        QMetaObject::invokeMethod(
                this, [name = m_connection] { QDBusConnection::disconnectFromBus(name); }, Qt::QueuedConnection);
        return;
    }
}

} // namespace corvel::test
