/*
 * Checks how the host's skills listing is decoded, how a skill's activation and path are read, and
 * which argument vectors are built for the skills commands. The functions are called with literal
 * input and share no state, so the tests do not depend on each other. Bad input is expected to
 * throw, not to give a partial result.
 */
#include "core/skills/HostSkills.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(HostSkills, ListingDecodesWithDefaultsAndRefusesEntriesWithoutId)
{
    EXPECT_TRUE(decodeHostSkillsList(R"({"skills": [], "extra": 1})").isEmpty());
    // A null description becomes an empty string, and a numeric name is not converted but replaced
    // by the id. Activation defaults to "off", so a listing that leaves it out does not enable the
    // skill.
    const HostSkillList one = decodeHostSkillsList(R"({"skills": [{"id": "x", "description": null, "name": 5}]})");
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first(), (HostSkill{ QStringLiteral("x"), QStringLiteral("x"), QString(), QStringLiteral("user"), QString(), QStringLiteral("off") }));
    // One bad entry refuses the whole listing: "a" is valid, but the entry after it has no id. A
    // numeric id is refused too, while a numeric name only falls back.
    for (const char *bad : { R"([])", R"({"other": []})", R"({"skills": null})", R"({"skills": [{"id": "a"}, {"name": "b"}]})",
                             R"({"skills": [{"id": 3}]})", R"({"skills": ["x"]})" })
        EXPECT_THROW(decodeHostSkillsList(bad), std::exception) << bad;
}

TEST(HostSkills, EnabledOnlyForExactlyOn)
{
    // The text is neither trimmed nor case-folded, so "on " and "ON" both count as disabled.
    for (const char *activation : { "ON", "On", "", "off", "on " })
        EXPECT_FALSE((HostSkill{ {}, {}, {}, {}, {}, QString::fromLatin1(activation) }.isEnabled())) << activation;
    // The extra parentheses are needed because the preprocessor would split the macro argument at
    // the commas inside the braces.
    EXPECT_TRUE((HostSkill{ {}, {}, {}, {}, {}, QStringLiteral("on") }.isEnabled()));
}

TEST(HostSkills, PathExpansion)
{
    // $HOME and ~ are replaced only as a whole first path part, so "$HOMEx" stays. The home text
    // is put in as given: "/home/a/" with "~/x" yields a double slash. Relative paths and unknown
    // user names come back unchanged.
    const struct
    {
        const char *path;
        const char *home;
        const char *expanded;
    } cases[] = {
        { "$HOME/skills/x", "/home/a", "/home/a/skills/x" },
        { "$HOME", "/home/a", "/home/a" },
        { "~/x", "/home/a", "/home/a/x" },
        { "~/x", "/home/a/", "/home/a//x" },
        { "/opt/x", "/home/a", "/opt/x" },
        { "skills/x", "/home/a", "skills/x" },
        { "$HOMEx", "/home/a", "$HOMEx" },
        { "~no-such-user-here/x", "/home/a", "~no-such-user-here/x" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostSkill::expandedPath(QString::fromLatin1(c.path), QString::fromLatin1(c.home)), QString::fromLatin1(c.expanded)) << c.path;
}

TEST(HostSkills, ArgumentVectors)
{
    EXPECT_EQ(HostSkillArguments::list(std::nullopt), (QStringList{ QStringLiteral("skills"), QStringLiteral("list"), QStringLiteral("--json") }));
    // The workspace goes with a project scope only, as its own flag.
    struct Case
    {
        const char *scope;
        bool enabled;
        std::optional<QString> workspace;
        QStringList expected;
    };
    const QString a = QStringLiteral("a");
    // A workspace given with the user scope is dropped, and a project scope without one just lacks
    // the flag. "/my work" stays a single element without quotes, since each element is one
    // argument.
    const Case cases[] = {
        { "project", true, std::nullopt, { "skills", "enable", "a", "--scope", "project" } },
        { "user", false, QStringLiteral("/w"), { "skills", "disable", "a", "--scope", "user" } },
        { "project", false, QStringLiteral("/w"), { "skills", "disable", "a", "--scope", "project", "--workspace", "/w" } },
        { "project", true, QStringLiteral("/my work"), { "skills", "enable", "a", "--scope", "project", "--workspace", "/my work" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(HostSkillArguments::enable(a, QString::fromLatin1(c.scope), c.enabled, c.workspace), c.expected)
                << c.scope << " " << c.workspace.value_or(QStringLiteral("-")).toStdString();
    EXPECT_EQ(HostSkillArguments::install(QStringLiteral("/lib/d"), QStringLiteral("pdf")),
              (QStringList{ QStringLiteral("skills"), QStringLiteral("install"), QStringLiteral("/lib/d"), QStringLiteral("--scope"),
                            QStringLiteral("user"), QStringLiteral("--name"), QStringLiteral("pdf") }));
    // An id or scope that is empty or starts with a dash is refused, because a command line would
    // read "--help" as an option and not as an id.
    for (const auto &[id, scope] : std::initializer_list<std::pair<const char *, const char *>>{ { "--help", "user" }, { "", "user" }, { "a", "" }, { "a", "-p" } })
        EXPECT_THROW(HostSkillArguments::enable(QString::fromLatin1(id), QString::fromLatin1(scope), true, std::nullopt), HostSkillsError) << id << scope;
}
