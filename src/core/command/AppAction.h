/*
 * Defines each command as an aggregate struct and wraps them in one value type, AppAction, a
 * closed std::variant over those structs. Each struct pairs a constexpr caseName with a static
 * fields() that returns labelled pointers to its members, so generic code can walk a payload
 * without knowing the case. A caller builds a struct, converts it to AppAction, and later reads it
 * back by type or visits the variant. JSON follows the same description: the case name picks the
 * struct and the labels pick its members. The adl_serializer at the end lets nlohmann::json
 * convert an AppAction directly by forwarding to toJson() and fromJson().
 */
#pragma once

#include "core/json/Json.h"
#include "core/records/ObjectiveState.h"
#include "core/records/SkillTrust.h"
#include "core/records/TeamTaskStatus.h"
#include "core/records/TrustDecision.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

namespace corvel {

// The closed vocabulary of commands a user, a menu, a voice turn or a schedule
// can ask for. Each case is a plain struct in corvel::action carrying exactly
// what the command needs; `AppAction` holds one of them.
//
// JSON form: an object with exactly one key, the case name, holding an object
// with one key per field, named by the field's label. Optional fields are
// left out when absent; cases without fields hold an empty object. On reading,
// keys that name no case (and, inside the payload, no field) are ignored; none
// or several case keys fail with "Invalid number of keys found, expected one.".
//
// An action never carries a secret value: secrets travel by name, connector
// tokens by connector id, and provider keys not at all.
namespace action {

// One labelled payload field: the label is the field's JSON key.
//
// Each case's `fields()` is a template over the case itself so that its tuple
// is only built in the few files that walk the fields; as a plain member every
// file including this header paid for all of them.
template<typename S, typename T>
struct Field
{
    // A non-owning view. The labels in this header are string literals, which live for the whole
    // program; a label taken from a temporary string would dangle.
    std::string_view label;
    // A pointer to member is tied to the struct type and not to an object, so one Field can read
    // from a const case and write into a case that is being filled: value.*member works for both.
    T S::*member;
};

// Deduces both template arguments from the member pointer, so a struct's fields() need not spell
// out types. field("title", &DraftObjective::title) yields Field<DraftObjective, QString>.
template<typename S, typename T>
constexpr Field<S, T> field(std::string_view label, T S::*member)
{
    return { label, member };
}

// The pattern the other cases follow: an aggregate with no constructors, so it can be
// brace-initialized, plus a name and a field list. A member that is missing from fields() still
// compiles, but code that walks the fields will not see it, so a new member needs an entry there
// as well.
struct OpenProject
{
    // Doubles as the JSON key, so changing this text makes JSON written under the old name
    // unreadable as this case. The C++ struct name can change without touching the stored form.
    static constexpr std::string_view caseName = "openProject";
    ProjectID projectID;
    // The default argument lets callers write OpenProject::fields() with no template arguments.
    // Naming members through Self makes the body dependent, so the tuple is instantiated on first
    // use; &OpenProject::projectID would not depend on the parameter. With one entry, std::tuple{
    // ... } still gives a one-element tuple, because Field is not itself a tuple.
    template<typename Self = OpenProject>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

struct OpenAttention
{
    static constexpr std::string_view caseName = "openAttention";
    Uuid itemID;
    template<typename Self = OpenAttention>
    static constexpr auto fields() { return std::tuple{ field("itemID", &Self::itemID) }; }
};

struct DismissAttention
{
    static constexpr std::string_view caseName = "dismissAttention";
    Uuid itemID;
    template<typename Self = DismissAttention>
    static constexpr auto fields() { return std::tuple{ field("itemID", &Self::itemID) }; }
};

// The entries have different types, Field<DraftObjective, ProjectID> followed by two
// Field<DraftObjective, QString>, so they form a tuple and not an array, and are walked with
// std::apply or a fold instead of a runtime loop.
struct DraftObjective
{
    static constexpr std::string_view caseName = "draftObjective";
    ProjectID projectID;
    QString title;
    QString request;
    template<typename Self = DraftObjective>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("title", &Self::title),
                           field("request", &Self::request) };
    }
};

struct TransitionObjective
{
    static constexpr std::string_view caseName = "transitionObjective";
    Uuid objectiveID;
    // An enum member without an initializer would be indeterminate after default initialization.
    // As written, TransitionObjective{ id } asks for Draft, so set the target state explicitly
    // whenever another one is meant.
    ObjectiveState to = ObjectiveState::Draft;
    template<typename Self = TransitionObjective>
    static constexpr auto fields()
    {
        return std::tuple{ field("objectiveID", &Self::objectiveID),
                           field("to", &Self::to) };
    }
};

struct RemoveObjective
{
    static constexpr std::string_view caseName = "removeObjective";
    Uuid objectiveID;
    template<typename Self = RemoveObjective>
    static constexpr auto fields() { return std::tuple{ field("objectiveID", &Self::objectiveID) }; }
};

struct RenameObjective
{
    static constexpr std::string_view caseName = "renameObjective";
    Uuid objectiveID;
    QString title;
    template<typename Self = RenameObjective>
    static constexpr auto fields()
    {
        return std::tuple{ field("objectiveID", &Self::objectiveID),
                           field("title", &Self::title) };
    }
};

struct SetObjectivePlan
{
    static constexpr std::string_view caseName = "setObjectivePlan";
    Uuid objectiveID;
    // A plain QString, not an optional: an empty plan is still a present field, so "clear the
    // plan" and "no plan given" cannot be told apart by this type.
    QString plan;
    template<typename Self = SetObjectivePlan>
    static constexpr auto fields()
    {
        return std::tuple{ field("objectiveID", &Self::objectiveID),
                           field("plan", &Self::plan) };
    }
};

// Three of the four members are QString, so positional initialization with name, schedule or
// prompt swapped still compiles. Designated initializers avoid that, and must follow the
// declaration order, with projectID between schedule and prompt. The schedule is held as raw text;
// the struct neither parses nor checks it.
struct AddScheduledRoutine
{
    static constexpr std::string_view caseName = "addScheduledRoutine";
    QString name;
    QString schedule;
    ProjectID projectID;
    QString prompt;
    template<typename Self = AddScheduledRoutine>
    static constexpr auto fields()
    {
        return std::tuple{ field("name", &Self::name),
                           field("schedule", &Self::schedule),
                           field("projectID", &Self::projectID),
                           field("prompt", &Self::prompt) };
    }
};

struct RemoveScheduledRoutine
{
    static constexpr std::string_view caseName = "removeScheduledRoutine";
    Uuid id;
    template<typename Self = RemoveScheduledRoutine>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct SetScheduledRoutineEnabled
{
    static constexpr std::string_view caseName = "setScheduledRoutineEnabled";
    Uuid id;
    // The wanted state, not a toggle: sending the same action twice asks for the same result.
    // Leaving it out of the initializer means "disable", not "leave as it is".
    bool enabled = false;
    template<typename Self = SetScheduledRoutineEnabled>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("enabled", &Self::enabled) };
    }
};

// Mixes required and optional settings. headless has no absent state, so every action of this case
// states it, while the three optionals can each be left out independently.
struct SetScheduledRoutineExec
{
    static constexpr std::string_view caseName = "setScheduledRoutineExec";
    Uuid id;
    bool headless = false;
    // For this and the two optionals below, nullopt and an empty string are different values. With
    // only preset set, the JSON payload has the keys id, headless and preset; with preset set to
    // "", the key is still written.
    std::optional<QString> preset;
    std::optional<QString> profile;
    std::optional<QString> worktree;
    template<typename Self = SetScheduledRoutineExec>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("headless", &Self::headless),
                           field("preset", &Self::preset),
                           field("profile", &Self::profile),
                           field("worktree", &Self::worktree) };
    }
};

struct RunScheduledRoutine
{
    static constexpr std::string_view caseName = "runScheduledRoutine";
    Uuid id;
    template<typename Self = RunScheduledRoutine>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

// Both members are QString, so AddProject{ path, name } compiles with the values swapped. Name the
// members when building one.
struct AddProject
{
    static constexpr std::string_view caseName = "addProject";
    QString displayName;
    QString path;
    template<typename Self = AddProject>
    static constexpr auto fields()
    {
        return std::tuple{ field("displayName", &Self::displayName),
                           field("path", &Self::path) };
    }
};

struct RemoveProject
{
    static constexpr std::string_view caseName = "removeProject";
    ProjectID projectID;
    template<typename Self = RemoveProject>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

struct RenameProject
{
    static constexpr std::string_view caseName = "renameProject";
    ProjectID projectID;
    QString displayName;
    template<typename Self = RenameProject>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("displayName", &Self::displayName) };
    }
};

// Connector ids are QString, whereas scheduled routines use Uuid under the same label "id". Code
// that handles a field by its label alone must therefore still look at the member's type.
struct AddMCPConnector
{
    static constexpr std::string_view caseName = "addMCPConnector";
    QString id;
    template<typename Self = AddMCPConnector>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct RemoveMCPConnector
{
    static constexpr std::string_view caseName = "removeMCPConnector";
    QString id;
    template<typename Self = RemoveMCPConnector>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct SetMCPConnectorEnabled
{
    static constexpr std::string_view caseName = "setMCPConnectorEnabled";
    QString id;
    bool enabled = false;
    template<typename Self = SetMCPConnectorEnabled>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("enabled", &Self::enabled) };
    }
};

// Holds only the connector's id, so whoever carries the command out has to obtain the token by
// another route. A token member listed in fields() would also show up in the command description,
// which prints every field.
struct SetMCPConnectorToken
{
    static constexpr std::string_view caseName = "setMCPConnectorToken";
    QString id;
    template<typename Self = SetMCPConnectorToken>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct LoginMCPConnector
{
    static constexpr std::string_view caseName = "loginMCPConnector";
    QString id;
    template<typename Self = LoginMCPConnector>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct LogoutMCPConnector
{
    static constexpr std::string_view caseName = "logoutMCPConnector";
    QString id;
    template<typename Self = LogoutMCPConnector>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

// Resume, export and trace have identical payloads. The struct type is the only thing that
// separates them in C++, and the case name the only thing in JSON, so one cannot stand in for
// another by copying the id alone.
struct ResumeCLISession
{
    static constexpr std::string_view caseName = "resumeCLISession";
    QString id;
    template<typename Self = ResumeCLISession>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct ExportCLISession
{
    static constexpr std::string_view caseName = "exportCLISession";
    QString id;
    template<typename Self = ExportCLISession>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct TraceCLISession
{
    static constexpr std::string_view caseName = "traceCLISession";
    QString id;
    template<typename Self = TraceCLISession>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct AddTeamTask
{
    static constexpr std::string_view caseName = "addTeamTask";
    ProjectID projectID;
    QString title;
    // The list keeps order and duplicates, and both matter when actions are compared: {a, b}
    // differs from {b, a} and from {a, b, b}. An empty list is a present field, not an absent one.
    QStringList files;
    template<typename Self = AddTeamTask>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("title", &Self::title),
                           field("files", &Self::files) };
    }
};

struct RemoveTeamTask
{
    static constexpr std::string_view caseName = "removeTeamTask";
    Uuid id;
    template<typename Self = RemoveTeamTask>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

struct ClaimTeamTask
{
    static constexpr std::string_view caseName = "claimTeamTask";
    Uuid id;
    // Free text with no link to an id type, so the struct accepts any string, including an empty
    // one.
    QString by;
    template<typename Self = ClaimTeamTask>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("by", &Self::by) };
    }
};

struct MoveTeamTask
{
    static constexpr std::string_view caseName = "moveTeamTask";
    Uuid id;
    TeamTaskStatus to = TeamTaskStatus::Todo;
    template<typename Self = MoveTeamTask>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("to", &Self::to) };
    }
};

// Carries the target but no message text. The text has to reach the handler separately, and the
// JSON and description of this action do not show it.
struct SendSessionMessage
{
    static constexpr std::string_view caseName = "sendSessionMessage";
    QString target;
    template<typename Self = SendSessionMessage>
    static constexpr auto fields() { return std::tuple{ field("target", &Self::target) }; }
};

struct PreviewInit
{
    static constexpr std::string_view caseName = "previewInit";
    ProjectID projectID;
    template<typename Self = PreviewInit>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

struct ScaffoldProject
{
    static constexpr std::string_view caseName = "scaffoldProject";
    ProjectID projectID;
    template<typename Self = ScaffoldProject>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

// A command without data still provides fields(), here an empty std::tuple<>, so generic code
// walks zero entries and needs no special branch. Its JSON is {"providerLogin":{}}. Self is unused
// in the body and is kept so that the signature matches the other cases.
struct ProviderLogin
{
    static constexpr std::string_view caseName = "providerLogin";
    template<typename Self = ProviderLogin>
    static constexpr auto fields() { return std::tuple{}; }
};

struct ProviderSetKey
{
    static constexpr std::string_view caseName = "providerSetKey";
    template<typename Self = ProviderSetKey>
    static constexpr auto fields() { return std::tuple{}; }
};

struct ProviderLogout
{
    static constexpr std::string_view caseName = "providerLogout";
    template<typename Self = ProviderLogout>
    static constexpr auto fields() { return std::tuple{}; }
};

struct InstallMuseCLI
{
    static constexpr std::string_view caseName = "installMuseCLI";
    template<typename Self = InstallMuseCLI>
    static constexpr auto fields() { return std::tuple{}; }
};

// The name is part of the payload, so it appears in JSON and in the description. Adding the value
// as a field would expose it in both places, since they cover the listed fields without
// exceptions.
struct SetSecret
{
    static constexpr std::string_view caseName = "setSecret";
    QString name;
    template<typename Self = SetSecret>
    static constexpr auto fields() { return std::tuple{ field("name", &Self::name) }; }
};

struct RemoveSecret
{
    static constexpr std::string_view caseName = "removeSecret";
    QString name;
    template<typename Self = RemoveSecret>
    static constexpr auto fields() { return std::tuple{ field("name", &Self::name) }; }
};

struct StageSecret
{
    static constexpr std::string_view caseName = "stageSecret";
    QString name;
    template<typename Self = StageSecret>
    static constexpr auto fields() { return std::tuple{ field("name", &Self::name) }; }
};

// Identifies the project only. The thread has no id yet at this point, which is why the other chat
// thread cases take a threadID and this one cannot.
struct NewChatThread
{
    static constexpr std::string_view caseName = "newChatThread";
    ProjectID projectID;
    template<typename Self = NewChatThread>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

struct RenameChatThread
{
    static constexpr std::string_view caseName = "renameChatThread";
    Uuid threadID;
    QString title;
    template<typename Self = RenameChatThread>
    static constexpr auto fields()
    {
        return std::tuple{ field("threadID", &Self::threadID),
                           field("title", &Self::title) };
    }
};

struct SelectChatThread
{
    static constexpr std::string_view caseName = "selectChatThread";
    Uuid threadID;
    template<typename Self = SelectChatThread>
    static constexpr auto fields() { return std::tuple{ field("threadID", &Self::threadID) }; }
};

struct DeleteChatThread
{
    static constexpr std::string_view caseName = "deleteChatThread";
    Uuid threadID;
    template<typename Self = DeleteChatThread>
    static constexpr auto fields() { return std::tuple{ field("threadID", &Self::threadID) }; }
};

struct SetChatThreadPin
{
    static constexpr std::string_view caseName = "setChatThreadPin";
    Uuid threadID;
    // States the result wanted, so a repeated action with pinned = true does not ask for an unpin.
    // An omitted value means unpin.
    bool pinned = false;
    template<typename Self = SetChatThreadPin>
    static constexpr auto fields()
    {
        return std::tuple{ field("threadID", &Self::threadID),
                           field("pinned", &Self::pinned) };
    }
};

struct LocateProject
{
    static constexpr std::string_view caseName = "locateProject";
    ProjectID projectID;
    QString newPath;
    template<typename Self = LocateProject>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("newPath", &Self::newPath) };
    }
};

struct SetTrust
{
    static constexpr std::string_view caseName = "setTrust";
    ProjectID projectID;
    // The initializer decides what an action built without naming trust asks for: Unreviewed.
    // Changing it to a granting value would turn a forgotten initializer into a grant.
    TrustDecision trust = TrustDecision::Unreviewed;
    template<typename Self = SetTrust>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("trust", &Self::trust) };
    }
};

struct InitRepo
{
    static constexpr std::string_view caseName = "initRepo";
    ProjectID projectID;
    template<typename Self = InitRepo>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

struct CaptureSnapshot
{
    static constexpr std::string_view caseName = "captureSnapshot";
    ProjectID projectID;
    template<typename Self = CaptureSnapshot>
    static constexpr auto fields() { return std::tuple{ field("projectID", &Self::projectID) }; }
};

struct CaptureCheckpoint
{
    static constexpr std::string_view caseName = "captureCheckpoint";
    ProjectID projectID;
    QString label;
    template<typename Self = CaptureCheckpoint>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("label", &Self::label) };
    }
};

// Needs the project and root as well as the checkpoint id, unlike RemoveCheckpoint, which needs
// the id alone. Nothing in the struct ties the three together, so a handler cannot assume from the
// type that they belong to the same checkpoint.
struct RestoreCheckpoint
{
    static constexpr std::string_view caseName = "restoreCheckpoint";
    Uuid id;
    ProjectID projectID;
    QString root;
    template<typename Self = RestoreCheckpoint>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("projectID", &Self::projectID),
                           field("root", &Self::root) };
    }
};

struct RemoveCheckpoint
{
    static constexpr std::string_view caseName = "removeCheckpoint";
    Uuid id;
    template<typename Self = RemoveCheckpoint>
    static constexpr auto fields() { return std::tuple{ field("id", &Self::id) }; }
};

// slug and base are both QString and adjacent, so a positional swap compiles. base is not
// optional; an empty string is the only way to express that none was given.
struct CreateWorktree
{
    static constexpr std::string_view caseName = "createWorktree";
    ProjectID projectID;
    QString slug;
    QString base;
    template<typename Self = CreateWorktree>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("slug", &Self::slug),
                           field("base", &Self::base) };
    }
};

// Addresses the worktree by path and carries no projectID, so a handler that needs the project
// must derive it from the path. CreateWorktree works the other way round: it takes the project and
// a slug, and no path.
struct RemoveWorktree
{
    static constexpr std::string_view caseName = "removeWorktree";
    QString path;
    template<typename Self = RemoveWorktree>
    static constexpr auto fields() { return std::tuple{ field("path", &Self::path) }; }
};

struct OpenPullRequest
{
    static constexpr std::string_view caseName = "openPullRequest";
    QString path;
    template<typename Self = OpenPullRequest>
    static constexpr auto fields() { return std::tuple{ field("path", &Self::path) }; }
};

struct ApproveSnapshot
{
    static constexpr std::string_view caseName = "approveSnapshot";
    Uuid snapshotID;
    QString reviewer;
    template<typename Self = ApproveSnapshot>
    static constexpr auto fields()
    {
        return std::tuple{ field("snapshotID", &Self::snapshotID),
                           field("reviewer", &Self::reviewer) };
    }
};

// Refers to its snapshot by digest text, while ApproveSnapshot, SelectDiff and OpenReview use a
// Uuid snapshotID. The two are different identifiers, so code that passes from a verification to a
// review has to map one to the other.
struct RunVerification
{
    static constexpr std::string_view caseName = "runVerification";
    QString snapshotDigest;
    QString recipeRevision;
    template<typename Self = RunVerification>
    static constexpr auto fields()
    {
        return std::tuple{ field("snapshotDigest", &Self::snapshotDigest),
                           field("recipeRevision", &Self::recipeRevision) };
    }
};

// There is no separate task id: the objective identifies the task, here and in InterruptTask.
struct StartTask
{
    static constexpr std::string_view caseName = "startTask";
    Uuid objectiveID;
    template<typename Self = StartTask>
    static constexpr auto fields() { return std::tuple{ field("objectiveID", &Self::objectiveID) }; }
};

struct MessageAgent
{
    static constexpr std::string_view caseName = "messageAgent";
    QString agentID;
    QString text;
    template<typename Self = MessageAgent>
    static constexpr auto fields()
    {
        return std::tuple{ field("agentID", &Self::agentID),
                           field("text", &Self::text) };
    }
};

// Subagents are addressed by QString ids, in the same shape here and in the stop and interrupt
// cases. MessageAgent uses a different label, agentID, so the two payloads are not interchangeable
// in JSON.
struct ReadSubagentResult
{
    static constexpr std::string_view caseName = "readSubagentResult";
    QString subagentID;
    template<typename Self = ReadSubagentResult>
    static constexpr auto fields() { return std::tuple{ field("subagentID", &Self::subagentID) }; }
};

struct StopSubagent
{
    static constexpr std::string_view caseName = "stopSubagent";
    QString subagentID;
    template<typename Self = StopSubagent>
    static constexpr auto fields() { return std::tuple{ field("subagentID", &Self::subagentID) }; }
};

struct InterruptSubagent
{
    static constexpr std::string_view caseName = "interruptSubagent";
    QString subagentID;
    template<typename Self = InterruptSubagent>
    static constexpr auto fields() { return std::tuple{ field("subagentID", &Self::subagentID) }; }
};

struct InterruptTask
{
    static constexpr std::string_view caseName = "interruptTask";
    Uuid objectiveID;
    template<typename Self = InterruptTask>
    static constexpr auto fields() { return std::tuple{ field("objectiveID", &Self::objectiveID) }; }
};

// With no fields there is nothing left to differ, so any two actions of this case compare equal.
// The same holds for the other empty cases.
struct StopSpeaking
{
    static constexpr std::string_view caseName = "stopSpeaking";
    template<typename Self = StopSpeaking>
    static constexpr auto fields() { return std::tuple{}; }
};

struct EndVoiceSession
{
    static constexpr std::string_view caseName = "endVoiceSession";
    template<typename Self = EndVoiceSession>
    static constexpr auto fields() { return std::tuple{}; }
};

struct SelectDiff
{
    static constexpr std::string_view caseName = "selectDiff";
    Uuid snapshotID;
    QString path;
    template<typename Self = SelectDiff>
    static constexpr auto fields()
    {
        return std::tuple{ field("snapshotID", &Self::snapshotID),
                           field("path", &Self::path) };
    }
};

struct ShowEvidence
{
    static constexpr std::string_view caseName = "showEvidence";
    Uuid verificationID;
    template<typename Self = ShowEvidence>
    static constexpr auto fields() { return std::tuple{ field("verificationID", &Self::verificationID) }; }
};

struct SelectSkill
{
    static constexpr std::string_view caseName = "selectSkill";
    QString skillID;
    template<typename Self = SelectSkill>
    static constexpr auto fields() { return std::tuple{ field("skillID", &Self::skillID) }; }
};

struct ImportSkill
{
    static constexpr std::string_view caseName = "importSkill";
    QString path;
    template<typename Self = ImportSkill>
    static constexpr auto fields() { return std::tuple{ field("path", &Self::path) }; }
};

struct SetHostSkillEnabled
{
    static constexpr std::string_view caseName = "setHostSkillEnabled";
    QString id;
    bool enabled = false;
    template<typename Self = SetHostSkillEnabled>
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &Self::id),
                           field("enabled", &Self::enabled) };
    }
};

struct InstallSkillToHost
{
    static constexpr std::string_view caseName = "installSkillToHost";
    QString digest;
    template<typename Self = InstallSkillToHost>
    static constexpr auto fields() { return std::tuple{ field("digest", &Self::digest) }; }
};

// Scoped to one project, as DisableSkill is. The digest is optional here only; DisableSkill has no
// digest at all and works from project and name.
struct EnableSkill
{
    static constexpr std::string_view caseName = "enableSkill";
    ProjectID projectID;
    QString name;
    // Absent means that the sender named no particular digest. An empty string is a present value
    // and not a substitute for nullopt.
    std::optional<QString> digest;
    template<typename Self = EnableSkill>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("name", &Self::name),
                           field("digest", &Self::digest) };
    }
};

struct DisableSkill
{
    static constexpr std::string_view caseName = "disableSkill";
    ProjectID projectID;
    QString name;
    template<typename Self = DisableSkill>
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &Self::projectID),
                           field("name", &Self::name) };
    }
};

// Takes both name and digest as required fields and no project, so a decision refers to one digest
// of a skill and not to its use in a single project. Both are QString, so a swap compiles
// unnoticed.
struct SetSkillTrust
{
    static constexpr std::string_view caseName = "setSkillTrust";
    QString name;
    QString digest;
    // Uses SkillTrust, not the TrustDecision of SetTrust. As there, an omitted value asks for
    // Unreviewed and so grants nothing by accident.
    SkillTrust trust = SkillTrust::Unreviewed;
    template<typename Self = SetSkillTrust>
    static constexpr auto fields()
    {
        return std::tuple{ field("name", &Self::name),
                           field("digest", &Self::digest),
                           field("trust", &Self::trust) };
    }
};

struct RemoveSkillRevision
{
    static constexpr std::string_view caseName = "removeSkillRevision";
    QString digest;
    template<typename Self = RemoveSkillRevision>
    static constexpr auto fields() { return std::tuple{ field("digest", &Self::digest) }; }
};

struct OpenReview
{
    static constexpr std::string_view caseName = "openReview";
    Uuid snapshotID;
    template<typename Self = OpenReview>
    static constexpr auto fields() { return std::tuple{ field("snapshotID", &Self::snapshotID) }; }
};

struct OpenSettings
{
    static constexpr std::string_view caseName = "openSettings";
    template<typename Self = OpenSettings>
    static constexpr auto fields() { return std::tuple{}; }
};

} // namespace action

// Holds exactly one case by value. To add a command, define its struct in corvel::action and list
// it once in Variant: a struct that is not listed does not convert to AppAction, and one listed
// twice breaks lookup by type. Inserting in the middle shifts the index of every later case, while
// the JSON form depends on names and is unaffected. There is no default constructor, so an action
// cannot exist before a command has been chosen.
class AppAction
{
public:
    // Cases in catalogue order; the index is the case's position.
    using Variant = std::variant<
            action::OpenProject,
            action::OpenAttention,
            action::DismissAttention,
            action::DraftObjective,
            action::TransitionObjective,
            action::RemoveObjective,
            action::RenameObjective,
            action::SetObjectivePlan,
            action::AddScheduledRoutine,
            action::RemoveScheduledRoutine,
            action::SetScheduledRoutineEnabled,
            action::SetScheduledRoutineExec,
            action::RunScheduledRoutine,
            action::AddProject,
            action::RemoveProject,
            action::RenameProject,
            action::AddMCPConnector,
            action::RemoveMCPConnector,
            action::SetMCPConnectorEnabled,
            action::SetMCPConnectorToken,
            action::LoginMCPConnector,
            action::LogoutMCPConnector,
            action::ResumeCLISession,
            action::ExportCLISession,
            action::TraceCLISession,
            action::AddTeamTask,
            action::RemoveTeamTask,
            action::ClaimTeamTask,
            action::MoveTeamTask,
            action::SendSessionMessage,
            action::PreviewInit,
            action::ScaffoldProject,
            action::ProviderLogin,
            action::ProviderSetKey,
            action::ProviderLogout,
            action::InstallMuseCLI,
            action::SetSecret,
            action::RemoveSecret,
            action::StageSecret,
            action::NewChatThread,
            action::RenameChatThread,
            action::SelectChatThread,
            action::DeleteChatThread,
            action::SetChatThreadPin,
            action::LocateProject,
            action::SetTrust,
            action::InitRepo,
            action::CaptureSnapshot,
            action::CaptureCheckpoint,
            action::RestoreCheckpoint,
            action::RemoveCheckpoint,
            action::CreateWorktree,
            action::RemoveWorktree,
            action::OpenPullRequest,
            action::ApproveSnapshot,
            action::RunVerification,
            action::StartTask,
            action::MessageAgent,
            action::ReadSubagentResult,
            action::StopSubagent,
            action::InterruptSubagent,
            action::InterruptTask,
            action::StopSpeaking,
            action::EndVoiceSession,
            action::SelectDiff,
            action::ShowEvidence,
            action::SelectSkill,
            action::ImportSkill,
            action::SetHostSkillEnabled,
            action::InstallSkillToHost,
            action::EnableSkill,
            action::DisableSkill,
            action::SetSkillTrust,
            action::RemoveSkillRevision,
            action::OpenReview,
            action::OpenSettings>;

    // Counted from the variant, so it follows the list without upkeep. With the 76 cases listed,
    // valid indexes run from 0 (OpenProject) to 75 (OpenSettings), and a loop over caseNameAt()
    // must stop before caseCount.
    static constexpr size_t caseCount = std::variant_size_v<Variant>;

private:
    // Declared but not defined: only the specialization below, which matches a std::variant, has a
    // body, so any other V is a compile error.
    template<typename Case, typename V>
    struct IsCaseOf;
    // Unpacks the variant's alternatives and folds std::is_same_v over them with ||. For
    // OpenReview one comparison is true, so the result is true; for int none is. The match is
    // exact, so const OpenReview or OpenReview& does not count as a case.
    template<typename Case, typename... Cases>
    struct IsCaseOf<Case, std::variant<Cases...>> : std::bool_constant<(std::is_same_v<Case, Cases> || ...)>
    {
    };

public:
    // Constrains the converting constructor below. Without that constraint every type would look
    // convertible to AppAction during overload resolution, and the error would appear only inside
    // the constructor body. The constructor takes its case by value and moves it into the
    // alternative named by in_place_type, so an rvalue argument is not copied.
    template<typename Case>
    static constexpr bool isCase = IsCaseOf<Case, Variant>::value;

    // Made from any one case: AppAction a = action::OpenSettings{};
    template<typename Case>
        requires isCase<Case>
    AppAction(Case value) : m_value(std::in_place_type<Case>, std::move(value)) { }

    // Out of line: copying or destroying the variant instantiates code for
    // every case, which belongs in one file rather than in each caller.
    AppAction(const AppAction &other);
    // Declaring the copy operations suppresses the implicit moves, so these have to be declared
    // too. The noexcept matters to containers: a growing std::vector moves its elements only if
    // the move cannot throw, and otherwise copies every text and list.
    AppAction(AppAction &&other) noexcept;
    AppAction &operator=(const AppAction &other);
    AppAction &operator=(AppAction &&other) noexcept;
    // Being user-declared, the destructor also makes files that merely hold or drop an AppAction
    // rely on the one out-of-line definition.
    ~AppAction();

    // Meant for std::visit, where a visitor must accept every alternative; a newly added case then
    // shows up as a compile error in visitors without a generic branch. The reference is valid
    // only while this action lives.
    const Variant &value() const { return m_value; }
    // Allows editing fields in place, and also assigning a different case. Doing the latter
    // destroys the held struct, so pointers obtained earlier from as() become invalid.
    Variant &value() { return m_value; }

    // Asking for a type that is not in Variant fails to compile instead of returning false,
    // because std::holds_alternative requires the type to occur exactly once.
    template<typename Case>
    bool is() const { return std::holds_alternative<Case>(m_value); }
    // Returns null when another case is held, so test and use fit in one step: if (const auto *t =
    // action.as<action::SetTrust>()). The pointer refers to storage inside this object and must
    // not outlive it, nor be taken from a temporary AppAction and kept.
    template<typename Case>
    const Case *as() const { return std::get_if<Case>(&m_value); }

    std::string_view caseName() const;
    // The case's position in the catalogue, 0 based.
    size_t caseIndex() const { return m_value.index(); }
    // The case name of every case, in catalogue order.
    static std::string_view caseNameAt(size_t index);

    // The form of the command status line and the duplicate-command error:
    // every field, texts quoted with their escapes, enumerations and project
    // ids named with their type, absent optionals as nil, and a case without
    // fields bare: setTrust(projectID: CorvelCore.ProjectID(uuid: …), trust: CorvelCore.TrustDecision.trusted).
    QString qualifiedDescription() const;

    // Same case, fields pairwise equal. Texts compare by canonical
    // equivalence (composed and decomposed spellings are equal); lists
    // element by element in order.
    friend bool operator==(const AppAction &a, const AppAction &b);

    // For AddProject{ "Demo", "/tmp/demo" } the result is
    // {"addProject":{"displayName":"Demo","path":"/tmp/demo"}}. In the other direction
    // {"openSettings":{},"note":1} reads as OpenSettings, since note names no case, while
    // {"openSettings":{},"stopSpeaking":{}} and {} both fail.
    Json toJson() const;
    // Throws DecodingError naming the offending key.
    static AppAction fromJson(const Json &j);

private:
    // The whole state of the class. If constructing a new alternative throws during a change of
    // case, std::variant can be left without a value; caseIndex() would then give
    // std::variant_npos, which is not below caseCount.
    Variant m_value;
};

} // namespace corvel

// A specialization must sit in the same namespace as its primary template. The library's macro
// opens that namespace, including any inline version namespace, which a plain namespace nlohmann
// could miss when the library is configured differently.
NLOHMANN_JSON_NAMESPACE_BEGIN
template<>
struct adl_serializer<corvel::AppAction>
{
    // A template, so that it serves any basic_json type to which a corvel::Json can be assigned,
    // not just Json itself.
    template<typename BasicJson>
    static void to_json(BasicJson &j, const corvel::AppAction &a) { j = a.toJson(); }
    // Returns the action instead of filling a reference, the form nlohmann::json requires for
    // types without a default constructor. With it, j.get<corvel::AppAction>() works, and a
    // DecodingError from fromJson() passes through to the caller.
    static corvel::AppAction from_json(const corvel::Json &j) { return corvel::AppAction::fromJson(j); }
};
NLOHMANN_JSON_NAMESPACE_END
