#pragma once

#include "core/conversation/ConversationStore.h"
#include "core/util/Files.h"
#include "support/TestSupport.h"
#include "support/FileWrites.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace corvel::test {

inline const QString kProject = QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF");
inline const QString kOtherProject = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

// A store on a fresh folder, driven by a manual clock.
class ConversationFixture : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    QString folder() const { return m_dir.file(QStringLiteral("data")); }
    QString file() const { return folder() + QStringLiteral("/conversations.json"); }

    void open() { store = ConversationStore::open(folder(), { &clock, std::nullopt, writeOnQueue }); }
    // Drops the store (after its queued work) and opens the folder again.
    void reopen()
    {
        store->waitForWriteQueue();
        store.reset();
        open();
    }

    // Moves time and lets the write queue run what fell due.
    void advance(double seconds)
    {
        clock.advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
        store->waitForWriteQueue();
    }

    Json fileJson() const { return json::parse(readFile(file())); }

    // The store's writes of its file from now on, as the kernel sees them.
    struct Writes : FileWrites
    {
        explicit Writes(const ConversationFixture &f) : FileWrites(f.folder(), QLatin1String(ConversationStore::fileName)) { }
    };

    // A folder, not empty, where each write renames its copy to: every write
    // fails at its last step, after its copy was made, and the folder itself
    // stays as it is (still watched by a Writes).
    void blockTheFile()
    {
        QFile::remove(file());
        QDir().mkpath(file() + QStringLiteral("/in-the-way"));
    }
    void unblockTheFile() { QDir(file()).removeRecursively(); }

    // Takes the folder away so that writes and the writability check fail,
    // whoever runs the tests (root ignores permission bits).
    void breakFolder() { QDir(folder()).removeRecursively(); }
    void repairFolder() { QDir().mkpath(folder()); }
    // The status of a write the broken folder refused: the change unsaved,
    // with the failure's words.
    ConversationSaveStatus failedStatus()
    {
        const ConversationSaveStatus failing = store->saveStatus();
        EXPECT_TRUE(failing.pendingChanges);
        EXPECT_TRUE(failing.errorDescription.has_value());
        return failing;
    }
    // Once the folder takes writes again, the store's retry saves what
    // `failing` left unsaved.
    void expectRetriedAfterRepair(const ConversationSaveStatus &failing)
    {
        repairFolder();
        advance(1);
        EXPECT_EQ(store->saveStatus(), (ConversationSaveStatus{ false, std::nullopt, failing.version }));
    }

    TempDir m_dir;
    ManualClock clock;
    // Set before SetUp to open the store as the window does.
    bool writeOnQueue = false;
    std::shared_ptr<ConversationStore> store;
};

} // namespace corvel::test
