/*
 * Compares the argument lists, environment maps and config entries that GitSandbox returns with
 * literal expected values. Probe output, a run of NUL-separated records, is the input that links
 * the later tests: configEntries turns it into key and value pairs, and readOnlyEnvironment turns
 * the same bytes into numbered GIT_CONFIG variables. The expected lists pin order as well as
 * content, so reordering the entries breaks these tests.
 */
#include "core/git/GitSandbox.h"

#include <gtest/gtest.h>

using namespace corvel;
using GitSandbox::ConfigEntry;

namespace {

// Builds one probe record: scope, NUL, key, newline, value, NUL. The NULs are added as single
// chars because a C string would end at them. Leaving out the newline makes a key without a value,
// which is different from an empty value.
QByteArray record(const char *scope, const char *keyAndValue)
{
    return QByteArray(scope) + '\0' + QByteArray(keyAndValue) + '\0';
}

} // namespace

TEST(GitSandbox, ReadOnlyArgumentsInsertTheSubmoduleSwitchOnlyAfterStatusOrDiff)
{
    const QStringList prefix = GitSandbox::readOnlyConfig();
    // Pins only the length of the prefix; the table below reuses whatever it contains.
    ASSERT_EQ(prefix.size(), 10);
    EXPECT_EQ(GitSandbox::readOnlyArguments({}), prefix);

    struct Case
    {
        QStringList in;
        QStringList tail;
    };
    const QString sw = QStringLiteral("--ignore-submodules=dirty");
    // Only the first argument picks the subcommand, and case counts: "log status" and "Status"
    // pass through unchanged. For diff, the quotePath override must come before the subcommand,
    // because git reads -c only there, while the other switches go between "diff" and the caller's
    // "HEAD".
    const Case cases[] = {
        { { "diff", "HEAD" }, { "-c", "core.quotePath=false", "diff", sw, "--no-color", "--submodule=short", "HEAD" } },
        { { "status", "--porcelain=v1", "-z" }, { "status", sw, "--porcelain=v1", "-z" } },
        { { "log", "status" }, { "log", "status" } },
        { { "Status" }, { "Status" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(GitSandbox::readOnlyArguments(c.in), prefix + c.tail) << c.in.join(' ').toStdString();

    EXPECT_EQ(GitSandbox::writeArguments({ "push", "-u", "origin", "corvel/x" }),
              QStringList({ "-c", "core.fsmonitor=false", "push", "-u", "origin", "corvel/x" }));
    EXPECT_EQ(GitSandbox::probeArguments().size(), 17);
    // The pattern is anchored at both ends, so core.eol matches but core.eolx does not, while any
    // key below "filter." does.
    EXPECT_EQ(GitSandbox::probeArguments().last(),
              QStringLiteral("^(filter\\..+|safe\\.directory|core\\.excludesfile|core\\.autocrlf|core\\.eol)$"));
}

TEST(GitSandbox, EnvironmentsDropGitVariablesAndShutOutUserConfiguration)
{
    // The lower-case git_dir must survive, which shows that names are matched with their case.
    const GitSandbox::Environment base{ { "GIT_DIR", "/x" }, { "GIT_WORK_TREE", "/y" }, { "GIT_INDEX_FILE", "/z" },
                                        { "git_dir", "lower" }, { "HOME", "/home/u" } };
    const auto probe = GitSandbox::probeEnvironment(base);
    // The whole map is compared, so the probe gets no GIT_CONFIG_GLOBAL and can still read the
    // user's configuration.
    EXPECT_EQ(probe, (GitSandbox::Environment{ { "git_dir", "lower" }, { "HOME", "/home/u" },
                                               { "GIT_TERMINAL_PROMPT", "0" }, { "GIT_OPTIONAL_LOCKS", "0" } }));

    const auto readOnly = GitSandbox::readOnlyEnvironment(base, QByteArray());
    EXPECT_FALSE(readOnly.contains("GIT_DIR"));
    EXPECT_FALSE(readOnly.contains("GIT_WORK_TREE"));
    EXPECT_FALSE(readOnly.contains("GIT_INDEX_FILE"));
    // No entries means no count variable at all, not a count of 0.
    EXPECT_FALSE(readOnly.contains("GIT_CONFIG_COUNT"));
    EXPECT_EQ(readOnly.value("git_dir"), "lower");
    // With the global and system files shut out, settings from them reach git only as the numbered
    // variables built from the probe output.
    EXPECT_EQ(readOnly.value("GIT_CONFIG_GLOBAL"), "/dev/null");
    EXPECT_EQ(readOnly.value("GIT_CONFIG_NOSYSTEM"), "1");
    EXPECT_EQ(readOnly.value("GIT_PAGER"), "cat");
    EXPECT_EQ(readOnly.value("GIT_NO_LAZY_FETCH"), "1");
    // Without a NUL there is no complete record, so the result equals that for empty output.
    EXPECT_EQ(GitSandbox::readOnlyEnvironment(base, QByteArray("no nul here")), readOnly);
}

TEST(GitSandbox, ProbeEntriesKeepTrustedDriversAndEmptyTheRepositoryOnes)
{
    const QByteArray output = record("global", "filter.lfs.clean\nV") + record("local", "filter.x.smudge\nW");
    // One key is enough to yield all four keys of its driver. The global "V" is kept, the local
    // "W" becomes empty, and required is "false" so that git does not fail over a driver without a
    // command.
    const QList<ConfigEntry> expected{
        { "filter.lfs.clean", "V" }, { "filter.lfs.smudge", "" }, { "filter.lfs.process", "" }, { "filter.lfs.required", "false" },
        { "filter.x.clean", "" },    { "filter.x.smudge", "" },   { "filter.x.process", "" },   { "filter.x.required", "false" },
    };
    EXPECT_EQ(GitSandbox::configEntries(output), expected);

    const auto env = GitSandbox::readOnlyEnvironment({}, output);
    // Two drivers with four keys each make 8 entries, numbered 0 to 7 in list order.
    EXPECT_EQ(env.value("GIT_CONFIG_COUNT"), "8");
    EXPECT_EQ(env.value("GIT_CONFIG_KEY_0"), "filter.lfs.clean");
    EXPECT_EQ(env.value("GIT_CONFIG_VALUE_0"), "V");
    EXPECT_EQ(env.value("GIT_CONFIG_KEY_7"), "filter.x.required");
    EXPECT_EQ(env.value("GIT_CONFIG_VALUE_7"), "false");
}

TEST(GitSandbox, ProbeRecordsOfEveryShape)
{
    struct Case
    {
        const char *name;
        QByteArray output;
        QList<ConfigEntry> expected;
    };
    // A key without a newline means true for a required flag, but passes on as an empty value for
    // core.autocrlf. Only the first newline splits key from value, so "a\nb" stays whole. The
    // driver name runs from the first dot to the last: "filter.A.b.CLEAN" gives driver "A.b",
    // whose case is kept, and the variable "clean" in lower case. Two records for one driver share
    // one group of four, where the later value replaces the earlier.
    const Case cases[] = {
        { "empty", QByteArray(), {} },
        { "bare required flag", record("system", "filter.lfs.required"),
          { { "filter.lfs.clean", "" }, { "filter.lfs.smudge", "" }, { "filter.lfs.process", "" }, { "filter.lfs.required", "true" } } },
        { "bare pass-through key", record("global", "core.autocrlf"), { { "core.autocrlf", "" } } },
        { "untracked local setting", record("local", "core.excludesfile\n/tmp/x"), {} },
        { "no driver dot", record("global", "filter.nodot\nx"), {} },
        { "empty driver", record("global", "filter..clean\nx"), {} },
        { "multi-line value", record("global", "core.excludesfile\na\nb"), { { "core.excludesfile", "a\nb" } } },
        { "dotted driver, case kept", record("global", "filter.A.b.CLEAN\nc") + record("global", "filter.a.b.clean\nd"),
          { { "filter.A.b.clean", "c" }, { "filter.A.b.smudge", "" }, { "filter.A.b.process", "" }, { "filter.A.b.required", "false" },
            { "filter.a.b.clean", "d" }, { "filter.a.b.smudge", "" }, { "filter.a.b.process", "" }, { "filter.a.b.required", "false" } } },
        { "later trusted entry wins", record("global", "filter.l.clean\n1") + record("system", "filter.l.clean\n2"),
          { { "filter.l.clean", "2" }, { "filter.l.smudge", "" }, { "filter.l.process", "" }, { "filter.l.required", "false" } } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(GitSandbox::configEntries(c.output), c.expected) << c.name;
}
