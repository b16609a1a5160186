#pragma once

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtDBus/QDBusContext>

#include <memory>

class QThread;

namespace corvel::test {

// The desktop's file manager, for as long as this lives: an object serving
// org.freedesktop.FileManager1 under that name on the session bus, from a
// connection and a thread of its own, so that a caller blocked waiting for
// its answer is answered all the same. It writes down the addresses it is
// asked to show; it can answer every call with an error instead, or take the
// first call and leave the bus without answering, as a file manager that
// crashes does (the bus then tells the caller no reply will come).
//
// The name is the session bus's one for the whole process: a suite that
// serves it moves onto a bus of its own first (usePrivateSessionBus), so that
// no test running beside it finds a file manager it did not expect.
class FileManagerStandIn
{
public:
    enum class Answer { Shows, Refuses, HangsUp };

    explicit FileManagerStandIn(Answer answer = Answer::Shows);
    ~FileManagerStandIn();
    FileManagerStandIn(const FileManagerStandIn &) = delete;
    FileManagerStandIn &operator=(const FileManagerStandIn &) = delete;

    // Whether the name is held, as the application's own connection sees it.
    bool serving() const;
    // The addresses asked for, in order: items to select, and folders to open.
    QStringList items() const;
    QStringList folders() const;

    class Service;

private:
    QString m_connection;
    std::unique_ptr<QThread> m_thread;
    Service *m_service = nullptr;
    bool m_serving = false;
};

class FileManagerStandIn::Service : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    Service(Answer answer, QString connection) : m_answer(answer), m_connection(std::move(connection)) {}

    QStringList items() const;
    QStringList folders() const;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId);
    void ShowFolders(const QStringList &uris, const QString &startupId);

private:
    void answer(QStringList &into, const QStringList &uris);

    const Answer m_answer;
    const QString m_connection;
    mutable QMutex m_mutex;
    QStringList m_items;
    QStringList m_folders;
};

} // namespace corvel::test
