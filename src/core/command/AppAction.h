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
template<typename S, typename T>
struct Field
{
    std::string_view label;
    T S::*member;
};

template<typename S, typename T>
constexpr Field<S, T> field(std::string_view label, T S::*member)
{
    return { label, member };
}

struct OpenProject
{
    static constexpr std::string_view caseName = "openProject";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &OpenProject::projectID) }; }
};

struct OpenAttention
{
    static constexpr std::string_view caseName = "openAttention";
    Uuid itemID;
    static constexpr auto fields() { return std::tuple{ field("itemID", &OpenAttention::itemID) }; }
};

struct DismissAttention
{
    static constexpr std::string_view caseName = "dismissAttention";
    Uuid itemID;
    static constexpr auto fields() { return std::tuple{ field("itemID", &DismissAttention::itemID) }; }
};

struct DraftObjective
{
    static constexpr std::string_view caseName = "draftObjective";
    ProjectID projectID;
    QString title;
    QString request;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &DraftObjective::projectID),
                           field("title", &DraftObjective::title),
                           field("request", &DraftObjective::request) };
    }
};

struct TransitionObjective
{
    static constexpr std::string_view caseName = "transitionObjective";
    Uuid objectiveID;
    ObjectiveState to = ObjectiveState::Draft;
    static constexpr auto fields()
    {
        return std::tuple{ field("objectiveID", &TransitionObjective::objectiveID),
                           field("to", &TransitionObjective::to) };
    }
};

struct RemoveObjective
{
    static constexpr std::string_view caseName = "removeObjective";
    Uuid objectiveID;
    static constexpr auto fields() { return std::tuple{ field("objectiveID", &RemoveObjective::objectiveID) }; }
};

struct RenameObjective
{
    static constexpr std::string_view caseName = "renameObjective";
    Uuid objectiveID;
    QString title;
    static constexpr auto fields()
    {
        return std::tuple{ field("objectiveID", &RenameObjective::objectiveID),
                           field("title", &RenameObjective::title) };
    }
};

struct SetObjectivePlan
{
    static constexpr std::string_view caseName = "setObjectivePlan";
    Uuid objectiveID;
    QString plan;
    static constexpr auto fields()
    {
        return std::tuple{ field("objectiveID", &SetObjectivePlan::objectiveID),
                           field("plan", &SetObjectivePlan::plan) };
    }
};

struct AddScheduledRoutine
{
    static constexpr std::string_view caseName = "addScheduledRoutine";
    QString name;
    QString schedule;
    ProjectID projectID;
    QString prompt;
    static constexpr auto fields()
    {
        return std::tuple{ field("name", &AddScheduledRoutine::name),
                           field("schedule", &AddScheduledRoutine::schedule),
                           field("projectID", &AddScheduledRoutine::projectID),
                           field("prompt", &AddScheduledRoutine::prompt) };
    }
};

struct RemoveScheduledRoutine
{
    static constexpr std::string_view caseName = "removeScheduledRoutine";
    Uuid id;
    static constexpr auto fields() { return std::tuple{ field("id", &RemoveScheduledRoutine::id) }; }
};

struct SetScheduledRoutineEnabled
{
    static constexpr std::string_view caseName = "setScheduledRoutineEnabled";
    Uuid id;
    bool enabled = false;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &SetScheduledRoutineEnabled::id),
                           field("enabled", &SetScheduledRoutineEnabled::enabled) };
    }
};

struct SetScheduledRoutineExec
{
    static constexpr std::string_view caseName = "setScheduledRoutineExec";
    Uuid id;
    bool headless = false;
    std::optional<QString> preset;
    std::optional<QString> profile;
    std::optional<QString> worktree;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &SetScheduledRoutineExec::id),
                           field("headless", &SetScheduledRoutineExec::headless),
                           field("preset", &SetScheduledRoutineExec::preset),
                           field("profile", &SetScheduledRoutineExec::profile),
                           field("worktree", &SetScheduledRoutineExec::worktree) };
    }
};

struct RunScheduledRoutine
{
    static constexpr std::string_view caseName = "runScheduledRoutine";
    Uuid id;
    static constexpr auto fields() { return std::tuple{ field("id", &RunScheduledRoutine::id) }; }
};

struct AddProject
{
    static constexpr std::string_view caseName = "addProject";
    QString displayName;
    QString path;
    static constexpr auto fields()
    {
        return std::tuple{ field("displayName", &AddProject::displayName),
                           field("path", &AddProject::path) };
    }
};

struct RemoveProject
{
    static constexpr std::string_view caseName = "removeProject";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &RemoveProject::projectID) }; }
};

struct RenameProject
{
    static constexpr std::string_view caseName = "renameProject";
    ProjectID projectID;
    QString displayName;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &RenameProject::projectID),
                           field("displayName", &RenameProject::displayName) };
    }
};

struct AddMCPConnector
{
    static constexpr std::string_view caseName = "addMCPConnector";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &AddMCPConnector::id) }; }
};

struct RemoveMCPConnector
{
    static constexpr std::string_view caseName = "removeMCPConnector";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &RemoveMCPConnector::id) }; }
};

struct SetMCPConnectorEnabled
{
    static constexpr std::string_view caseName = "setMCPConnectorEnabled";
    QString id;
    bool enabled = false;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &SetMCPConnectorEnabled::id),
                           field("enabled", &SetMCPConnectorEnabled::enabled) };
    }
};

struct SetMCPConnectorToken
{
    static constexpr std::string_view caseName = "setMCPConnectorToken";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &SetMCPConnectorToken::id) }; }
};

struct LoginMCPConnector
{
    static constexpr std::string_view caseName = "loginMCPConnector";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &LoginMCPConnector::id) }; }
};

struct LogoutMCPConnector
{
    static constexpr std::string_view caseName = "logoutMCPConnector";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &LogoutMCPConnector::id) }; }
};

struct ResumeCLISession
{
    static constexpr std::string_view caseName = "resumeCLISession";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &ResumeCLISession::id) }; }
};

struct ExportCLISession
{
    static constexpr std::string_view caseName = "exportCLISession";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &ExportCLISession::id) }; }
};

struct TraceCLISession
{
    static constexpr std::string_view caseName = "traceCLISession";
    QString id;
    static constexpr auto fields() { return std::tuple{ field("id", &TraceCLISession::id) }; }
};

struct AddTeamTask
{
    static constexpr std::string_view caseName = "addTeamTask";
    ProjectID projectID;
    QString title;
    QStringList files;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &AddTeamTask::projectID),
                           field("title", &AddTeamTask::title),
                           field("files", &AddTeamTask::files) };
    }
};

struct RemoveTeamTask
{
    static constexpr std::string_view caseName = "removeTeamTask";
    Uuid id;
    static constexpr auto fields() { return std::tuple{ field("id", &RemoveTeamTask::id) }; }
};

struct ClaimTeamTask
{
    static constexpr std::string_view caseName = "claimTeamTask";
    Uuid id;
    QString by;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &ClaimTeamTask::id),
                           field("by", &ClaimTeamTask::by) };
    }
};

struct MoveTeamTask
{
    static constexpr std::string_view caseName = "moveTeamTask";
    Uuid id;
    TeamTaskStatus to = TeamTaskStatus::Todo;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &MoveTeamTask::id),
                           field("to", &MoveTeamTask::to) };
    }
};

struct SendSessionMessage
{
    static constexpr std::string_view caseName = "sendSessionMessage";
    QString target;
    static constexpr auto fields() { return std::tuple{ field("target", &SendSessionMessage::target) }; }
};

struct PreviewInit
{
    static constexpr std::string_view caseName = "previewInit";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &PreviewInit::projectID) }; }
};

struct ScaffoldProject
{
    static constexpr std::string_view caseName = "scaffoldProject";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &ScaffoldProject::projectID) }; }
};

struct ProviderLogin
{
    static constexpr std::string_view caseName = "providerLogin";
    static constexpr auto fields() { return std::tuple{}; }
};

struct ProviderSetKey
{
    static constexpr std::string_view caseName = "providerSetKey";
    static constexpr auto fields() { return std::tuple{}; }
};

struct ProviderLogout
{
    static constexpr std::string_view caseName = "providerLogout";
    static constexpr auto fields() { return std::tuple{}; }
};

struct InstallMuseCLI
{
    static constexpr std::string_view caseName = "installMuseCLI";
    static constexpr auto fields() { return std::tuple{}; }
};

struct SetSecret
{
    static constexpr std::string_view caseName = "setSecret";
    QString name;
    static constexpr auto fields() { return std::tuple{ field("name", &SetSecret::name) }; }
};

struct RemoveSecret
{
    static constexpr std::string_view caseName = "removeSecret";
    QString name;
    static constexpr auto fields() { return std::tuple{ field("name", &RemoveSecret::name) }; }
};

struct StageSecret
{
    static constexpr std::string_view caseName = "stageSecret";
    QString name;
    static constexpr auto fields() { return std::tuple{ field("name", &StageSecret::name) }; }
};

struct NewChatThread
{
    static constexpr std::string_view caseName = "newChatThread";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &NewChatThread::projectID) }; }
};

struct RenameChatThread
{
    static constexpr std::string_view caseName = "renameChatThread";
    Uuid threadID;
    QString title;
    static constexpr auto fields()
    {
        return std::tuple{ field("threadID", &RenameChatThread::threadID),
                           field("title", &RenameChatThread::title) };
    }
};

struct SelectChatThread
{
    static constexpr std::string_view caseName = "selectChatThread";
    Uuid threadID;
    static constexpr auto fields() { return std::tuple{ field("threadID", &SelectChatThread::threadID) }; }
};

struct DeleteChatThread
{
    static constexpr std::string_view caseName = "deleteChatThread";
    Uuid threadID;
    static constexpr auto fields() { return std::tuple{ field("threadID", &DeleteChatThread::threadID) }; }
};

struct SetChatThreadPin
{
    static constexpr std::string_view caseName = "setChatThreadPin";
    Uuid threadID;
    bool pinned = false;
    static constexpr auto fields()
    {
        return std::tuple{ field("threadID", &SetChatThreadPin::threadID),
                           field("pinned", &SetChatThreadPin::pinned) };
    }
};

struct LocateProject
{
    static constexpr std::string_view caseName = "locateProject";
    ProjectID projectID;
    QString newPath;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &LocateProject::projectID),
                           field("newPath", &LocateProject::newPath) };
    }
};

struct SetTrust
{
    static constexpr std::string_view caseName = "setTrust";
    ProjectID projectID;
    TrustDecision trust = TrustDecision::Unreviewed;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &SetTrust::projectID),
                           field("trust", &SetTrust::trust) };
    }
};

struct InitRepo
{
    static constexpr std::string_view caseName = "initRepo";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &InitRepo::projectID) }; }
};

struct CaptureSnapshot
{
    static constexpr std::string_view caseName = "captureSnapshot";
    ProjectID projectID;
    static constexpr auto fields() { return std::tuple{ field("projectID", &CaptureSnapshot::projectID) }; }
};

struct CaptureCheckpoint
{
    static constexpr std::string_view caseName = "captureCheckpoint";
    ProjectID projectID;
    QString label;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &CaptureCheckpoint::projectID),
                           field("label", &CaptureCheckpoint::label) };
    }
};

struct RestoreCheckpoint
{
    static constexpr std::string_view caseName = "restoreCheckpoint";
    Uuid id;
    ProjectID projectID;
    QString root;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &RestoreCheckpoint::id),
                           field("projectID", &RestoreCheckpoint::projectID),
                           field("root", &RestoreCheckpoint::root) };
    }
};

struct RemoveCheckpoint
{
    static constexpr std::string_view caseName = "removeCheckpoint";
    Uuid id;
    static constexpr auto fields() { return std::tuple{ field("id", &RemoveCheckpoint::id) }; }
};

struct CreateWorktree
{
    static constexpr std::string_view caseName = "createWorktree";
    ProjectID projectID;
    QString slug;
    QString base;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &CreateWorktree::projectID),
                           field("slug", &CreateWorktree::slug),
                           field("base", &CreateWorktree::base) };
    }
};

struct RemoveWorktree
{
    static constexpr std::string_view caseName = "removeWorktree";
    QString path;
    static constexpr auto fields() { return std::tuple{ field("path", &RemoveWorktree::path) }; }
};

struct OpenPullRequest
{
    static constexpr std::string_view caseName = "openPullRequest";
    QString path;
    static constexpr auto fields() { return std::tuple{ field("path", &OpenPullRequest::path) }; }
};

struct ApproveSnapshot
{
    static constexpr std::string_view caseName = "approveSnapshot";
    Uuid snapshotID;
    QString reviewer;
    static constexpr auto fields()
    {
        return std::tuple{ field("snapshotID", &ApproveSnapshot::snapshotID),
                           field("reviewer", &ApproveSnapshot::reviewer) };
    }
};

struct RunVerification
{
    static constexpr std::string_view caseName = "runVerification";
    QString snapshotDigest;
    QString recipeRevision;
    static constexpr auto fields()
    {
        return std::tuple{ field("snapshotDigest", &RunVerification::snapshotDigest),
                           field("recipeRevision", &RunVerification::recipeRevision) };
    }
};

struct StartTask
{
    static constexpr std::string_view caseName = "startTask";
    Uuid objectiveID;
    static constexpr auto fields() { return std::tuple{ field("objectiveID", &StartTask::objectiveID) }; }
};

struct MessageAgent
{
    static constexpr std::string_view caseName = "messageAgent";
    QString agentID;
    QString text;
    static constexpr auto fields()
    {
        return std::tuple{ field("agentID", &MessageAgent::agentID),
                           field("text", &MessageAgent::text) };
    }
};

struct ReadSubagentResult
{
    static constexpr std::string_view caseName = "readSubagentResult";
    QString subagentID;
    static constexpr auto fields() { return std::tuple{ field("subagentID", &ReadSubagentResult::subagentID) }; }
};

struct StopSubagent
{
    static constexpr std::string_view caseName = "stopSubagent";
    QString subagentID;
    static constexpr auto fields() { return std::tuple{ field("subagentID", &StopSubagent::subagentID) }; }
};

struct InterruptSubagent
{
    static constexpr std::string_view caseName = "interruptSubagent";
    QString subagentID;
    static constexpr auto fields() { return std::tuple{ field("subagentID", &InterruptSubagent::subagentID) }; }
};

struct InterruptTask
{
    static constexpr std::string_view caseName = "interruptTask";
    Uuid objectiveID;
    static constexpr auto fields() { return std::tuple{ field("objectiveID", &InterruptTask::objectiveID) }; }
};

struct StopSpeaking
{
    static constexpr std::string_view caseName = "stopSpeaking";
    static constexpr auto fields() { return std::tuple{}; }
};

struct EndVoiceSession
{
    static constexpr std::string_view caseName = "endVoiceSession";
    static constexpr auto fields() { return std::tuple{}; }
};

struct SelectDiff
{
    static constexpr std::string_view caseName = "selectDiff";
    Uuid snapshotID;
    QString path;
    static constexpr auto fields()
    {
        return std::tuple{ field("snapshotID", &SelectDiff::snapshotID),
                           field("path", &SelectDiff::path) };
    }
};

struct ShowEvidence
{
    static constexpr std::string_view caseName = "showEvidence";
    Uuid verificationID;
    static constexpr auto fields() { return std::tuple{ field("verificationID", &ShowEvidence::verificationID) }; }
};

struct SelectSkill
{
    static constexpr std::string_view caseName = "selectSkill";
    QString skillID;
    static constexpr auto fields() { return std::tuple{ field("skillID", &SelectSkill::skillID) }; }
};

struct ImportSkill
{
    static constexpr std::string_view caseName = "importSkill";
    QString path;
    static constexpr auto fields() { return std::tuple{ field("path", &ImportSkill::path) }; }
};

struct SetHostSkillEnabled
{
    static constexpr std::string_view caseName = "setHostSkillEnabled";
    QString id;
    bool enabled = false;
    static constexpr auto fields()
    {
        return std::tuple{ field("id", &SetHostSkillEnabled::id),
                           field("enabled", &SetHostSkillEnabled::enabled) };
    }
};

struct InstallSkillToHost
{
    static constexpr std::string_view caseName = "installSkillToHost";
    QString digest;
    static constexpr auto fields() { return std::tuple{ field("digest", &InstallSkillToHost::digest) }; }
};

struct EnableSkill
{
    static constexpr std::string_view caseName = "enableSkill";
    ProjectID projectID;
    QString name;
    std::optional<QString> digest;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &EnableSkill::projectID),
                           field("name", &EnableSkill::name),
                           field("digest", &EnableSkill::digest) };
    }
};

struct DisableSkill
{
    static constexpr std::string_view caseName = "disableSkill";
    ProjectID projectID;
    QString name;
    static constexpr auto fields()
    {
        return std::tuple{ field("projectID", &DisableSkill::projectID),
                           field("name", &DisableSkill::name) };
    }
};

struct SetSkillTrust
{
    static constexpr std::string_view caseName = "setSkillTrust";
    QString name;
    QString digest;
    SkillTrust trust = SkillTrust::Unreviewed;
    static constexpr auto fields()
    {
        return std::tuple{ field("name", &SetSkillTrust::name),
                           field("digest", &SetSkillTrust::digest),
                           field("trust", &SetSkillTrust::trust) };
    }
};

struct RemoveSkillRevision
{
    static constexpr std::string_view caseName = "removeSkillRevision";
    QString digest;
    static constexpr auto fields() { return std::tuple{ field("digest", &RemoveSkillRevision::digest) }; }
};

struct OpenReview
{
    static constexpr std::string_view caseName = "openReview";
    Uuid snapshotID;
    static constexpr auto fields() { return std::tuple{ field("snapshotID", &OpenReview::snapshotID) }; }
};

struct OpenSettings
{
    static constexpr std::string_view caseName = "openSettings";
    static constexpr auto fields() { return std::tuple{}; }
};

} // namespace action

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

    static constexpr size_t caseCount = std::variant_size_v<Variant>;

private:
    template<typename Case, typename V>
    struct IsCaseOf;
    template<typename Case, typename... Cases>
    struct IsCaseOf<Case, std::variant<Cases...>> : std::bool_constant<(std::is_same_v<Case, Cases> || ...)>
    {
    };

public:
    template<typename Case>
    static constexpr bool isCase = IsCaseOf<Case, Variant>::value;

    // Made from any one case: AppAction a = action::OpenSettings{};
    template<typename Case>
        requires isCase<Case>
    AppAction(Case value) : m_value(std::move(value)) { }

    const Variant &value() const { return m_value; }
    Variant &value() { return m_value; }

    template<typename Case>
    bool is() const { return std::holds_alternative<Case>(m_value); }
    template<typename Case>
    const Case *as() const { return std::get_if<Case>(&m_value); }

    std::string_view caseName() const;
    // The case's position in the catalogue, 0 based.
    size_t caseIndex() const { return m_value.index(); }
    // The case name of every case, in catalogue order.
    static std::string_view caseNameAt(size_t index);

    // The case followed by each field with its label and value, for status
    // lines and the duplicate-command error: renameProject(projectID: …, displayName: "…").
    QString description() const;

    // Same case, fields pairwise equal. Texts compare by canonical
    // equivalence (composed and decomposed spellings are equal); lists
    // element by element in order.
    friend bool operator==(const AppAction &a, const AppAction &b);

    Json toJson() const;
    // Throws DecodingError naming the offending key.
    static AppAction fromJson(const Json &j);

private:
    Variant m_value;
};

} // namespace corvel

NLOHMANN_JSON_NAMESPACE_BEGIN
template<>
struct adl_serializer<corvel::AppAction>
{
    template<typename BasicJson>
    static void to_json(BasicJson &j, const corvel::AppAction &a) { j = a.toJson(); }
    static corvel::AppAction from_json(const corvel::Json &j) { return corvel::AppAction::fromJson(j); }
};
NLOHMANN_JSON_NAMESPACE_END
