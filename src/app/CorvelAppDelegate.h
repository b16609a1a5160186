#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace corvel {

class CorvelUpdatesManager;
class QuitOperations;

// An alert with one "OK" button that does nothing.
struct QuitAlert
{
    enum class Presentation { shortWay, longWay };
    QString message;
    QString informativeText;
    Presentation presentation = Presentation::shortWay;
    friend bool operator==(const QuitAlert &, const QuitAlert &) = default;
};

/**
 * The window application's delegate: at launch it starts the update manager
 * when the build is configured for updates; at quit it refuses while
 * pull-request recovery data is in use, and otherwise runs the bounded
 * clean-up sequence before letting the application end. A failed save of
 * the pull-request state or a project shell that does not stop keeps the
 * application open with an alert; children that outlive their limit do not,
 * but each leaves a line on standard error.
 *
 * The delegate learns the quit operations only when the window was first
 * shown; a quit before that ends at once without clean-up.
 */
class CorvelAppDelegate : public QObject
{
    Q_OBJECT

public:
    enum class TerminateReply { now, cancel, later };

    struct Hooks
    {
        // Shows an alert; the window's alert presenter when set by the application.
        std::function<void(const QuitAlert &)> presentAlert;
        // Brings the application to the front before a long-way alert.
        std::function<void()> activate;
        // One line to standard error, "corvel: " included; straight to fd 2 by default.
        std::function<void(const QByteArray &line)> writeStandardError;
        // Creates the update manager at launch (only called when updates are configured).
        std::function<std::unique_ptr<CorvelUpdatesManager>()> makeUpdatesManager;
        std::function<bool()> updatesConfigured;
    };

    explicit CorvelAppDelegate(Hooks hooks, QObject *parent = nullptr);
    ~CorvelAppDelegate() override;

    void setModel(QuitOperations *operations) { m_model = operations; }
    QuitOperations *model() const { return m_model; }
    CorvelUpdatesManager *updatesManager() const { return m_updatesManager.get(); }

    void applicationDidFinishLaunching();
    // After `later`, the answer comes once through replyToApplicationShouldTerminate().
    TerminateReply applicationShouldTerminate();

    static constexpr double shellStopSeconds = 8;
    static constexpr double hostStopSeconds = 8;

Q_SIGNALS:
    // true: end the application; false: stay open.
    void replyToApplicationShouldTerminate(bool terminate);

private:
    QCoro::Task<void> runQuitTask(QuitOperations *operations);
    void writeLine(const char *line);

    Hooks m_hooks;
    QuitOperations *m_model = nullptr;
    std::unique_ptr<CorvelUpdatesManager> m_updatesManager;
};

} // namespace corvel
