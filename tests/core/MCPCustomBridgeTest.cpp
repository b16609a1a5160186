/*
 * Pins down how custom MCP connectors are checked, stored and kept out of error text. Two builders
 * make HTTP and stdio connectors, and a table sends them through validation and compares the exact
 * message. The remaining tests take a connector through encode, decode and the listing of its
 * secret values, then feed damaged JSON to decode. No process is started and no network or keyring
 * is used, so connectors and strings are all the state there is.
 */
#include "core/mcp/MCPCustomBridge.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Headers are assigned only when the map has entries, so a connector built without them keeps the
// field as the braces initialised it.
MCPConnector http(const QString &url, QMap<QString, QString> headers = {})
{
    MCPConnector c{ "custom", "streamable_http", url, {}, {}, {}, {}, true };
    if (!headers.isEmpty())
        c.headers = headers;
    return c;
}

MCPConnector stdio(const QString &command, QStringList args = {}, QMap<QString, QString> env = {})
{
    return MCPConnector{ "local", "stdio", {}, {}, command, args, env, true };
}

// The error's text, or empty when the connector passes.
QString verdict(const MCPConnector &c)
{
    // validate reports a broken rule by throwing. An exception that is not an Error passes through
    // here and fails the test instead of looking like a verdict.
    try {
        MCPCustomBridge::validate(c);
    } catch (const Error &e) {
        return e.description();
    }
    return QString();
}

} // namespace

TEST(MCPCustomBridge, StorageNameIsAValidSecretNameFromTheIdsDigest)
{
    EXPECT_EQ(MCPCustomBridge::storageName("abc"), "custom-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61");
    EXPECT_NE(MCPCustomBridge::storageName("ABC"), MCPCustomBridge::storageName("abc"));
    // The seven characters of "custom-" and 56 hex digits give 63, whatever the length of the id.
    EXPECT_EQ(MCPCustomBridge::storageName("x").size(), 63);
}

TEST(MCPCustomBridge, ValidationRefusesTheFirstBrokenRule)
{
    const QString invalid = "Invalid custom connector configuration";
    const QString insecure = "Custom connector headers require HTTPS or a loopback address";
    const QString shortValue = "Custom header, Env, and URL query values must be at least 8 characters so Corvel can "
                               "redact them from output";
    const QString inEnv = "Env values must not contain secret:// references; nothing would replace them before the "
                          "command starts, so paste the value itself";
    const QString inArgs = "Command and arguments must not contain secret:// references; process arguments are "
                           "visible locally";
    struct Case
    {
        MCPConnector connector;
        QString error;
    };
    MCPConnector longId = http("https://x.example/mcp");
    longId.id = QString(129, u'a');
    // Lengths are not simply those of the raw text: "Bearer abc" has ten characters and is still
    // refused as short, and so is a query with a good value followed by a bare "&". "a+b+c+d+e",
    // nine characters, passes.
    const Case cases[] = {
        { http("HTTPS://x.example/mcp"), "" },
        { http("http://localhost:8080/mcp"), "" },
        { http("http://127.0.0.1/mcp"), "" },
        { http("http://x.example/mcp"), insecure },
        { http("ws://x.example/mcp"), insecure },
        { http("https://user@x.example/mcp"), "missing http(s) URL" },
        { http("https://x.example/mcp#frag"), "missing http(s) URL" },
        { http("https://x.example/mcp?key=short"), shortValue },
        { http("https://x.example/mcp?key=a+b+c+d+e"), "" },
        { http("https://x.example/mcp?key=longenough&"), shortValue },
        { http("https://x.example/mcp?key=%zz123456"), shortValue },
        { http("https://x.example/mcp", { { "Content-Type", "whatever-long" } }), invalid },
        { http("https://x.example/mcp", { { "X.Key", "whatever-long" } }), invalid },
        { http("https://x.example/mcp", { { "X-Key", "line\nbreak-long" } }), invalid },
        { http("https://x.example/mcp", { { "authorization", "Bearer abc" } }), shortValue },
        { http("https://x.example/mcp", { { "Authorization", "opaque-long-value" } }), "" },
        { longId, invalid },
        { stdio(""), "missing command" },
        { stdio("/bin/tool", { "secret://x" }), inArgs },
        // Nothing would substitute a reference before the child starts.
        { stdio("/bin/tool", {}, { { "_TOKEN", "secret://reference" } }), inEnv },
        { stdio("/bin/tool", {}, { { "2KEY", "long-enough" } }), invalid },
        { stdio("/bin/tool", {}, { { "MY-KEY", "long-enough" } }), invalid },
        { MCPConnector{ "x", "sse", {}, {}, {}, {}, {}, true }, invalid },
    };
    for (const Case &c : cases)
        EXPECT_EQ(verdict(c.connector), c.error) << c.connector.url.value_or(c.connector.command.value_or("")).toStdString();
}

TEST(MCPCustomBridge, DecodeChecksTheIdAndSecretValuesListEveryForm)
{
    const MCPConnector c = http("https://x.example/mcp?token=abc%2Bdefgh12", { { "Authorization", "Bearer  credential-1 " } });
    const QString json = MCPCustomBridge::encode(c);
    EXPECT_EQ(MCPCustomBridge::decode(json, "custom"), c);
    // The id asked for must match the stored one in case too. A mismatch and unreadable JSON raise
    // different exception types.
    EXPECT_THROW(MCPCustomBridge::decode(json, "Custom"), MCPCustomBridgeError);
    EXPECT_THROW(MCPCustomBridge::decode("not json", "custom"), DecodingError);

    const QStringList values = MCPCustomBridge::secretValues(json);
    // Order matters for the first three: the header value as written, then trimmed, then without
    // its scheme word.
    EXPECT_EQ(values.mid(0, 3), QStringList({ "Bearer  credential-1 ", "Bearer  credential-1", "credential-1" }));
    EXPECT_TRUE(values.contains("abc+defgh12"));
    EXPECT_TRUE(values.contains("abc%2Bdefgh12"));
    // Unlike decode, this gives an empty list for unreadable JSON instead of throwing.
    EXPECT_TRUE(MCPCustomBridge::secretValues("not json").isEmpty());
}

TEST(MCPCustomBridge, ABrokenStoredItemIsPlacedButNeverQuoted)
{
    // The keyring item holds header and environment values; an item cut off
    // or damaged inside one must not carry it into an error's text.
    const struct
    {
        QString stored;
        const char *marker;
        // Columns count from 1 and name the character where parsing stops. The first item is 61
        // characters long and ends inside a string, so the place is column 62; in the second it is
        // the raw line break itself, in the third the brace after "73519042.".
        const char *place;
    } cases[] = {
        { R"({"id":"custom","headers":{"Authorization":"Bearer MARKER-5e0f)", "MARKER", "line 1, column 62" },
        { "{\"id\":\"local\",\n\"env\":{\"TOKEN\":\"MARKER-5e0f\n\"}}", "MARKER", "line 2, column 28" },
        { R"({"id":"local","env":{"PIN":73519042.}})", "73519042", "line 1, column 37" },
    };
    for (const auto &c : cases) {
        try {
            // Two of the items carry the id "local", yet a DecodingError is expected for them as
            // well: the syntax error has to surface before the ids are compared.
            MCPCustomBridge::decode(c.stored, QStringLiteral("custom"));
            ADD_FAILURE() << "decoded " << c.stored.toStdString();
        } catch (const DecodingError &e) {
            EXPECT_EQ(e.description(), QStringLiteral("not valid JSON at ") + QString::fromUtf8(c.place)) << c.stored.toStdString();
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.marker))) << e.what();
        }
    }
}
