/*
 * Pins down how an AppAction is written as JSON, read back, compared and described. An action is
 * one case out of a fixed, ordered set, and its JSON is an object whose single key is the case
 * name and whose value holds the fields. A table of samples drives the round trip and also fixes
 * the number and order of the cases. The remaining tests cover distinct names, input that is
 * tolerated or refused, equality and the quoted description. Decoding goes through two small
 * helpers, one returning the action and the other the text of the decoding error.
 */
#include "core/command/AppAction.h"

#include <gtest/gtest.h>

#include <set>

using namespace corvel;
using namespace Qt::StringLiterals;

namespace {

// Parsed from lower-case text while the expected JSON is in upper case, so the encoder must print
// its own canonical form and not echo the input. The result is dereferenced unchecked, so the
// literal has to stay a valid UUID. Both ids must stand above the table, which copies them during
// static initialisation in file order.
const Uuid anId = *Uuid::parse(u"6f1d2c3b-4a59-4e8d-9c7b-0a1b2c3d4e5f");
// Differs from the other id so that a row holding both, such as restoreCheckpoint, fails if the
// encoder or decoder swaps them.
const ProjectID aProject = *Uuid::parse(u"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");

// One sample per case. Sample texts carry the name of their field, as in "title text" and "request
// text", so two string fields that change places show up in the comparison. A new case needs a row
// at the position of its caseIndex, not just anywhere in the table.
struct CatalogueRow
{
    AppAction action;
    // Serves both as the expected output and as the decoder's input, so it must match the encoder
    // byte for byte: no spaces, fields in the encoder's order, and each slash in a path written as
    // \/. An absent optional has no key at all, as with the worktree of setScheduledRoutineExec.
    const char *json;
};

// Every case of the catalogue, in catalogue order, with its exact JSON form.
const CatalogueRow catalogue[] = {
    { action::OpenProject{ aProject },
      R"({"openProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::OpenAttention{ anId },
      R"({"openAttention":{"itemID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::DismissAttention{ anId },
      R"({"dismissAttention":{"itemID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::DraftObjective{ aProject, u"title text"_s, u"request text"_s },
      R"({"draftObjective":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"title text","request":"request text"}})" },
    { action::TransitionObjective{ anId, ObjectiveState::AwaitingPlanApproval },
      R"({"transitionObjective":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","to":"awaitingPlanApproval"}})" },
    { action::RemoveObjective{ anId },
      R"({"removeObjective":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::RenameObjective{ anId, u"title text"_s },
      R"({"renameObjective":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","title":"title text"}})" },
    { action::SetObjectivePlan{ anId, u"plan text"_s },
      R"({"setObjectivePlan":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","plan":"plan text"}})" },
    { action::AddScheduledRoutine{ u"name text"_s, u"schedule text"_s, aProject, u"prompt text"_s },
      R"({"addScheduledRoutine":{"name":"name text","schedule":"schedule text","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","prompt":"prompt text"}})" },
    { action::RemoveScheduledRoutine{ anId },
      R"({"removeScheduledRoutine":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::SetScheduledRoutineEnabled{ anId, true },
      R"({"setScheduledRoutineEnabled":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","enabled":true}})" },
    { action::SetScheduledRoutineExec{ anId, true, u"preset option"_s, u"profile option"_s, std::nullopt },
      R"({"setScheduledRoutineExec":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","headless":true,"preset":"preset option","profile":"profile option"}})" },
    { action::RunScheduledRoutine{ anId },
      R"({"runScheduledRoutine":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::AddProject{ u"displayName text"_s, u"/work/p"_s },
      R"({"addProject":{"displayName":"displayName text","path":"\/work\/p"}})" },
    { action::RemoveProject{ aProject },
      R"({"removeProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::RenameProject{ aProject, u"displayName text"_s },
      R"({"renameProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","displayName":"displayName text"}})" },
    { action::AddMCPConnector{ u"id text"_s },
      R"({"addMCPConnector":{"id":"id text"}})" },
    { action::RemoveMCPConnector{ u"id text"_s },
      R"({"removeMCPConnector":{"id":"id text"}})" },
    { action::SetMCPConnectorEnabled{ u"id text"_s, true },
      R"({"setMCPConnectorEnabled":{"id":"id text","enabled":true}})" },
    { action::SetMCPConnectorToken{ u"id text"_s },
      R"({"setMCPConnectorToken":{"id":"id text"}})" },
    { action::LoginMCPConnector{ u"id text"_s },
      R"({"loginMCPConnector":{"id":"id text"}})" },
    { action::LogoutMCPConnector{ u"id text"_s },
      R"({"logoutMCPConnector":{"id":"id text"}})" },
    { action::ResumeCLISession{ u"id text"_s },
      R"({"resumeCLISession":{"id":"id text"}})" },
    { action::ExportCLISession{ u"id text"_s },
      R"({"exportCLISession":{"id":"id text"}})" },
    { action::TraceCLISession{ u"id text"_s },
      R"({"traceCLISession":{"id":"id text"}})" },
    { action::AddTeamTask{ aProject, u"title text"_s, QStringList{ u"src/a.cpp"_s, u"README.md"_s } },
      R"({"addTeamTask":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"title text","files":["src\/a.cpp","README.md"]}})" },
    { action::RemoveTeamTask{ anId },
      R"({"removeTeamTask":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::ClaimTeamTask{ anId, u"by text"_s },
      R"({"claimTeamTask":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","by":"by text"}})" },
    { action::MoveTeamTask{ anId, TeamTaskStatus::Claimed },
      R"({"moveTeamTask":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","to":"claimed"}})" },
    { action::SendSessionMessage{ u"target text"_s },
      R"({"sendSessionMessage":{"target":"target text"}})" },
    { action::PreviewInit{ aProject },
      R"({"previewInit":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::ScaffoldProject{ aProject },
      R"({"scaffoldProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::ProviderLogin{},
      R"({"providerLogin":{}})" },
    { action::ProviderSetKey{},
      R"({"providerSetKey":{}})" },
    { action::ProviderLogout{},
      R"({"providerLogout":{}})" },
    { action::InstallMuseCLI{},
      R"({"installMuseCLI":{}})" },
    { action::SetSecret{ u"name text"_s },
      R"({"setSecret":{"name":"name text"}})" },
    { action::RemoveSecret{ u"name text"_s },
      R"({"removeSecret":{"name":"name text"}})" },
    { action::StageSecret{ u"name text"_s },
      R"({"stageSecret":{"name":"name text"}})" },
    { action::NewChatThread{ aProject },
      R"({"newChatThread":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::RenameChatThread{ anId, u"title text"_s },
      R"({"renameChatThread":{"threadID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","title":"title text"}})" },
    { action::SelectChatThread{ anId },
      R"({"selectChatThread":{"threadID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::DeleteChatThread{ anId },
      R"({"deleteChatThread":{"threadID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::SetChatThreadPin{ anId, true },
      R"({"setChatThreadPin":{"threadID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","pinned":true}})" },
    { action::LocateProject{ aProject, u"/work/p"_s },
      R"({"locateProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","newPath":"\/work\/p"}})" },
    { action::SetTrust{ aProject, TrustDecision::Untrusted },
      R"({"setTrust":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","trust":"untrusted"}})" },
    { action::InitRepo{ aProject },
      R"({"initRepo":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::CaptureSnapshot{ aProject },
      R"({"captureSnapshot":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})" },
    { action::CaptureCheckpoint{ aProject, u"label text"_s },
      R"({"captureCheckpoint":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","label":"label text"}})" },
    { action::RestoreCheckpoint{ anId, aProject, u"/work/p"_s },
      R"({"restoreCheckpoint":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","root":"\/work\/p"}})" },
    { action::RemoveCheckpoint{ anId },
      R"({"removeCheckpoint":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::CreateWorktree{ aProject, u"slug text"_s, u"base text"_s },
      R"({"createWorktree":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","slug":"slug text","base":"base text"}})" },
    { action::RemoveWorktree{ u"/work/p"_s },
      R"({"removeWorktree":{"path":"\/work\/p"}})" },
    { action::OpenPullRequest{ u"/work/p"_s },
      R"({"openPullRequest":{"path":"\/work\/p"}})" },
    { action::ApproveSnapshot{ anId, u"reviewer text"_s },
      R"({"approveSnapshot":{"snapshotID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","reviewer":"reviewer text"}})" },
    { action::RunVerification{ u"snapshotDigest text"_s, u"recipeRevision text"_s },
      R"({"runVerification":{"snapshotDigest":"snapshotDigest text","recipeRevision":"recipeRevision text"}})" },
    { action::StartTask{ anId },
      R"({"startTask":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::MessageAgent{ u"agentID text"_s, u"text text"_s },
      R"({"messageAgent":{"agentID":"agentID text","text":"text text"}})" },
    { action::ReadSubagentResult{ u"subagentID text"_s },
      R"({"readSubagentResult":{"subagentID":"subagentID text"}})" },
    { action::StopSubagent{ u"subagentID text"_s },
      R"({"stopSubagent":{"subagentID":"subagentID text"}})" },
    { action::InterruptSubagent{ u"subagentID text"_s },
      R"({"interruptSubagent":{"subagentID":"subagentID text"}})" },
    { action::InterruptTask{ anId },
      R"({"interruptTask":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::StopSpeaking{},
      R"({"stopSpeaking":{}})" },
    { action::EndVoiceSession{},
      R"({"endVoiceSession":{}})" },
    { action::SelectDiff{ anId, u"/work/p"_s },
      R"({"selectDiff":{"snapshotID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","path":"\/work\/p"}})" },
    { action::ShowEvidence{ anId },
      R"({"showEvidence":{"verificationID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::SelectSkill{ u"skillID text"_s },
      R"({"selectSkill":{"skillID":"skillID text"}})" },
    { action::ImportSkill{ u"/work/p"_s },
      R"({"importSkill":{"path":"\/work\/p"}})" },
    { action::SetHostSkillEnabled{ u"id text"_s, true },
      R"({"setHostSkillEnabled":{"id":"id text","enabled":true}})" },
    { action::InstallSkillToHost{ u"digest text"_s },
      R"({"installSkillToHost":{"digest":"digest text"}})" },
    { action::EnableSkill{ aProject, u"name text"_s, u"digest option"_s },
      R"({"enableSkill":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","name":"name text","digest":"digest option"}})" },
    { action::DisableSkill{ aProject, u"name text"_s },
      R"({"disableSkill":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","name":"name text"}})" },
    { action::SetSkillTrust{ u"name text"_s, u"digest text"_s, SkillTrust::Trusted },
      R"({"setSkillTrust":{"name":"name text","digest":"digest text","trust":"trusted"}})" },
    { action::RemoveSkillRevision{ u"digest text"_s },
      R"({"removeSkillRevision":{"digest":"digest text"}})" },
    { action::OpenReview{ anId },
      R"({"openReview":{"snapshotID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})" },
    { action::OpenSettings{},
      R"({"openSettings":{}})" },
};

// Parsing and decoding are separate steps: the text must first be well-formed JSON, and then
// fromJson decides whether it is an action. Errors from either step pass through to the caller.
AppAction read(const char *text)
{
    return AppAction::fromJson(json::parse(std::string_view(text)));
}

// Turns a refusal into text that a test can search. Just DecodingError is caught; another
// exception leaves the helper and fails the test, so a wrong error type does not pass as a proper
// refusal.
QString readError(const char *text)
{
    try {
        read(text);
    } catch (const DecodingError &e) {
        return e.description();
    }
    // Contains none of the fragments the refusal table looks for, so a form that is accepted by
    // mistake fails its row and says why in the output.
    return u"(read without error)"_s;
}

} // namespace

TEST(AppAction, EveryCaseRoundTripsThroughItsOneKeyForm)
{
    // Fatal, because the loop pairs rows with cases by position. A case added without a row, or a
    // row without a case, stops the test here instead of failing each later row.
    ASSERT_EQ(std::size(catalogue), AppAction::caseCount);
    for (size_t i = 0; i < std::size(catalogue); ++i) {
        const CatalogueRow &row = catalogue[i];
        // Adds the row's JSON to failures inside the loop body, which otherwise would not tell
        // which case went wrong.
        SCOPED_TRACE(row.json);
        // Ties the table to the numbering of the cases: row 0 is OpenProject and must report index
        // 0. Two rows that trade places fail here even if their JSON is right.
        EXPECT_EQ(row.action.caseIndex(), i) << "table out of catalogue order";
        EXPECT_EQ(json::encode(row.action.toJson()), row.json);
        // Decoded from the literal and not from the encoder's output, so an error made the same
        // way in both directions cannot cancel itself out.
        const AppAction back = read(row.json);
        EXPECT_EQ(back, row.action);
        // Checks the name reached through a decoded action against the name looked up by index;
        // the two lookups have to agree for each case.
        EXPECT_EQ(back.caseName(), AppAction::caseNameAt(i));
        const Json object = json::parse(std::string_view(row.json));
        // Fatal because the next line reads the first key, and an empty object would have none.
        ASSERT_EQ(object.size(), 1u);
        EXPECT_EQ(object.begin().key(), row.action.caseName());
    }
}

TEST(AppAction, CaseNamesAreDistinct)
{
    // The name is the JSON key, so two cases sharing one could not be told apart when read; insert
    // returns false in `second` for a repeat. The set holds views and not copies, so the names
    // must outlive the loop.
    std::set<std::string_view> names;
    for (size_t i = 0; i < AppAction::caseCount; ++i)
        EXPECT_TRUE(names.insert(AppAction::caseNameAt(i)).second) << AppAction::caseNameAt(i);
}

TEST(AppAction, ReadingIgnoresUnknownKeysAndNullOptionals)
{
    // Unknown keys beside the case are not counted: two keys are present here, one of them known,
    // and the form is accepted. The refusal test has the counterparts, no known key and two known
    // ones.
    EXPECT_TRUE(read(R"({"openSettings":{},"notACase":{"x":1}})").is<action::OpenSettings>());
    // The same leniency applies one level down, to a field the case does not have.
    EXPECT_TRUE(read(R"({"providerLogin":{"ignored":true}})").is<action::ProviderLogin>());

    // Mixes both kinds of tolerated input: a null for an optional field and an unknown key. Null
    // is accepted for `digest` because it is optional; the refusal table shows it rejected for a
    // required displayName.
    const AppAction enable = read(
            R"({"enableSkill":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","name":"lint","digest":null,"x":1}})");
    // Fatal, since the line below dereferences the result of as<>().
    ASSERT_TRUE(enable.is<action::EnableSkill>());
    EXPECT_FALSE(enable.as<action::EnableSkill>()->digest);
    // Writing back normalises the form: an absent optional is left out and not written as null,
    // and the unknown "x" is gone. Input that was merely tolerated therefore does not round trip
    // as text.
    EXPECT_EQ(json::encode(enable.toJson()),
              R"({"enableSkill":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","name":"lint"}})");

    // Here the optional keys are missing altogether instead of null, and the outcome must be the
    // same. `headless` has to be given even when false, as leaving it out is an error.
    const AppAction exec = read(R"({"setScheduledRoutineExec":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","headless":false}})");
    ASSERT_TRUE(exec.is<action::SetScheduledRoutineExec>());
    const auto &e = *exec.as<action::SetScheduledRoutineExec>();
    // Asks whether the optionals are set, not what they hold: one containing an empty text would
    // count as present and fail.
    EXPECT_FALSE(e.preset || e.profile || e.worktree);
}

TEST(AppAction, BadFormsAreRefusedWithTheFaultNamed)
{
    const struct
    {
        const char *json;
        // A fragment that the error must contain, not its whole text. For a bad field it is the
        // path, case name, dot, field name, so the wording around it may change. A list with one
        // wrong element, ["a",1], must at least name the list, addTeamTask.files. A number for an
        // optional field is an error and not treated as absent, unlike null.
        const char *mentions;
    } bad[] = {
        { "{}", "Invalid number of keys found, expected one." },
        { R"({"unknown":{}})", "Invalid number of keys found, expected one." },
        { R"({"openProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"},"openReview":{"snapshotID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}})",
          "Invalid number of keys found, expected one." },
        { R"({"OpenSettings":{}})", "Invalid number of keys found, expected one." },
        { "[]", "expected an object" },
        { R"({"openSettings":true})", "openSettings: expected an object" },
        { R"({"setScheduledRoutineExec":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F"}})", "setScheduledRoutineExec.headless" },
        { R"({"renameProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","displayName":null}})", "renameProject.displayName" },
        { R"({"renameProject":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","displayName":7}})", "renameProject.displayName" },
        { R"({"renameProject":{"projectID":"not-a-uuid","displayName":"x"}})", "renameProject.projectID" },
        { R"({"transitionObjective":{"objectiveID":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","to":"done"}})", "transitionObjective.to" },
        { R"({"moveTeamTask":{"id":"6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F","to":"Todo"}})", "moveTeamTask.to" },
        { R"({"setSkillTrust":{"name":"n","digest":"d","trust":"maybe"}})", "setSkillTrust.trust" },
        { R"({"setMCPConnectorEnabled":{"id":"c","enabled":"yes"}})", "setMCPConnectorEnabled.enabled" },
        { R"({"addTeamTask":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"t","files":["a",1]}})", "addTeamTask.files" },
        { R"({"enableSkill":{"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","name":"n","digest":5}})", "enableSkill.digest" },
    };
    // Non-fatal checks let the remaining rows run after a failure. The second call to readError
    // happens just when a check fails, to print what came back.
    for (const auto &row : bad)
        EXPECT_TRUE(readError(row.json).contains(QString::fromUtf8(row.mentions))) << row.json << " -> "
                                                                                    << readError(row.json).toStdString();
}

TEST(AppAction, EqualityIsByCaseAndFieldsWithCanonicalTexts)
{
    // The same visible word in two encodings: the first has four UTF-16 units with a single
    // accented letter, the second five, a plain e followed by a combining accent.
    const QString composed = u"Caf\u00e9"_s;
    const QString decomposed = u"Cafe\u0301"_s;
    // Guards the next check: if plain QString comparison already held the two equal, the equality
    // of the actions would prove nothing about canonical comparison.
    ASSERT_NE(composed, decomposed);
    EXPECT_EQ(AppAction(action::RenameProject{ aProject, composed }), AppAction(action::RenameProject{ aProject, decomposed }));
    // Canonical equivalence is as far as the leniency goes; letters that differ in case remain
    // different texts.
    EXPECT_NE(AppAction(action::RenameProject{ aProject, u"a"_s }), AppAction(action::RenameProject{ aProject, u"A"_s }));

    const QStringList files{ u"a"_s, u"b"_s };
    const QStringList swapped{ u"b"_s, u"a"_s };
    // Lists compare element by element in order, so the same files the other way round make a
    // different action, and so does a shorter list that matches as far as it goes.
    EXPECT_NE(AppAction(action::AddTeamTask{ aProject, u"t"_s, files }), AppAction(action::AddTeamTask{ aProject, u"t"_s, swapped }));
    EXPECT_NE(AppAction(action::AddTeamTask{ aProject, u"t"_s, files }), AppAction(action::AddTeamTask{ aProject, u"t"_s, { u"a"_s } }));

    // An absent optional and one holding an empty text are distinct values, a difference that the
    // description keeps as well, with nil against Optional("").
    EXPECT_NE(AppAction(action::EnableSkill{ aProject, u"n"_s, std::nullopt }), AppAction(action::EnableSkill{ aProject, u"n"_s, u""_s }));
    // Same payload, different case.
    EXPECT_NE(AppAction(action::StopSubagent{ u"s"_s }), AppAction(action::InterruptSubagent{ u"s"_s }));
    EXPECT_NE(AppAction(action::RemoveSecret{ u"s"_s }), AppAction(action::StageSecret{ u"s"_s }));
}

// The status line's form: what a text holds cannot be mistaken for the end
// of its field, nor an absent optional for an empty one.
TEST(AppAction, QualifiedDescriptionQuotesTextsAndNamesTypes)
{
    const struct
    {
        // Printed when the row fails, so it should state the rule that the row stands for.
        const char *label;
        AppAction action;
        // Compared in full, unlike the fragments used for refusals, so spacing, field order and
        // type names all count. In the list row the first element holds a comma, yet ["a, b",
        // "c\""] still reads as two elements because each has its own quotes. Of the ids, just the
        // project id is wrapped in its type name.
        QString text;
    } cases[] = {
        { "a case without fields stands bare", action::OpenSettings{}, u"openSettings"_s },
        { "quotes, backslashes and line breaks are escaped", action::RenameObjective{ anId, u"say \"hi\"\\now\n\tthen"_s },
          u"renameObjective(objectiveID: 6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F, title: \"say \\\"hi\\\"\\\\now\\n\\tthen\")"_s },
        { "enumerations and project ids carry their type", action::SetTrust{ aProject, TrustDecision::Trusted },
          u"setTrust(projectID: CorvelCore.ProjectID(uuid: 0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D), trust: CorvelCore.TrustDecision.trusted)"_s },
        { "other ids stand bare, enumerations by their stored name", action::MoveTeamTask{ anId, TeamTaskStatus::Done },
          u"moveTeamTask(id: 6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F, to: CorvelCore.TeamTaskStatus.done)"_s },
        { "optionals are spelled out, absent ones too",
          action::SetScheduledRoutineExec{ anId, true, u"fast"_s, u""_s, std::nullopt },
          u"setScheduledRoutineExec(id: 6F1D2C3B-4A59-4E8D-9C7B-0A1B2C3D4E5F, headless: true, preset: Optional(\"fast\"), profile: Optional(\"\"), worktree: nil)"_s },
        { "list elements are quoted one by one", action::AddTeamTask{ aProject, u"t"_s, { u"a, b"_s, u"c\""_s } },
          u"addTeamTask(projectID: CorvelCore.ProjectID(uuid: 0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D), title: \"t\", files: [\"a, b\", \"c\\\"\"])"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.action.qualifiedDescription(), c.text) << c.label;
}
