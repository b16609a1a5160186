#pragma once

// A model whose agent CLI is the scripted fake host: "muse" in a folder of
// the test, a link to fake-muse with its scenario and record beside it.

#include "CommandTestSupport.h"
#include "support/NotificationServiceStandIn.h"

#include "agent/RuntimeService.h"
#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <algorithm>
#include <functional>

#include <sys/types.h>

namespace corvel::test {

struct LiveFixture : CommandFixture
{
    explicit LiveFixture(HistoryWrites writes = HistoryWrites::OnQueue,
                         std::optional<double> hostShutdownPhaseSeconds = std::nullopt,
                         UserNotificationCenter *notifications = nullptr)
        : CommandFixture(true, writes, hostShutdownPhaseSeconds, notifications)
    {
        QDir().mkpath(bin);
        QFile::link(toolPath(QStringLiteral("fake-muse")), muse);
        scenario("{}");
        model->preferences().setString(QStringLiteral("corvel.museExecutable"), muse);
        model->runtime()->setRequestTimeout(5);
        model->setProviderAuthURL(QUrl::fromLocalFile(authFile));
        signIn(R"({"providers": {"meta": {"mechanism": "oauth"}}})");
    }
    ~LiveFixture()
    {
        // A test may close the model itself.
        if (model)
            model->runtime()->disconnect().waitForFinished();
    }

    void scenario(const QByteArray &json) { writeFile(muse + QStringLiteral(".scenario"), json); }
    QString record() const { return muse + QStringLiteral(".record"); }
    Json launched() const { return Json::parse(readFile(record()).toStdString()); }
    QStringList hostLog() const
    {
        return QString::fromUtf8(readFile(record() + QStringLiteral(".log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // How many requests of the method the host received.
    int received(const QString &method) const { return int(hostLog().count(QStringLiteral("recv ") + method)); }
    // The parameters of every request of the method, in order, from the raw input.
    std::vector<Json> requests(const QString &method) const
    {
        std::vector<Json> found;
        for (const QByteArray &line : readFile(record() + QStringLiteral(".stdin")).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const Json message = Json::parse(line.toStdString(), nullptr, false);
            if (message.is_object() && message.value("method", std::string()) == method.toStdString())
                found.push_back(message.value("params", Json::object()));
        }
        return found;
    }

    void connect() { wait(model->refreshRuntimeModels()); }

    // Runs a task to its end, moving the model's clock on by upTo at the most
    // (by default past a short sleep on it, never past the host's time-out).
    template<typename T>
    T finishOnClock(QCoro::Task<T> task, std::chrono::milliseconds upTo = std::chrono::seconds(1))
    {
        std::optional<T> result;
        auto running = [](QCoro::Task<T> t, std::optional<T> *out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        }(std::move(task), &result);
        std::chrono::milliseconds advanced{ 0 };
        // The clock moves a step every ten spins; the wall-time bound is only
        // for a task that never ends, and a loaded machine needs room.
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; !result && !wall.hasExpired(60000); ++i) {
            if (i % 10 == 9 && advanced < upTo) {
                clock.advance(std::chrono::milliseconds(100));
                advanced += std::chrono::milliseconds(100);
            }
            spinEventsFor(20);
        }
        EXPECT_TRUE(result.has_value());
        return result.value_or(T{});
    }

    // The agent CLI's credential file as the CLI leaves it (none: signed
    // out), read again as the window does when it is shown.
    void signIn(std::optional<QByteArray> credentials)
    {
        if (credentials)
            writeFile(authFile, *credentials);
        else
            QFile::remove(authFile);
        model->refreshProviderAuth();
    }

    // A project in a folder of its own, selected, with its active chat.
    ProjectRecord selectProjectWithChat(const QString &name)
    {
        const ProjectRecord project = addAndLoad(name);
        wait(model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        model->ensureMainThread();
        return project;
    }

    // The messages of a chat, as text, in order.
    QStringList chatTexts(const Uuid &chat) const
    {
        QStringList texts;
        if (const auto thread = model->conversationStore()->thread(chat))
            for (const ChatMessage &m : thread->messages)
                texts.append(m.text.toString());
        return texts;
    }

    QString bin = dir.file(QStringLiteral("bin"));
    QString muse = bin + QStringLiteral("/muse");
    QString authFile = dir.file(QStringLiteral("signed-in/auth.json"));
};

// The running processes one of whose arguments `matches` takes: how a test
// finds a child the model started, to see whether it outlived its end.
inline QList<pid_t> processesWithArgument(const std::function<bool(const QByteArray &argument)> &matches)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (entry.toInt() <= 0 || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (std::any_of(arguments.cbegin(), arguments.cend(), matches))
            found << pid_t(entry.toInt());
    }
    return found;
}

// The desktop's notification service, there before the model that shows it
// its notifications.
struct DesktopNotifications
{
    NotificationServiceOnBus notices;

    // Clicks the notification shown under id and waits for the route the
    // model stages for it.
    std::optional<NotificationRouteRequest> clickedRoute(CorvelModel &model, uint id)
    {
        notices.click(id);
        spinEventsUntil([&] { return model.pendingNotificationRoute().has_value(); });
        const std::optional<NotificationRouteRequest> route = model.pendingNotificationRoute();
        model.clearNotificationRoute();
        return route;
    }
};

} // namespace corvel::test
