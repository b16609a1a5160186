#pragma once

// A model with one project, scripted saved secrets and the fake agent CLI
// installed as "muse" beside its scenario, for the routine and CLI session
// tests.

#include "ConversationTestSupport.h"
#include "support/TestSupport.h"

#include "core/json/Json.h"
#include "core/store/RoutineStore.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

namespace corvel::test {

// Runs the event loop until the condition holds; false after `seconds`.
inline bool spinUntil(const std::function<bool()> &condition, double seconds = 10)
{
    return spinEventsUntil(condition, int(seconds * 1000));
}

// A coroutine the test drives to its end later, keeping its error.
struct RunningRoutineTask
{
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<void> trackRoutineTask(QCoro::Task<void> task, std::shared_ptr<RunningRoutineTask> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

struct RoutineFixture : ConversationFixture
{
    RoutineFixture()
    {
        muse = museDir.file(u"muse"_qs);
        QFile::link(toolPath(u"fake-muse"_qs), muse);
        scenario(Json::object());
    }

    void scenario(Json s) { writeFile(muse + u".scenario"_qs, QByteArray::fromStdString(s.dump())); }
    QString log() const { return QString::fromUtf8(readFile(muse + u".record.log"_qs)); }
    bool childStarted() const { return QFile::exists(muse + u".record"_qs); }
    Json record() const { return Json::parse(readFile(muse + u".record"_qs).toStdString()); }

    ScheduledRoutine addRoutine(const QString &prompt, bool headless = true, std::optional<QString> worktree = {})
    {
        return wait(model->addRoutine(u"Nightly"_qs, QString(), project.id, prompt, headless, std::nullopt, std::nullopt,
                                      worktree, CommandOrigin::Sidebar, Uuid::create()));
    }

    std::exception_ptr runNow(const ScheduledRoutine &r, std::optional<QString> exe = std::nullopt)
    {
        return failureOf(model->runRoutine(r.id, CommandOrigin::Scheduled, Uuid::create(), exe ? exe : muse));
    }

    std::shared_ptr<RunningRoutineTask> startRun(const ScheduledRoutine &r)
    {
        auto state = std::make_shared<RunningRoutineTask>();
        tasks.push_back(trackRoutineTask(model->runRoutine(r.id, CommandOrigin::Scheduled, Uuid::create(), muse), state));
        return state;
    }

    // The messages of the routine's own chat (the project's active chat
    // before any run made one), as text.
    QStringList chatTexts()
    {
        std::optional<Uuid> thread = chats().activeThreadID(key());
        if (!model->routines().isEmpty() && model->routines().first().chatID)
            thread = model->routines().first().chatID;
        QStringList texts;
        if (thread)
            for (const ChatMessage &m : messagesOf(*thread))
                texts << m.text.toString();
        return texts;
    }

    QStringList promptFiles() const
    {
        return QDir(model->routinePromptDirectory()).entryList(QDir::Files | QDir::Hidden);
    }

    TempDir museDir;
    QString muse;
    std::vector<QCoro::Task<void>> tasks;
};

} // namespace corvel::test
