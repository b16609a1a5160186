/*
 * Builds the list models that present the model's records to views and keeps them in step with the
 * model. The role functions decide which values a record shows, and the CorvelModelLists
 * constructor joins them with a function that yields the record's id. setUpListModels creates the
 * lists, fills them and connects them to the change signals, so it has to run before the accessors
 * at the end are used. Attention items take another path: they are read through a getter under
 * observation tracking, which calls back when a new reading is due.
 */
#include "model/CorvelModelLists.h"

#include "model/CorvelModel.h"

namespace corvel {

namespace {

// Turns an enum value into the text its table holds for it. The length is passed explicitly
// because a string_view need not end in a null character.
template<typename Table, typename E>
QString caseTextOf(const Table &table, E value)
{
    const std::string_view text = table.text(value);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

template<typename Model>
using RoleList = QList<typename Model::Role>;

// A plain field hands out the stored member, while fieldShownAs pairs the stored member with a
// function that makes the shown form. Trust is therefore kept as an enum in the record and appears
// to the view as text. The generic lambda lets the enum type be deduced from the member.
RoleList<ProjectListModel> projectRoles()
{
    using M = ProjectListModel;
    return { M::field("id", &ProjectRecord::id),
             M::field("displayName", &ProjectRecord::displayName),
             M::field("canonicalRoot", &ProjectRecord::canonicalRoot),
             M::field("gitRoot", &ProjectRecord::gitRoot),
             M::fieldShownAs("trust", &ProjectRecord::trust, [](auto t) { return caseTextOf(trustDecisionTexts, t); }),
             M::field("createdAt", &ProjectRecord::createdAt),
             M::field("lastOpenedAt", &ProjectRecord::lastOpenedAt),
             M::field("emoji", &ProjectRecord::emoji),
             M::field("colorIndex", &ProjectRecord::colorIndex) };
}

// Used for both the full chat list and the pinned one, so a role added here appears in both. The
// messages themselves are not offered, only their number: a thread holding 12 messages gives a
// messageCount of 12.
RoleList<ChatThreadListModel> chatThreadRoles()
{
    using M = ChatThreadListModel;
    return { M::field("id", &ChatThread::id),
             M::field("projectID", &ChatThread::projectID),
             M::field("title", &ChatThread::title),
             M::computed("messageCount", [](const ChatThread &t) { return qint64(t.messages.size()); }),
             M::field("createdAt", &ChatThread::createdAt),
             M::field("updatedAt", &ChatThread::updatedAt),
             M::field("pinned", &ChatThread::pinned),
             M::field("sessionId", &ChatThread::sessionId),
             M::field("approvalMode", &ChatThread::approvalMode),
             M::field("reasoningEffort", &ChatThread::reasoningEffort) };
}

// The steps may be absent, so stepCount tests them before reading the size; a message without
// steps shows 0, the same as one whose steps are empty.
RoleList<ChatMessageListModel> chatMessageRoles()
{
    using M = ChatMessageListModel;
    return { M::field("id", &ChatMessage::id),
             M::fieldShownAs("role", &ChatMessage::role, &ChatMessage::roleText),
             // Compared as stored: a re-spelled text is a change the view must show.
             M::field("text", &ChatMessage::text),
             M::field("createdAt", &ChatMessage::createdAt),
             M::field("author", &ChatMessage::author),
             M::computed("stepCount", [](const ChatMessage &m) { return qint64(m.steps ? m.steps->size() : 0); }),
             M::field("turnDurationMs", &ChatMessage::turnDurationMs) };
}

// The actionable role is worked out from the item's kind alone, so two items of the same kind
// agree on it.
RoleList<AttentionListModel> attentionRoles()
{
    using M = AttentionListModel;
    return { M::field("id", &AttentionItem::id),
             M::fieldShownAs("kind", &AttentionItem::kind, [](auto k) { return caseTextOf(attentionKindTexts, k); }),
             M::field("projectID", &AttentionItem::projectID),
             M::field("threadID", &AttentionItem::threadID),
             M::field("objectiveID", &AttentionItem::objectiveID),
             M::field("title", &AttentionItem::title),
             M::computed("actionable", [](const AttentionItem &a) { return AttentionItem::isActionable(a.kind); }) };
}

RoleList<ObjectiveListModel> objectiveRoles()
{
    using M = ObjectiveListModel;
    return { M::field("id", &Objective::id),
             M::field("projectID", &Objective::projectID),
             M::field("title", &Objective::title),
             M::field("request", &Objective::request),
             M::fieldShownAs("state", &Objective::state, [](auto st) { return caseTextOf(objectiveStateTexts, st); }),
             M::computed("verificationStatus",
                         [](const Objective &o) {
                             // The status is optional: an objective that has none shows a null
                             // QString, and the table is consulted only when a value is present.
                             return o.verificationStatus ? caseTextOf(verificationStatusTexts, *o.verificationStatus)
                                                         : QString();
                         }),
             M::field("executionThreadID", &Objective::executionThreadID),
             M::field("plan", &Objective::plan) };
}

RoleList<RoutineListModel> routineRoles()
{
    using M = RoutineListModel;
    return { M::field("id", &ScheduledRoutine::id),
             M::field("name", &ScheduledRoutine::name),
             M::field("projectID", &ScheduledRoutine::projectID),
             M::field("prompt", &ScheduledRoutine::prompt),
             M::field("schedule", &ScheduledRoutine::schedule),
             M::field("enabled", &ScheduledRoutine::enabled),
             M::field("lastRunAt", &ScheduledRoutine::lastRunAt),
             M::field("headless", &ScheduledRoutine::headless) };
}

RoleList<TeamTaskListModel> teamTaskRoles()
{
    using M = TeamTaskListModel;
    return { M::field("id", &TeamTask::id),
             M::field("projectID", &TeamTask::projectID),
             M::field("title", &TeamTask::title),
             M::field("files", &TeamTask::files),
             M::fieldShownAs("status", &TeamTask::status, [](auto st) { return caseTextOf(teamTaskStatusTexts, st); }),
             M::field("claimedBy", &TeamTask::claimedBy),
             M::field("updatedAt", &TeamTask::updatedAt) };
}

RoleList<ApprovalListModel> approvalRoles()
{
    using M = ApprovalListModel;
    return { M::field("approvalId", &ApprovalRequest::approvalId),
             M::field("sessionId", &ApprovalRequest::sessionId),
             M::field("toolName", &ApprovalRequest::toolName),
             M::field("subjectKind", &ApprovalRequest::subjectKind),
             M::field("subjectSummary", &ApprovalRequest::subjectSummary) };
}

// The count is computed from the whole record, so a prompt with three questions shows 3 without
// exposing the questions.
RoleList<UserInputListModel> userInputRoles()
{
    using M = UserInputListModel;
    return { M::field("userInputId", &UserInputPrompt::userInputId),
             M::field("sessionId", &UserInputPrompt::sessionId),
             M::field("toolName", &UserInputPrompt::toolName),
             M::computed("questionCount", [](const UserInputPrompt &p) { return qint64(p.questions.size()); }) };
}

// Serves as the identity function for record types whose key member is called id; approvals and
// user input prompts name theirs differently and get lambdas in the constructor instead.
template<typename R>
Uuid idOf(const R &record)
{
    return record.id;
}

} // namespace

// The record's identity, its roles and the owner are fixed here, but the lists start without
// records; setUpListModels supplies those. The two chat lists share one role definition yet are
// separate models with their own rows.
CorvelModelLists::CorvelModelLists(QObject *owner)
    : projects(idOf<ProjectRecord>, projectRoles(), owner),
      chatThreads(idOf<ChatThread>, chatThreadRoles(), owner),
      pinnedChats(idOf<ChatThread>, chatThreadRoles(), owner),
      chatMessages(idOf<ChatMessage>, chatMessageRoles(), owner),
      attentionItems(idOf<AttentionItem>, attentionRoles(), owner),
      objectives(idOf<Objective>, objectiveRoles(), owner),
      routines(idOf<ScheduledRoutine>, routineRoles(), owner),
      teamTasks(idOf<TeamTask>, teamTaskRoles(), owner),
      pendingApprovals([](const ApprovalRequest &a) { return a.approvalId; }, approvalRoles(), owner),
      pendingUserInputs([](const UserInputPrompt &p) { return p.userInputId; }, userInputRoles(), owner)
{
}

// Meant to run once per model: the connections made below hold references into the object m_lists
// points to, so replacing that object later would leave them pointing at destroyed lists.
void CorvelModel::setUpListModels()
{
    m_lists = std::make_unique<CorvelModelLists>(this);
    CorvelModelLists &l = *m_lists;
    // The storage is read directly: a list following its field is no
    // observer of the field, whatever scope is open when it changes.
    const auto follow = [this](auto signal, auto &list, const auto &field) {
        // The signal only reports later changes, so the present content has to be copied in first.
        list.setRecords(field);
        // Capturing the reference parameters by reference binds to the list and the field
        // themselves, not to the parameters, so the slot stays valid after follow has returned. It
        // reads the field anew on each signal, which means the field must already hold its new
        // value when the signal is emitted.
        connect(this, signal, this, [&list, &field] { list.setRecords(field); });
    };
    // Signal, list and field have to belong together in these calls; the two chat lists hold the
    // same record type, so a mix-up between their fields would still compile.
    follow(&CorvelModel::projectsChanged, l.projects, m_projects);
    follow(&CorvelModel::chatThreadsChanged, l.chatThreads, m_chatThreads);
    follow(&CorvelModel::pinnedChatsChanged, l.pinnedChats, m_pinnedChats);
    follow(&CorvelModel::chatMessagesChanged, l.chatMessages, m_chatMessages);
    follow(&CorvelModel::objectivesChanged, l.objectives, m_objectives);
    follow(&CorvelModel::routinesChanged, l.routines, m_routines);
    follow(&CorvelModel::teamTasksChanged, l.teamTasks, m_teamTasks);
    follow(&CorvelModel::pendingApprovalsChanged, l.pendingApprovals, m_pendingApprovals);
    follow(&CorvelModel::pendingUserInputsChanged, l.pendingUserInputs, m_pendingUserInputs);
    followAttentionItems();
}

// Reads the items and registers for the next change in one step. The change callback calls this
// method again, so each round refills the list and stores a new observation in place of the
// previous one.
void CorvelModel::followAttentionItems()
{
    QList<AttentionItem> items;
    // The first lambda fills the local variable by reference and is relied on to have run by the
    // time this call returns. The second is kept for later and so captures only this, never the
    // local.
    m_lists->attentionObservation = withObservationTracking([&] { items = attentionItems(); },
                                                            [this] { followAttentionItems(); });
    // Filling the list after the tracked read keeps whatever setRecords reads out of the
    // observation.
    m_lists->attentionItems.setRecords(items);
}

// These accessors return addresses inside m_lists, so they need setUpListModels to have run, and
// the pointers last only as long as that object. Callers do not own the models and must not delete
// them.
RecordListModelBase *CorvelModel::projectsModel() const { return &m_lists->projects; }
RecordListModelBase *CorvelModel::chatThreadsModel() const { return &m_lists->chatThreads; }
RecordListModelBase *CorvelModel::pinnedChatsModel() const { return &m_lists->pinnedChats; }
RecordListModelBase *CorvelModel::chatMessagesModel() const { return &m_lists->chatMessages; }
RecordListModelBase *CorvelModel::attentionItemsModel() const { return &m_lists->attentionItems; }
RecordListModelBase *CorvelModel::objectivesModel() const { return &m_lists->objectives; }
RecordListModelBase *CorvelModel::routinesModel() const { return &m_lists->routines; }
RecordListModelBase *CorvelModel::teamTasksModel() const { return &m_lists->teamTasks; }
RecordListModelBase *CorvelModel::pendingApprovalsModel() const { return &m_lists->pendingApprovals; }
RecordListModelBase *CorvelModel::pendingUserInputsModel() const { return &m_lists->pendingUserInputs; }

} // namespace corvel
