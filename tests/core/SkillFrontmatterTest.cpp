/*
 * Pins down how the text of a skill file splits into fields and body, which names and characters
 * pass, and how a revision survives a round trip through JSON. The tests work on strings in memory
 * and import no folder. Refusals arrive as exceptions whose kind and text are both compared. The
 * last test feeds a generated file back to the parser, so the writer and the parser have to change
 * together.
 */
#include "core/skills/SkillImport.h"
#include "core/skills/SkillRecords.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Returns the caught error by value so that its kind and text can be checked separately.
// ADD_FAILURE does not leave the function, so a return must follow it; the kind given there is not
// the one the caller expects.
SkillImportError frontmatterError(const QString &text)
{
    try {
        SkillImport::parseFrontmatter(text);
    } catch (const SkillImportError &e) {
        return e;
    }
    ADD_FAILURE() << "no error for " << text.toStdString();
    return SkillImportError(SkillImportError::Kind::Unreadable);
}

} // namespace

TEST(SkillFrontmatter, RefusesMalformedBlocksWithTheirReason)
{
    using K = SkillImportError::Kind;
    // A fence may have blanks or a tab around it, as the next test shows, but no carriage return,
    // so CRLF text counts as having no opening fence. A line without a colon is quoted untrimmed:
    // the list item keeps its two leading spaces.
    const struct
    {
        const char *text;
        QString reason;
    } cases[] = {
        { "", QStringLiteral("missing opening ---") },
        { "---\r\nname: a\r\n---\r\n", QStringLiteral("missing opening ---") },
        { "---\nname: a\ndescription: b\n", QStringLiteral("missing closing ---") },
        { "---\nname: a\nname: b\n---\n", QStringLiteral("duplicate key: name") },
        { "---\ntools\n---\n", QStringLiteral("bad line: tools") },
        { "---\n  - Bash\n---\n", QStringLiteral("bad line:   - Bash") },
    };
    for (const auto &c : cases) {
        const SkillImportError e = frontmatterError(QString::fromUtf8(c.text));
        EXPECT_EQ(e.kind(), K::MalformedFrontmatter) << c.text;
        EXPECT_EQ(e.text(), c.reason) << c.text;
    }
}

TEST(SkillFrontmatter, ReadsKeysValuesAndBody)
{
    // Each line is cut at its first colon, so the description keeps its second one. Keys differ by
    // case, and comment lines and empty lines are skipped. A lone quote stays in the value, while
    // the pair in qq is taken off.
    const SkillFrontmatter fm = SkillImport::parseFrontmatter(QString::fromUtf8(
        "  ---\t\n  name: x # note\ndescription: Step 1: read\nName: other\n# comment\n\nallowed-tools: [Bash, Read]\n:\nq: 'x\nqq: \"\"\n---\nHello\n"));
    EXPECT_EQ(fm.fields.value(QStringLiteral("name")), QStringLiteral("x"));
    EXPECT_EQ(fm.fields.value(QStringLiteral("Name")), QStringLiteral("other"));
    EXPECT_EQ(fm.fields.value(QStringLiteral("description")), QStringLiteral("Step 1: read"));
    EXPECT_EQ(fm.fields.value(QStringLiteral("allowed-tools")), QStringLiteral("[Bash, Read]"));
    // A line holding just a colon has an empty key, which is kept, not refused.
    EXPECT_TRUE(fm.fields.contains(QString()));
    EXPECT_EQ(fm.fields.value(QStringLiteral("q")), QStringLiteral("'x"));
    EXPECT_EQ(fm.fields.value(QStringLiteral("qq")), QString());
    EXPECT_EQ(fm.body, QStringLiteral("Hello\n"));

    const SkillFrontmatter empty = SkillImport::parseFrontmatter(QStringLiteral("---\n---\nall\nof it"));
    EXPECT_TRUE(empty.fields.isEmpty());
    EXPECT_EQ(empty.body, QStringLiteral("all\nof it"));
}

TEST(SkillFrontmatter, InlineCommentsRespectQuotesAndPrecedingBlank)
{
    // A # opens a comment when a blank or tab stands before it and no quote is open, and the blank
    // goes with it. The apostrophe in "it's" opens a quote that never closes, so nothing is cut
    // there.
    const struct
    {
        const char *value;
        const char *stripped;
    } cases[] = {
        { " x # note", " x" },
        { " # note", "" },
        { "#x", "#x" },
        { " C# tips", " C# tips" },
        { " it's # fine", " it's # fine" },
        { " \"x # y\"", " \"x # y\"" },
        { " \"x\" # y", " \"x\"" },
        { " a\t# b", " a" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SkillImport::stripInlineComment(QString::fromUtf8(c.value)), QString::fromUtf8(c.stripped)) << c.value;
}

TEST(SkillFrontmatter, NameRule)
{
    // One to 64 lower-case ASCII letters, digits or hyphens; a hyphen may stand alone or come
    // last.
    for (const QString &ok : { QStringLiteral("a"), QStringLiteral("-"), QStringLiteral("0-"), QStringLiteral("pdf-tools"), QString(64, u'a') })
        EXPECT_TRUE(SkillImport::acceptsName(ok)) << ok.toStdString();
    for (const QString &bad : { QString(), QString(65, u'a'), QStringLiteral("PDF"), QStringLiteral("pdf_tools"), QStringLiteral("pdf tools"),
                                QStringLiteral("caf\u00e9") })
        EXPECT_FALSE(SkillImport::acceptsName(bad)) << bad.toStdString();
}

TEST(SkillFrontmatter, CharacterCheckRefusesControlAndDirectionCharacters)
{
    // The check covers C0 and C1 controls, DEL and characters that embed, override or isolate text
    // direction. The right-to-left mark U+200F and the zero-width space below still pass. The
    // error carries the whole string, not just the character.
    for (const QString &bad : { QStringLiteral("a\tb"), QStringLiteral("a\u202Eb"), QStringLiteral("a\u061Cb"), QStringLiteral("a\u2067b"),
                                QStringLiteral("a\u0085b"), QStringLiteral("a\u007Fb"), QStringLiteral("a\rb") }) {
        try {
            SkillImport::checkCharacters(bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const SkillImportError &e) {
            EXPECT_EQ(e.kind(), SkillImportError::Kind::DisallowedCharacters);
            EXPECT_EQ(e.text(), bad);
        }
    }
    for (const QString &ok : { QStringLiteral("a\u200Fb"), QStringLiteral("emoji \U0001F600"), QStringLiteral("zero\u200Bwidth") })
        EXPECT_NO_THROW(SkillImport::checkCharacters(ok));
}

TEST(SkillRecords, RevisionJsonKeepsOptionalsAndRefusesBadRecords)
{
    SkillRevision r;
    r.name = QStringLiteral("a");
    r.description = QStringLiteral("d");
    r.revisionDigest = QString(64, u'a');
    r.fileCount = 1;
    r.totalBytes = 10;
    r.importedAt = Date::fromReferenceSeconds(12.5);
    const Json j = r.toJson();
    // The six fields set above plus trust and reviewFlags: an unset optional writes no key at all.
    EXPECT_EQ(j.size(), 8u);
    const SkillRevision back = SkillRevision::fromJson(j);
    EXPECT_FALSE(back.version || back.author || back.license || back.sourcePath);
    EXPECT_EQ(back.importedAt, r.importedAt);

    Json withNull = j;
    withNull["version"] = nullptr;
    EXPECT_FALSE(SkillRevision::fromJson(withNull).version);
    // Null reads as absent, but an empty string stays a value: an absent version would not compare
    // equal to QString().
    Json withEmpty = j;
    withEmpty["version"] = "";
    EXPECT_EQ(SkillRevision::fromJson(withEmpty).version, QString());

    // Each change is made to a fresh copy, so one defect at a time is tested. Unlike the
    // optionals, reviewFlags may be neither missing nor null, and trust must match its lower-case
    // spelling exactly.
    for (const auto &mutate : std::initializer_list<std::function<void(Json &)>>{
             [](Json &x) { x.erase("reviewFlags"); },
             [](Json &x) { x["reviewFlags"] = nullptr; },
             [](Json &x) { x["trust"] = "Trusted"; },
             [](Json &x) { x["trust"] = "reviewed"; },
             [](Json &x) { x["fileCount"] = "1"; },
         }) {
        Json bad = j;
        mutate(bad);
        EXPECT_THROW(SkillRevision::fromJson(bad), DecodingError) << bad.dump();
    }
    Json untrusted = j;
    untrusted["trust"] = "untrusted";
    EXPECT_EQ(SkillRevision::fromJson(untrusted).trust, SkillTrust::Untrusted);
    EXPECT_FALSE(skillTrustFromText(QString()));
    EXPECT_FALSE(skillTrustFromText(QStringLiteral("TRUSTED")));
}

TEST(SkillFrontmatter, ANewSkillFileKeepsItsDescriptionWhole)
{
    // The description is written twice: on one line in the front matter, where line breaks become
    // blanks and double quotes become single ones, and in the body with its lines and quotes kept.
    // The first case would lose "# carefully" on reading if the front matter value were not
    // protected from comment stripping.
    const struct
    {
        QString description;
        QString frontMatter;
        QString body;
    } cases[] = {
        { QStringLiteral("  Review C# code # carefully \n"), QStringLiteral("Review C# code # carefully"), QStringLiteral("Review C# code # carefully") },
        { QStringLiteral("Say \"hi\" and it's done"), QStringLiteral("Say 'hi' and it's done"), QStringLiteral("Say \"hi\" and it's done") },
        { QStringLiteral("line one\r\nline two\rthree"), QStringLiteral("line one line two three"), QStringLiteral("line one\nline two\nthree") },
        { QStringLiteral("'quoted'"), QStringLiteral("'quoted'"), QStringLiteral("'quoted'") },
    };
    for (const auto &c : cases) {
        const QByteArray file = SkillImport::newSkillFile(QStringLiteral("new-skill"), c.description);
        const SkillFrontmatter fm = SkillImport::parseFrontmatter(QString::fromUtf8(file));
        EXPECT_EQ(fm.fields.value(QStringLiteral("description")), c.frontMatter) << c.description.toStdString();
        EXPECT_EQ(fm.body, QStringLiteral("\n") + c.body + u'\n') << c.description.toStdString();
        EXPECT_FALSE(file.contains('\r'));
    }
    // The name rule holds for generated files too: the capitals and the blank are refused.
    EXPECT_THROW(SkillImport::newSkillFile(QStringLiteral("Bad Name"), QStringLiteral("d")), SkillImportError);
}
