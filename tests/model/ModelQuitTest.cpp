#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "model/CorvelModel.h"
#include "CommandTestSupport.h"
#include "support/WriteFaults.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Everything written to file descriptor 2 while it lives.
class CapturedStandardError
{
public:
    explicit CapturedStandardError(const QString &file)
        : m_file(file)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }

    QByteArray text()
    {
        restore();
        return readFile(m_file);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QString m_file;
    int m_saved = -1;
};

const QString kQuitKey = QStringLiteral("corvel.quit.flushFailed");

} // namespace

TEST(ModelQuit, TheFlushWritesAPendingDraftAndClearsAnEarlierNotice)
{
    ModelFixture f;
    f.prefs->setString(kQuitKey, QStringLiteral("Quit-time save failed (old); recent streamed text may be missing."));
    const ChatThread thread = f.model->conversationStore()->newThread(QStringLiteral("P"));
    f.model->conversationStore()->setDraft(thread.id, QStringLiteral("unsent"));

    f.model->flushForQuit();

    // Another store on the same folder reads what the quit left on disk.
    const auto reread = ConversationStore::open(f.dir.path(), ConversationStore::Options{ &f.clock, std::nullopt });
    EXPECT_EQ(reread->draft(thread.id), QStringLiteral("unsent"));
    EXPECT_FALSE(f.prefs->contains(kQuitKey));
}

TEST(ModelQuit, AFailedFlushSaysSoOnStandardErrorAndLeavesTheNoticeForTheNextLaunchOnly)
{
    TempDir dir;
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    {
        auto model = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
        const ChatThread thread = model->conversationStore()->newThread(QStringLiteral("P"));
        model->conversationStore()->setDraft(thread.id, QStringLiteral("unsent"));

        WriteSteps failing("rename");
        CapturedStandardError captured(dir.file(QStringLiteral("stderr")));
        model->flushForQuit();
        // The store logs its own failure too; the quit's line is one line of its own.
        QList<QByteArray> ours;
        for (const QByteArray &line : captured.text().split('\n'))
            if (line.startsWith("corvel: "))
                ours.append(line);
        EXPECT_EQ(ours, QList<QByteArray>{ QByteArray("corvel: quit-time conversation flush failed (injected failure at "
                                                      "rename: Input/output error); the streaming tail may be lost.") });
    }
    EXPECT_EQ(prefs.string(kQuitKey),
              QStringLiteral("Quit-time save failed (Injected failure at rename: Input/output error); "
                             "recent streamed text may be missing."));

    const auto next = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
    EXPECT_EQ(next->quitFlushNotice(), QStringLiteral("Quit-time save failed (Injected failure at rename: Input/output "
                                                      "error); recent streamed text may be missing."));
    EXPECT_FALSE(prefs.contains(kQuitKey));
}

TEST(ModelQuit, TheBoundedShutdownWithoutAHostResetsTheRuntimeAndPlanReview)
{
    ModelFixture f;
    f.model->setRuntimeConnected(true);
    f.model->setHostRestricted(true);
    f.model->setPlanSwitching(true);
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setAgentError(QStringLiteral("agent"));
    f.model->setPlanMode(true);
    f.model->setPlanModeError(QStringLiteral("plan"));
    const quint64 generation = f.model->runtimeGeneration();

    EXPECT_TRUE(wait(f.model->shutdownRuntimeBounded(8)));

    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(f.model->planSwitching());
    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_FALSE(f.model->agentError());
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->planModeError());
    EXPECT_GT(f.model->runtimeGeneration(), generation) << "nothing of the old host is used once the shutdown began";
}
