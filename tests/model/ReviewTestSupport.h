#pragma once

// Projects in real git repositories for the change-review, check, checkpoint
// and worktree tests of the model.

#include "CommandTestSupport.h"
#include "support/TestSupport.h"

#include "core/checkpoint/CheckpointStore.h"
#include "core/git/SnapshotStore.h"
#include "model/secrets/SecretRedactionSource.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <sys/stat.h>

namespace corvel::test {

// Saved secrets as a test gives them; `readable` false plays a locked keyring.
class ScriptedSecrets : public SecretRedactionSource
{
public:
    QList<NamedSecret> pairs;
    bool readable = true;

    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        if (!readable)
            co_return std::nullopt;
        co_return SecretRedactionSnapshot{ pairs, 1 };
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override
    {
        return SecretReference::redacted(text, pairs);
    }
};

struct ReviewFixture : CommandFixture
{
    // A registered project in a new repository with one commit of a.txt and
    // b.txt, outside every other repository.
    ProjectRecord addRepository(const QString &name)
    {
        if (outside.isEmpty())
            outside = PrivateTemp::makeFolder(u"corvel-review-test-"_qs);
        const QString folder = outside + u"/"_qs + name;
        initRepository(folder);
        writeFile(folder + u"/a.txt"_qs, "one\n");
        writeFile(folder + u"/b.txt"_qs, "two\n");
        commitAll(folder, u"first"_qs);
        ProjectRecord p = await(model->store()->addProject(name, folder));
        loadProjects();
        return p;
    }

    void selectProject(const ProjectRecord &p) { wait(model->select(p.id, CommandOrigin::Sidebar, Uuid::create())); }

    // What the model's review holds for the selected project.
    ChangeSnapshot capture()
    {
        wait(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
        return *model->currentSnapshot();
    }

    static void writeScriptFile(const QString &path, const QByteArray &body)
    {
        writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
};

} // namespace corvel::test
