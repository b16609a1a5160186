/*
 * Tests the bridge that reads MCP requests line by line from a descriptor and posts them over HTTP
 * with a stored key. The lower tests feed the bounded line reader from prepared chunks, with no
 * descriptors involved. The upper ones run the bridge on the calling thread between three pipes,
 * while helper threads feed its input and drain its output, and a loopback server stands in for
 * the remote endpoint. Exit status, standard output and the error line are compared together,
 * since a caller sees just these.
 */
#include "support/LoopbackHttpServer.h"

#include "core/mcp/MCPBridgeClient.h"
#include "core/mcp/MCPKeychainBridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <unistd.h>

using namespace corvel;
using corvel::test::LoopbackHttpServer;
using corvel::test::LoopbackRequest;
using corvel::test::LoopbackResponse;

namespace {

// A bridge run over pipes: input written up front, then closed; output and
// error collected after the run.
struct KeychainBridgePipes
{
    // Index 0 is the read end and 1 the write end. The bridge gets in[0], out[1] and err[1]; the
    // test keeps the opposite ends.
    int in[2], out[2], err[2];
    KeychainBridgePipes()
    {
        (void)::pipe(in);
        (void)::pipe(out);
        (void)::pipe(err);
    }
    ~KeychainBridgePipes()
    {
        // Only the read ends are closed here, because run closes the three write ends. Each object
        // therefore serves exactly one run.
        for (int fd : { in[0], out[0], err[0] })
            ::close(fd);
    }
    MCPBridgeStreams streams() const { return { in[0], out[1], err[1] }; }

    // Feeds input from a thread, since it may be larger than a pipe holds.
    template<typename Run>
    std::pair<int, std::pair<QByteArray, QByteArray>> run(const QByteArray &input, Run body)
    {
        // Closing in[1] after the last byte is what gives the bridge its end of input; without it
        // a relay would wait for another line. Input that the body leaves unread must fit in the
        // pipe, because in[0] stays open until the destructor and the join below would wait for
        // the feeder.
        std::thread feeder([&] {
            MCPKeychainBridge::writeAll(in[1], input);
            ::close(in[1]);
        });
        QByteArray output, error;
        // Both outputs are drained while the body runs, so a long reply cannot fill a pipe and
        // block it.
        std::thread outReader([&] { output = drain(out[0]); });
        std::thread errReader([&] { error = drain(err[0]); });
        // The write ends have to be closed between the body's return and the joins: drain stops at
        // end of file, which comes only once no write end is open.
        const int status = body(streams());
        ::close(out[1]);
        ::close(err[1]);
        feeder.join();
        outReader.join();
        errReader.join();
        return { status, { output, error } };
    }

    static QByteArray drain(int fd)
    {
        QByteArray all;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }
};

// Hands the pieces over one read each, or in parts where the room asked for
// is smaller.
MCPBoundedLineReader::Read chunks(QList<QByteArray> pieces)
{
    // The lambda is mutable because it uses up its own copy of the pieces. A return of 0 means end
    // of input, so an empty piece in the list would end the stream early.
    return [pieces](char *data, qsizetype room) mutable -> qsizetype {
        if (pieces.isEmpty())
            return 0;
        // What does not fit stays for the next read: with room for 3, "abcd\nxy" gives "abc" and
        // leaves "d\nxy".
        const qsizetype n = std::min(room, pieces.first().size());
        std::memcpy(data, pieces.first().constData(), size_t(n));
        pieces.first().remove(0, n);
        if (pieces.first().isEmpty())
            pieces.removeFirst();
        return n;
    };
}

// Copies the line, since the view the reader returns holds only until the next call.
std::optional<QByteArray> nextLine(MCPBoundedLineReader &reader)
{
    const std::optional<QByteArrayView> line = reader.nextLine();
    return line ? std::optional(line->toByteArray()) : std::nullopt;
}

} // namespace

TEST(MCPBoundedLineReader, CutsLinesAtTheLimit)
{
    // The limit counts the bytes before the line feed, so "abcd" just fits in 4. A carriage return
    // counts as content and is kept, and "xy" and "z" from separate reads join into one line.
    MCPBoundedLineReader reader(4, chunks({ "ab\r\n\n", "abcd\nxy", "z" }));
    EXPECT_EQ(nextLine(reader), QByteArray("ab\r"));
    EXPECT_EQ(nextLine(reader), QByteArray(""));
    EXPECT_EQ(nextLine(reader), QByteArray("abcd"));
    // The last line needs no line feed.
    EXPECT_EQ(nextLine(reader), QByteArray("xyz"));
    EXPECT_EQ(nextLine(reader), std::nullopt);

    // Five bytes are too many whether the line feed is already in sight or the line is still open
    // when the input ends.
    for (const auto &pieces : { QList<QByteArray>{ "abcde\n" }, QList<QByteArray>{ "abc", "de" } }) {
        MCPBoundedLineReader over(4, chunks(pieces));
        EXPECT_THROW(over.nextLine(), MCPBridgeInputError);
    }
}

// Lines that arrive many to a read, and one that spans reads and outgrows
// the first buffer, come out whole and in order; each line stays as it was
// returned until the next is asked for.
TEST(MCPBoundedLineReader, KeepsLinesWholeAcrossReadsAndBufferGrowth)
{
    QByteArray stream;
    QList<QByteArray> expected;
    for (int i = 0; i < 2000; ++i)
        expected.append("line " + QByteArray::number(i));
    // Longer than three times readRoom and not a multiple of it, so the line cannot come from one
    // read of that size. The short line after it shows that the reader finds its place again.
    expected.append(QByteArray(3 * MCPBoundedLineReader::readRoom + 17, 'L'));
    expected.append("after");
    for (const QByteArray &line : expected)
        stream += line + '\n';
    QList<QByteArray> pieces;
    // Cuts at fixed distances, without regard to line ends, so pieces may begin and end inside a
    // line.
    for (qsizetype at = 0; at < stream.size(); at += 40'000)
        pieces.append(stream.mid(at, 40'000));

    MCPBoundedLineReader reader(MCPBoundedLineReader::defaultLimit, chunks(pieces));
    for (const QByteArray &want : expected) {
        const std::optional<QByteArrayView> line = reader.nextLine();
        ASSERT_TRUE(line);
        ASSERT_TRUE(*line == QByteArrayView(want));
    }
    EXPECT_EQ(reader.nextLine(), std::nullopt);
}

TEST(MCPKeychainBridge, ServesOnlySluggedGitHubAndLinearIds)
{
    for (const char *id : { "github", "linear", "github-work", "linear-acme-2" })
        EXPECT_TRUE(MCPKeychainBridge::endpoint(QString::fromUtf8(id))) << id;
    // A known prefix is not enough: "githubber" lacks the dash, "github-" has nothing after it,
    // and "github--x" and the capital in "github-Acme" break the slug.
    for (const char *id : { "github-Acme", "github-", "gitlab", "cloudflare", "sentry-x", "foo", "github--x", "githubber" })
        EXPECT_FALSE(MCPKeychainBridge::endpoint(QString::fromUtf8(id))) << id;
}

TEST(MCPKeychainBridge, RefusesUnsupportedIdsAndUnusableKeys)
{
    const struct
    {
        const char *id;
        // nullopt leaves the store without an item, which must be told apart from an item that is
        // present but unusable. The first case has a usable key, so its refusal rests on the id
        // alone.
        std::optional<QString> key;
        int status;
        QByteArray line;
    } cases[] = {
        { "github-Acme", QStringLiteral("abcdefgh"), 2, MCPKeychainBridge::unsupportedLine },
        { "github", std::nullopt, 3, MCPKeychainBridge::keyUnavailableLine },
        { "github", QStringLiteral("abcdefg"), 3, MCPKeychainBridge::keyUnsafeLine },
        { "github", QStringLiteral(" abcdefgh"), 3, MCPKeychainBridge::keyUnsafeLine },
        { "github", QStringLiteral("abcdefgh\n"), 3, MCPKeychainBridge::keyUnsafeLine },
        // A line break inside the key would split the Authorization header.
        { "github", QStringLiteral("abcd\r\nX-Evil: 1"), 3, MCPKeychainBridge::keyUnsafeLine },
    };
    for (const auto &c : cases) {
        QMap<QString, QString> items;
        if (c.key)
            items.insert(MCPKeychainBridge::keyName(QString::fromUtf8(c.id)), *c.key);
        const auto store = std::make_shared<EphemeralSecretStore>(items);
        KeychainBridgePipes pipes;
        // One line of input is waiting in each case, so the empty output checked below shows that
        // a refusal answers nothing.
        const auto [status, streams] = pipes.run("{}\n", [&](MCPBridgeStreams s) {
            return MCPKeychainBridge::run(QString::fromUtf8(c.id), store, s);
        });
        EXPECT_EQ(status, c.status) << c.id;
        EXPECT_EQ(streams.first, QByteArray()) << c.id;
        EXPECT_EQ(streams.second, c.line) << c.id;
    }
}

TEST(MCPKeychainBridge, RelaysEveryLineWithTheKeyAsBearerToken)
{
    LoopbackHttpServer server([](const LoopbackRequest &request) {
        LoopbackResponse r;
        r.headers = { { "Content-Type", "application/json" } };
        // Only a request with an id gets a JSON reply. The notification has none and gets 202 with
        // an empty body, which must put no line on the output.
        r.body = request.body.contains("\"id\"") ? QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})") : QByteArray();
        r.status = r.body.isEmpty() ? 202 : 200;
        return r;
    });
    const auto store = std::make_shared<EphemeralSecretStore>(
            QMap<QString, QString>{ { MCPKeychainBridge::keyName(QStringLiteral("github-work")), QStringLiteral("ghp_12345678") } });
    KeychainBridgePipes pipes;
    // Five lines go in: a ping ending in CR LF, bytes that are not UTF-8, an empty line, a
    // notification, and a ping without a line feed. The second and third are answered locally, so
    // three posts reach the server and four lines come out.
    const QByteArray input = QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\r\n" + "\xff\xfe\n" + "\n"
            + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const auto [status, streams] = pipes.run(input, [&](MCPBridgeStreams s) {
        // The last argument replaces the endpoint lookup, so the real id and its stored key are
        // used against the loopback server.
        return MCPKeychainBridge::run(QStringLiteral("github-work"), store, s,
                                      [&](const QString &) { return std::optional<QString>(server.url()); });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(streams.second, QByteArray());
    EXPECT_EQ(streams.first, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})") + "\n" + MCPKeychainBridge::invalidUtf8Line
                                     + R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid MCP request"}})"
                                     + "\n" + R"({"jsonrpc":"2.0","id":1,"result":{}})" + "\n");
    const QList<LoopbackRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].headers.value("authorization"), "Bearer ghp_12345678");
    // The carriage return stays part of the posted line.
    EXPECT_TRUE(requests[0].body.endsWith("}\r"));
}

TEST(MCPKeychainBridge, ALineOverEightMebibytesEndsTheRelay)
{
    int posted = 0;
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        ++posted;
        LoopbackResponse r;
        r.headers = { { "Content-Type", "application/json" } };
        r.body = R"({"jsonrpc":"2.0","id":1,"result":{}})";
        return r;
    });
    const QByteArray head = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"p":")";
    for (const qsizetype extra : { 0, 1 }) {
        posted = 0;
        // The fill makes up the exact size: head is 52 bytes and the closing quote and braces are
        // 3, so limit + extra - 55 letters are needed.
        const QByteArray line = head + QByteArray(MCPBoundedLineReader::defaultLimit + extra - head.size() - 3, 'a') + "\"}}";
        ASSERT_EQ(line.size(), MCPBoundedLineReader::defaultLimit + extra);
        MCPBridgeClient client(server.url(), {});
        KeychainBridgePipes pipes;
        // The ping behind the long line tells whether the relay went on. At the limit both are
        // posted; one byte over, neither is, and the status is 4.
        const auto [status, streams] = pipes.run(line + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n",
                                                 [&](MCPBridgeStreams s) { return MCPKeychainBridge::relayInput(client, s); });
        if (extra == 0) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(posted, 2);
        } else {
            EXPECT_EQ(status, 4);
            EXPECT_EQ(posted, 0);
            EXPECT_EQ(streams.first, QByteArray());
            EXPECT_EQ(streams.second, MCPKeychainBridge::inputFailedLine);
        }
    }
}
