#pragma once

// A model on real stores in a fresh data folder, for the tests of its
// commands: projects in real folders, real git, the removal journal and the
// pull-request state file.

#include "ModelTestSupport.h"

#include "core/command/AppCommandDispatcher.h"
#include "core/conversation/ConversationStore.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/SerialExecutor.h"
#include "model/NamedTask.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace corvel::test {

// Runs a model operation to its end on the test's event loop. (QCoro's own
// waitFor never returns for a task that finished before its loop started.)
template<typename T>
T wait(QCoro::Task<T> &&task)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                result = true;
            } else {
                result.emplace(co_await std::move(t));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = runner(std::move(task));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The error a finished operation threw, or none.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> &&task)
{
    try {
        wait(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template<typename T>
QCoro::Task<T> awaitNamedTask(NamedTask<T> named)
{
    if constexpr (std::is_void_v<T>)
        co_await named;
    else
        co_return co_await named;
}

template<typename T>
T wait(NamedTask<T> &&named)
{
    return wait(awaitNamedTask(std::move(named)));
}

template<typename T>
std::exception_ptr failureOf(NamedTask<T> &&named)
{
    return failureOf(awaitNamedTask(std::move(named)));
}

template<typename E>
bool isError(std::exception_ptr e, std::function<bool(const E &)> check = [](const E &) { return true; })
{
    if (!e)
        return false;
    try {
        std::rethrow_exception(e);
    } catch (const E &error) {
        return check(error);
    } catch (...) {
    }
    return false;
}

struct CommandFixture : ModelFixture
{
    explicit CommandFixture(bool withJournal = true, HistoryWrites writes = HistoryWrites::OnQueue,
                            std::optional<double> hostShutdownPhaseSeconds = std::nullopt,
                            UserNotificationCenter *notifications = nullptr)
        : ModelFixture(std::make_unique<PreferenceStore>(QString()), writes, hostShutdownPhaseSeconds, notifications)
    {
        data = &dir;
        CorvelModel &m = *model;
        if (withJournal) {
            m.setProjectRemovalJournal(std::make_shared<ProjectRemovalJournal>(data->path()));
            m.setStoreDirectory(data->path());
        }
        m.restorePRPublicationState(data->path());
    }

    // A registered project in a new folder of its own.
    ProjectRecord addFolderProject(const QString &name)
    {
        const QString folder = data->file(u"projects/"_qs + name);
        QDir().mkpath(folder);
        return await(model->store()->addProject(name, folder));
    }

    // A new folder outside every repository, not registered.
    QString outsideFolder(const QString &name)
    {
        if (outside.isEmpty())
            outside = PrivateTemp::makeFolder(u"corvel-model-test-"_qs);
        const QString folder = outside + u"/"_qs + name;
        QDir().mkpath(folder);
        return folder;
    }

    // A registered project in a folder outside every repository (the test
    // area itself lies inside the source tree's repository).
    ProjectRecord addOutsideRepository(const QString &name)
    {
        ProjectRecord p = await(model->store()->addProject(name, outsideFolder(name)));
        loadProjects();
        return p;
    }

    ~CommandFixture()
    {
        // The model lets its background work end when it goes, and that work
        // calls the neighbours above, which write into this fixture.
        releaseModel();
        if (!outside.isEmpty())
            files::removeAll(outside);
    }

    // Loads the stores into the model as a reload would, without the rest.
    void loadProjects() { model->setProjects(await(model->store()->allProjects())); }

    // A registered project whose folder is a repository of its own, on the
    // branch "main" until the test moves it (the test area lies inside the
    // source tree's repository, whose branch any other folder reads).
    ProjectRecord addRepositoryProject(const QString &name)
    {
        initRepository(data->file(u"projects/"_qs + name));
        return addAndLoad(name);
    }

    ProjectRecord addAndLoad(const QString &name)
    {
        ProjectRecord p = addFolderProject(name);
        loadProjects();
        return p;
    }

    qsizetype dispatchedCount() { return await(model->dispatcher().dispatchedCount()); }
    bool hasDispatched(const Uuid &id) { return await(model->dispatcher().hasDispatched(id)); }

    corvel::test::TempDir *data = nullptr;
    QString outside;
};

} // namespace corvel::test
