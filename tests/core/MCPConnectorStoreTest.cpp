/*
 * Checks a connector store against real files in a temporary directory, judging it by the JSON
 * left on disk and by the error kind it throws. Each test builds its own fixture, seeds the
 * settings file or leaves it absent, calls the store, then reads the file back independently of
 * it. Two top-level objects recur: "mcp_servers", the current home of entries, and "mcpServers",
 * the legacy one that is still read and edited. The expectations together fix which object wins,
 * when an edit merges or replaces, and when the file must stay untouched.
 */
#include "core/mcp/MCPConnectorStore.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include <sys/stat.h>

using namespace corvel;

namespace {

// Members initialise in declaration order, and each default uses the one before it: dir gives
// path, path gives store. Reordering them would build a path from an unconstructed directory. The
// "muse" folder is not made here, so a test that skips write() also makes the store create it.
struct ConnectorSettingsFile
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("muse/settings.json"));
    MCPConnectorStore store { path };

    void write(const QByteArray &text)
    {
        // QFile does not create parent directories, so the folder has to exist before the open.
        QDir().mkpath(dir.filePath(QStringLiteral("muse")));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    }
    // A file that cannot be opened also reads as empty bytes, so tests of absence ask
    // QFile::exists instead.
    QByteArray bytes() const
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Parses the disk afresh on each call and throws on invalid JSON. Parsed objects iterate in
    // key order, so the order in the file can only be checked through bytes().
    nlohmann::json root() const { return nlohmann::json::parse(bytes().toStdString()); }
};

// Left out, headers is nullopt rather than an empty map. The enabled field keeps its default,
// which the tests see written as true.
MCPConnector httpConnector(const QString &id, const QString &url, std::optional<QMap<QString, QString>> headers = {})
{
    MCPConnector c;
    c.id = id;
    c.transport = QStringLiteral("streamable_http");
    c.url = url;
    c.headers = std::move(headers);
    return c;
}

// Lets MCPConnectorError alone be caught; another exception type reaches the test runner. The
// final return only satisfies the signature, since ADD_FAILURE has already failed the test, even
// for a caller expecting emptyID.
MCPConnectorError::Kind thrownKind(const std::function<void()> &f)
{
    try {
        f();
    } catch (const MCPConnectorError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "nothing thrown";
    return MCPConnectorError::Kind::emptyID;
}

} // namespace

TEST(MCPConnectorStore, FirstWriteCreatesAnOwnerOnlySortedFile)
{
    ConnectorSettingsFile f;
    // A missing file lists as an empty load, and listing must not create it.
    EXPECT_EQ(f.store.connectors(), ConnectorLoad());
    EXPECT_FALSE(QFile::exists(f.path));
    // "zeta" goes in before "github" so that insertion order differs from the sorted order
    // expected below.
    f.store.upsert(httpConnector(QStringLiteral("zeta"), QStringLiteral("https://z.example/mcp")));
    f.store.upsert(MCPConnector::github());
    struct stat st {};
    ASSERT_EQ(::stat(f.path.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray text = f.bytes();
    EXPECT_LT(text.indexOf("\"github\""), text.indexOf("\"zeta\""));
    EXPECT_LT(text.indexOf("\"mcp_servers\""), text.indexOf("\"schema_version\""));
    EXPECT_EQ(f.root()["schema_version"], 1);
    // Comparing the whole object also proves that unset fields such as headers or command are left
    // out, not written as null. The outer parentheses keep the macro from splitting at the commas
    // in the braces.
    EXPECT_EQ(f.root()["mcp_servers"]["github"],
              (nlohmann::json { { "transport", "streamable_http" }, { "url", MCPConnector::githubEndpoint.toStdString() }, { "enabled", true } }));
}

TEST(MCPConnectorStore, ACorruptFileFailsEveryCallAndStaysAsItWas)
{
    // Three ways to be corrupt: a file that exists but holds zero bytes, unlike a missing one;
    // valid JSON whose root is not an object; and JSON cut short.
    for (const QByteArray &text : { QByteArray(), QByteArray("[1,2]"), QByteArray("{\"mcp_servers\": ") }) {
        ConnectorSettingsFile f;
        f.write(text);
        // The file's state is judged before the ID, so remove and setEnabled report corruptFile
        // here, not unknownConnector.
        const std::function<void()> calls[] = {
            [&] { f.store.connectors(); },
            [&] { f.store.upsert(MCPConnector::github()); },
            [&] { f.store.remove(QStringLiteral("github")); },
            [&] { f.store.setEnabled(QStringLiteral("github"), false); },
            [&] { f.store.repairDuplicateDefinitions(); },
        };
        for (const auto &call : calls) {
            try {
                call();
                ADD_FAILURE() << "no error for " << text.constData();
            } catch (const MCPConnectorError &e) {
                EXPECT_EQ(e, MCPConnectorError(MCPConnectorError::Kind::corruptFile, f.path));
                EXPECT_EQ(e.description(), QStringLiteral("corrupt settings file ") + f.path);
            }
        }
        EXPECT_EQ(f.bytes(), text);
    }
}

// The agent CLI's file, as a person may have left it: each is refused as a
// corrupt file at once, by every call, and left as it was.
TEST(MCPConnectorStore, AnOddSettingsFileIsCorruptWithoutWaitingOrEndingTheProcess)
{
    // A million opening and a million closing brackets form well-formed JSON, so only the depth
    // can be objected to. A parser that recursed once per level could exhaust the stack and end
    // the process.
    constexpr int depth = 1000000;
    const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
    const struct
    {
        const char *name;
        QByteArray text; // none: a pipe stands at the path
    } cases[] = {
        { "a pipe", {} },
        { "nested deep in an entry", R"({"mcp_servers":{"github":{"transport":"stdio","command":"gh","args":)" + deep + "}}}" },
        { "nested deep beside the connectors", R"({"mcp_servers":{},"history":)" + deep + "}" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorSettingsFile f;
        // The pipe case never goes through write(), so the folder is made here for both kinds of
        // case.
        QDir().mkpath(f.dir.filePath(QStringLiteral("muse")));
        std::optional<corvel::test::PipeInPlaceOfFile> pipe;
        // isNull, not isEmpty, marks the pipe case: the {} initialiser gives a null QByteArray.
        if (c.text.isNull())
            pipe.emplace(f.path);
        else
            f.write(c.text);
        const std::function<void()> calls[] = {
            [&] { f.store.connectors(); },
            [&] { f.store.upsert(MCPConnector::github()); },
            [&] { f.store.setEnabled(QStringLiteral("github"), false); },
        };
        for (const auto &call : calls) {
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const MCPConnectorError &e) {
                EXPECT_EQ(e, MCPConnectorError(MCPConnectorError::Kind::corruptFile, f.path));
            }
        }
        // bytes() cannot serve for a pipe, because opening one for reading waits for a writer. The
        // S_ISFIFO check shows that no call, upsert included, put a regular file in its place.
        if (pipe) {
            EXPECT_FALSE(pipe->finish()) << "the settings file was read as a pipe waits for its writer";
            struct stat st;
            EXPECT_TRUE(::stat(QFile::encodeName(f.path).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        } else {
            EXPECT_EQ(f.bytes(), c.text);
        }
    }
}

TEST(MCPConnectorStore, ListingIsLenientAndTheCurrentObjectWins)
{
    ConnectorSettingsFile f;
    f.write(R"({
      "mcpServers": { "dup": { "transport": "stdio", "command": "old" }, "legacy": { "transport": "stdio", "command": "l" } },
      "mcp_servers": {
        "dup": { "transport": "stdio", "command": "new" },
        "sse": { "transport": "sse", "url": "https://x" },
        "text": "nope",
        "bare": { "url": "https://x" },
        "nourl": { "transport": "streamable_http" },
        "loose": { "transport": "stdio", "command": "c", "enabled": "false", "args": [1], "env": { "A": 2 } }
      }
    })");
    const ConnectorLoad load = f.store.connectors();
    // "bare" has no transport, "sse" has an unknown one and "text" is not an object. "nourl" is
    // still listed, as a missing url does not stop an entry from loading.
    EXPECT_EQ(load.skippedIDs, (QStringList{ "bare", "sse", "text" }));
    QStringList ids;
    for (const MCPConnector &c : load.connectors)
        ids << c.id;
    EXPECT_EQ(ids, (QStringList{ "dup", "legacy", "loose", "nourl" }));
    // The indexes rely on the sorted order just checked: 0 is dup, 2 is loose, 3 is nourl.
    EXPECT_EQ(load.connectors[0].command, QStringLiteral("new"));
    // Values of the wrong type count as absent: the string "false" leaves enabled at true, and
    // args [1] and env {"A": 2} come back unset.
    EXPECT_TRUE(load.connectors[2].enabled);
    EXPECT_FALSE(load.connectors[2].args);
    EXPECT_FALSE(load.connectors[2].env);
    EXPECT_FALSE(load.connectors[3].url);

    // Only an ID present in both objects is repaired, by dropping the legacy copy; a second run
    // finds nothing and leaves the bytes identical.
    EXPECT_EQ(f.store.repairDuplicateDefinitions(), QStringList{ "dup" });
    EXPECT_FALSE(f.root()["mcpServers"].contains("dup"));
    EXPECT_EQ(f.root()["mcp_servers"]["dup"]["command"], "new");
    const QByteArray after = f.bytes();
    EXPECT_TRUE(f.store.repairDuplicateDefinitions().isEmpty());
    EXPECT_EQ(f.bytes(), after);
}

TEST(MCPConnectorStore, UpsertMergesKeepsUnknownKeysAndRetiresTheLegacyEntry)
{
    ConnectorSettingsFile f;
    f.write(R"({"schema_version":"v","other":{"b":1,"a":2},
      "mcp_servers":{"x":{"transport":"streamable_http","url":"https://a","headers":{"H":"v"},"note":"keep"}},
      "mcpServers":{"x":{"transport":"stdio","command":"c","legacyNote":1}}})");
    // The new connector carries no headers, so the stored "headers" key must go, while the unknown
    // "note" survives. "legacyNote" is not carried over from the retired entry.
    f.store.upsert(httpConnector(QStringLiteral("x"), QStringLiteral("https://b")));
    const nlohmann::json root = f.root();
    EXPECT_EQ(root["mcp_servers"]["x"],
              (nlohmann::json { { "transport", "streamable_http" }, { "url", "https://b" }, { "enabled", true }, { "note", "keep" } }));
    // Retiring the last legacy entry removes the emptied object too, whereas remove() leaves an
    // empty one behind.
    EXPECT_FALSE(root.contains("mcpServers"));
    EXPECT_EQ(root["schema_version"], "v");
    EXPECT_EQ(root["other"], (nlohmann::json { { "a", 2 }, { "b", 1 } }));
}

TEST(MCPConnectorStore, ValidationComesBeforeAnyWrite)
{
    ConnectorSettingsFile f;
    MCPConnector stdio;
    stdio.id = QStringLiteral("s");
    stdio.transport = QStringLiteral("stdio");
    MCPConnector other = stdio;
    other.transport = QStringLiteral("sse");
    MCPConnector blank = MCPConnector::github();
    // An ID of whitespace alone counts as empty.
    blank.id = QStringLiteral(" \n");
    const QMap<QString, QString> auth { { QStringLiteral("Authorization"), QStringLiteral("Bearer abcdefgh") } };
    const struct
    {
        MCPConnector connector;
        MCPConnectorError::Kind kind;
    } cases[] = {
        { blank, MCPConnectorError::Kind::emptyID },
        { httpConnector(QStringLiteral("h"), QStringLiteral("ftp://x")), MCPConnectorError::Kind::missingURL },
        { httpConnector(QStringLiteral("h"), QStringLiteral("http://example.com/mcp"), auth), MCPConnectorError::Kind::cleartextCredentials },
        { stdio, MCPConnectorError::Kind::missingCommand },
        { other, MCPConnectorError::Kind::unknownTransport },
    };
    for (const auto &c : cases)
        EXPECT_EQ(thrownKind([&] { f.store.upsert(c.connector); }), c.kind);
    // All five rejected connectors went to this one store, so a single early write would show
    // here.
    EXPECT_FALSE(QFile::exists(f.path));
    // Without headers plain http off this computer is allowed.
    f.store.upsert(httpConnector(QStringLiteral("h"), QStringLiteral("http://example.com/mcp")));
    // The loopback address may take credentials over plain http. The entry "h" stored above may
    // not, so adding a token to it later fails just as an upsert with headers does.
    f.store.upsert(httpConnector(QStringLiteral("l"), QStringLiteral("http://127.0.0.1:9/mcp"), auth));
    EXPECT_EQ(thrownKind([&] { f.store.setAuthorizationToken(QStringLiteral("h"), QStringLiteral("abcdefgh")); }),
              MCPConnectorError::Kind::cleartextCredentials);
}

TEST(MCPConnectorStore, EditsLandWhereTheEntryLives)
{
    ConnectorSettingsFile f;
    f.write(R"({"mcpServers":{"old":{"transport":"stdio","command":"c"}}})");
    f.store.setEnabled(QStringLiteral("old"), false);
    EXPECT_EQ(f.root()["mcpServers"]["old"]["enabled"], false);
    // Clearing the token on an entry without headers leaves an empty headers object.
    f.store.setAuthorizationToken(QStringLiteral("old"), std::nullopt);
    EXPECT_EQ(f.root()["mcpServers"]["old"]["headers"], nlohmann::json::object());
    EXPECT_EQ(thrownKind([&] { f.store.setEnabled(QStringLiteral("none"), true); }), MCPConnectorError::Kind::unknownConnector);
    EXPECT_EQ(thrownKind([&] { f.store.remove(QStringLiteral("none")); }), MCPConnectorError::Kind::unknownConnector);
    f.store.remove(QStringLiteral("old"));
    // Indexing a missing key on this non-const json would yield null, which differs from {}, so
    // both objects must really be in the file.
    EXPECT_EQ(f.root()["mcpServers"], nlohmann::json::object());
    EXPECT_EQ(f.root()["mcp_servers"], nlohmann::json::object());
}

TEST(MCPConnectorStore, BridgeEntriesReplaceTheEntryWholeAndTurnBack)
{
    ConnectorSettingsFile f;
    const QString exe = QStringLiteral("/opt/corvel/Corvel");
    MCPConnector hosted = MCPConnector::github(QStringLiteral("Work"));
    hosted.headers = QMap<QString, QString>{ { QStringLiteral("Authorization"), QStringLiteral("Bearer abcdefgh") } };
    f.store.upsert(hosted);
    f.store.upsert(MCPConnector::cloudflare());
    // The cloudflare entry exists, yet this bridge refuses it with the same kind as an ID that was
    // never stored.
    EXPECT_EQ(thrownKind([&] { f.store.setKeychainBridge(QStringLiteral("cloudflare"), exe, true); }),
              MCPConnectorError::Kind::unknownConnector);
    EXPECT_EQ(thrownKind([&] { f.store.setKeychainBridge(QStringLiteral("nothing"), exe, true); }),
              MCPConnectorError::Kind::unknownConnector);

    f.store.setKeychainBridge(QStringLiteral("github-work"), exe, false);
    // Unlike upsert, the bridge does not merge: exact equality shows that url and headers, with
    // the bearer token, are gone from the file.
    const nlohmann::json bridge = f.root()["mcp_servers"]["github-work"];
    EXPECT_EQ(bridge, (nlohmann::json { { "transport", "stdio" }, { "command", exe.toStdString() },
                                        { "args", { "--mcp-bridge", "github-work" } }, { "enabled", false } }));

    f.store.setHostedPreset(QStringLiteral("github-work"));
    // Sorted by ID, cloudflare is 0 and github-work is 1. value() gives a default connector when
    // out of range, so a missing entry fails the id check instead of crashing. The disabled state
    // set with the bridge survives the turn back.
    const MCPConnector back = f.store.connectors().connectors.value(1);
    EXPECT_EQ(back.id, QStringLiteral("github-work"));
    EXPECT_EQ(back.url, MCPConnector::githubEndpoint);
    EXPECT_FALSE(back.enabled);
    EXPECT_FALSE(back.command);

    f.store.setCustomBridge(QStringLiteral("cloudflare"), exe, true);
    // A brace list of two plain strings becomes a JSON array; it would be an object only if each
    // element were itself a key and value pair.
    EXPECT_EQ(f.root()["mcp_servers"]["cloudflare"]["args"], (nlohmann::json { "--mcp-custom-bridge", "cloudflare" }));
    MCPConnector plain;
    plain.id = QStringLiteral("p");
    plain.transport = QStringLiteral("stdio");
    plain.command = QStringLiteral("/bin/tool");
    // An ordinary stdio command, never stored and without bridge arguments, is turned away.
    EXPECT_EQ(thrownKind([&] { f.store.writeSanitizedBridge(plain); }), MCPConnectorError::Kind::unknownConnector);
}
