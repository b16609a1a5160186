/*
 * Checks how a command line becomes a start mode, and how a map of bundle values becomes a version
 * text. Each EntryCase holds a whole argument list, program name included where there is one, and
 * the parameterised test hands it to CorvelEntry::choose and compares both the mode and the
 * connector id that come back. The version test takes no parameters and passes small maps, or no
 * map at all, straight to appVersionString.
 */
#include "app/BundleInfo.h"
#include "app/CorvelEntry.h"

#include <gtest/gtest.h>

using namespace corvel;
using CorvelEntry::Mode;

struct EntryCase
{
    std::vector<const char *> arguments;
    Mode mode;
    // Rows that leave this out still check it: choose must then return an empty id, so no stray
    // argument may end up there.
    const char *connectorId = "";
};

// The brackets keep an empty argument visible in a failure, as in [corvel][--mcp-custom-bridge][].
void PrintTo(const EntryCase &c, std::ostream *os)
{
    for (const char *a : c.arguments)
        *os << '[' << a << ']';
}

class EntryChoiceTest : public testing::TestWithParam<EntryCase>
{
};

TEST_P(EntryChoiceTest, ChoosesTheMode)
{
    QStringList arguments;
    for (const char *a : GetParam().arguments)
        arguments << QString::fromUtf8(a);
    const auto choice = CorvelEntry::choose(arguments);
    EXPECT_EQ(int(choice.mode), int(GetParam().mode)) << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(choice.connectorId, QString::fromUtf8(GetParam().connectorId));
}

// Smoke beats version even when it comes second. A bridge flag needs exactly one argument after
// it: none, or two, gives the window, while an empty one still counts.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryChoiceTest,
    testing::Values(EntryCase{ { "corvel" }, Mode::window },
                    EntryCase{ { "corvel", "--version", "--smoke" }, Mode::smoke },
                    EntryCase{ { "corvel", "--probe-runtime", "--unknown" }, Mode::probeRuntime },
                    EntryCase{ { "corvel", "--smoke", "--probe-runtime" }, Mode::smoke },
                    EntryCase{ { "corvel", "--probe-runtime", "--version" }, Mode::probeRuntime },
                    // Membership tests come before the bridge tests.
                    EntryCase{ { "corvel", "--mcp-bridge", "id", "--version" }, Mode::version },
                    EntryCase{ { "corvel", "other", "--version" }, Mode::version },
                    EntryCase{ { "--version" }, Mode::version },
                    EntryCase{ { "corvel", "--Version" }, Mode::window },
                    EntryCase{ { "corvel", "--vers" }, Mode::window },
                    EntryCase{ { "corvel", "--version=1" }, Mode::window },
                    EntryCase{ { "corvel", "--mcp-bridge", "github" }, Mode::mcpBridge, "github" },
                    EntryCase{ { "corvel", "--mcp-custom-bridge", "" }, Mode::mcpCustomBridge, "" },
                    EntryCase{ { "corvel", "--mcp-custom-bridge", "x" }, Mode::mcpCustomBridge, "x" },
                    EntryCase{ { "corvel", "--mcp-bridge" }, Mode::window },
                    EntryCase{ { "corvel", "--mcp-bridge", "a", "b" }, Mode::window },
                    EntryCase{ { "corvel", "id", "--mcp-bridge" }, Mode::window }));

// Without a build the brackets go too, but a build without a short version gives "unknown", not
// "(77)".
TEST(AppVersionStringTest, ReadsShortVersionAndBuild)
{
    using BundleInfo::appVersionString;
    const QString s = QLatin1String(BundleInfo::shortVersionKey);
    const QString b = QLatin1String(BundleInfo::buildVersionKey);
    EXPECT_EQ(appVersionString(QVariantMap{ { s, QStringLiteral("1.2.0") }, { b, QStringLiteral("77") } }),
              QStringLiteral("1.2.0 (77)"));
    EXPECT_EQ(appVersionString(QVariantMap{ { s, QStringLiteral("1.2.0") } }), QStringLiteral("1.2.0"));
    // An entry that is not text does not count.
    EXPECT_EQ(appVersionString(QVariantMap{ { s, QStringLiteral("1.2.0") }, { b, 77 } }), QStringLiteral("1.2.0"));
    EXPECT_EQ(appVersionString(QVariantMap{ { b, QStringLiteral("77") } }), QStringLiteral("unknown"));
    EXPECT_EQ(appVersionString(std::nullopt), QStringLiteral("unknown"));
}
