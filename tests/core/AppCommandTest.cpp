/*
 * Checks the JSON form of command envelopes and the texts of command origins. Envelopes are built
 * in code, written with toJson and compared as exact text, or read back through fromJson and
 * compared field by field. Broken documents go through envelopeError, which turns the
 * DecodingError into its description, so that a test can look for the path of the faulty key. The
 * two fixed ids at the top are shared by the tests and appear again, spelled out, in the JSON
 * texts.
 */
#include "core/command/AppCommand.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace Qt::StringLiterals;

namespace {

// parse gives an optional that is dereferenced at once, so the text must be a valid UUID. This id
// has digits only and looks the same in upper and lower case.
const Uuid commandId = *Uuid::parse(u"11111111-2222-4333-8444-555555555555");
// The letters in this id let the tests see that ids are written in upper case and read in either.
const ProjectID kCommandProject = *Uuid::parse(u"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");

Json commandDoc(const char *text)
{
    return json::parse(std::string_view(text));
}

// On success it returns a text that holds none of the fragments the tests look for, so a bad
// document that is accepted fails the check. Exceptions other than DecodingError pass through.
QString envelopeError(const char *text)
{
    try {
        AppCommandEnvelope::fromJson(commandDoc(text));
    } catch (const DecodingError &e) {
        return e.description();
    }
    return u"(read without error)"_s;
}

} // namespace

TEST(CommandOrigin, TextsAreExactCaseNames)
{
    const char *names[] = { "toolbar", "menu", "keyboard", "commandPalette", "sidebar",
                            "voiceConversation", "voiceConfirmation", "composer", "scheduled" };
    // Goes from text to value and back, so two names mapped to one origin would show up as well.
    for (const char *name : names) {
        const auto origin = commandOriginFromText(QString::fromUtf8(name));
        ASSERT_TRUE(origin) << name;
        EXPECT_EQ(commandOriginText(*origin), QString::fromUtf8(name));
    }
    // Near misses: other capitals, another word separator, empty text, a leading space. Nothing is
    // trimmed or case-folded.
    for (const char *other : { "Toolbar", "TOOLBAR", "command_palette", "", " menu" })
        EXPECT_FALSE(commandOriginFromText(QString::fromUtf8(other))) << other;
}

TEST(AppCommandEnvelope, WritesOnlyPresentFieldsAndReadsBack)
{
    // Objective, agent, revisions and authorization reference are not set, so their keys must be
    // missing rather than null.
    const AppCommandEnvelope plain{ commandId, CommandOrigin::Menu, CommandContext{ u"main"_s, kCommandProject },
                                    action::RenameProject{ kCommandProject, u"Docs/Site"_s } };
    // Compared as text, which pins the order of the keys and the escaped slash: Docs/Site is
    // written as Docs\/Site.
    EXPECT_EQ(json::encode(plain.toJson()),
              R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu",)"
              R"("context":{"windowID":"main","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"},)"
              R"("action":{"renameProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","displayName":"Docs\/Site"}}})");
    EXPECT_EQ(json::encode(CommandContext{ u"main"_s }.toJson()), R"({"windowID":"main"})");

    // Sets the optional fields the first envelope left out. selectionRevision and expectedRevision
    // get different values (rev-3 and rev-9), so that mixing up the two would be noticed.
    const AppCommandEnvelope full{ commandId,
                                   CommandOrigin::VoiceConfirmation,
                                   CommandContext{ u"w2"_s, kCommandProject, commandId, u"agent-7"_s, u"rev-3"_s },
                                   action::ProviderLogout{},
                                   u"rev-9"_s,
                                   u"auth-ref"_s };
    // Goes through real text, so escaping and parsing take part in the round trip.
    const AppCommandEnvelope back = AppCommandEnvelope::fromJson(json::parse(json::encode(full.toJson())));
    EXPECT_EQ(back.id, full.id);
    EXPECT_EQ(back.origin, full.origin);
    EXPECT_EQ(back.context.windowID, u"w2"_s);
    EXPECT_EQ(back.context.projectID, kCommandProject);
    EXPECT_EQ(back.context.objectiveID, commandId);
    EXPECT_EQ(back.context.agentID, u"agent-7"_s);
    EXPECT_EQ(back.context.selectionRevision, u"rev-3"_s);
    EXPECT_EQ(back.action, full.action);
    EXPECT_EQ(back.expectedRevision, u"rev-9"_s);
    EXPECT_EQ(back.authorizationReference, u"auth-ref"_s);
}

TEST(AppCommandEnvelope, NullsAndUnknownKeysReadAsAbsent)
{
    // Unknown keys stand both in the envelope (extra) and in its context (more); neither may cause
    // an error.
    const auto e = AppCommandEnvelope::fromJson(commandDoc(
            R"({"id":"11111111-2222-4333-8444-555555555555","origin":"toolbar","extra":{"a":1},)"
            R"("context":{"windowID":"main","projectID":null,"agentID":null,"more":2},)"
            R"("action":{"openSettings":{}},"expectedRevision":null,"authorizationReference":null})"));
    EXPECT_EQ(e.origin, CommandOrigin::Toolbar);
    EXPECT_FALSE(e.context.projectID);
    EXPECT_FALSE(e.context.agentID);
    EXPECT_FALSE(e.expectedRevision);
    EXPECT_FALSE(e.authorizationReference);
    // Lower-case ids are accepted.
    EXPECT_EQ(AppCommandEnvelope::fromJson(commandDoc(R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu",)"
                                               R"("context":{"windowID":"main","objectiveID":"0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"},)"
                                               R"("action":{"openSettings":{}}})"))
                      .context.objectiveID,
              kCommandProject);
}

TEST(AppCommandEnvelope, BadEnvelopesNameTheirFault)
{
    // A null id counts as missing. The row with the other four context keys present shows that
    // they cannot make up for a missing windowID. An optional field with a bad value, such as
    // projectID "x" or expectedRevision 4, is refused and not read as absent.
    const struct
    {
        const char *json;
        // A part of the error text. An empty action object has no key to name, so its row looks
        // for the message about the number of keys; the other rows give the path of a key.
        const char *mentions;
    } bad[] = {
        { R"({"origin":"menu","context":{"windowID":"main"},"action":{"openSettings":{}}})", "envelope.id" },
        { R"({"id":null,"origin":"menu","context":{"windowID":"main"},"action":{"openSettings":{}}})", "envelope.id" },
        { R"({"id":"nope","origin":"menu","context":{"windowID":"main"},"action":{"openSettings":{}}})", "envelope.id" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"Toolbar","context":{"windowID":"main"},"action":{"openSettings":{}}})", "envelope.origin" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","action":{"openSettings":{}}})", "envelope.context" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","context":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","objectiveID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","agentID":"a","selectionRevision":"r"},"action":{"openSettings":{}}})", "context.windowID" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","context":{"windowID":3},"action":{"openSettings":{}}})", "context.windowID" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","context":{"windowID":"main","projectID":"x"},"action":{"openSettings":{}}})", "context.projectID" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","context":{"windowID":"main"}})", "envelope.action" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","context":{"windowID":"main"},"action":{}})", "Invalid number of keys found" },
        { R"({"id":"11111111-2222-4333-8444-555555555555","origin":"menu","context":{"windowID":"main"},"action":{"openSettings":{}},"expectedRevision":4})", "envelope.expectedRevision" },
        // Keys are read in order: the first fault is the one reported.
        { R"({"id":"bad","origin":"bad","context":{},"action":{}})", "envelope.id" },
    };
    // The document is read a second time only to print the error when the check fails.
    for (const auto &row : bad)
        EXPECT_TRUE(envelopeError(row.json).contains(QString::fromUtf8(row.mentions)))
                << row.json << " -> " << envelopeError(row.json).toStdString();
}
