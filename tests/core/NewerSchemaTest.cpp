/*
 * Checks that a file with a higher schema version is recognised and left alone. One table of
 * version texts serves both tests: the first gives the parsed value to the version check, the
 * second puts the text into a project file that a loaded store then tries to change.
 */
#include "core/store/ProjectStore.h"
#include "core/store/RecordStoreCore.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A version as JSON text and the number to be reported for it, or nullopt when it does not count
// as newer. Fractions round up, so 2.5 is reported as 3 and 1.001 as 2, and values too large for
// qint64 are held at its maximum.
struct SchemaCase
{
    const char *version; // the JSON text of the schemaVersion value
    std::optional<qint64> newer;
};

// Any number above ours is a file of a newer Corvel, whole or not; what is
// no number is left to the decoder to refuse.
const SchemaCase kSchemaCases[] = {
    { "2", 2 },
    { "2.5", 3 },
    { "1.001", 2 },
    { "1e3", 1000 },
    { "18446744073709551615", std::numeric_limits<qint64>::max() },
    { "1e300", std::numeric_limits<qint64>::max() },
    { "1", std::nullopt },
    { "1.0", std::nullopt },
    { "0.5", std::nullopt },
    { "0", std::nullopt },
    { "-7", std::nullopt },
    { "\"2\"", std::nullopt },
    { "null", std::nullopt },
    { "[2]", std::nullopt },
};

} // namespace

TEST(NewerSchema, AnyNumberAboveTheSupportedVersionIsNewer)
{
    for (const SchemaCase &c : kSchemaCases) {
        const Json value = json::parse(QByteArray(c.version));
        EXPECT_EQ(newerSchemaVersion(value, 1), c.newer) << c.version;
    }
}

TEST(NewerSchema, AStoreNeverWritesOverAFileANewerCorvelWroteSinceItsLoad)
{
    PrivateFolder dir;
    ManualClock clock;
    const QString data = dir.folder(QStringLiteral("data"));
    const QString file = data + QStringLiteral("/projects.json");
    ProjectStore store(data, { GitRootDiscovery(), &clock });
    // Adding the project first gives the store a record it can rename, so the rename below can
    // fail over the file and not over an unknown id.
    const ProjectRecord p = await(store.addProject(QStringLiteral("P"), dir.folder(QStringLiteral("p"))));

    for (const SchemaCase &c : kSchemaCases) {
        if (!c.newer)
            continue;
        // The version is spliced in as text so that forms such as 1e3 reach the file exactly as
        // listed.
        const QByteArray theirs = "{\"schemaVersion\":" + QByteArray(c.version) + ",\"projects\":[]}";
        writeFile(file, theirs);
        const auto e = errorOf<NewerSchemaError>([&] { await(store.rename(p.id, QStringLiteral("Q"))); });
        EXPECT_EQ(e.foundVersion(), *c.newer) << c.version;
        // The refusal must come before the write, leaving the other file byte for byte as it was.
        EXPECT_EQ(readFile(file), theirs) << c.version;
    }
}
