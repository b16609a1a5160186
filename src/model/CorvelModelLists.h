#pragma once

#include "model/CorvelModelTypes.h"
#include "model/ObservationRegistrar.h"
#include "model/RecordListModel.h"

namespace corvel {

using ProjectListModel = RecordListModel<ProjectRecord, Uuid>;
using ChatThreadListModel = RecordListModel<ChatThread, Uuid>;
using ChatMessageListModel = RecordListModel<ChatMessage, Uuid>;
using AttentionListModel = RecordListModel<AttentionItem, Uuid>;
using ObjectiveListModel = RecordListModel<Objective, Uuid>;
using RoutineListModel = RecordListModel<ScheduledRoutine, Uuid>;
using TeamTaskListModel = RecordListModel<TeamTask, Uuid>;
using ApprovalListModel = RecordListModel<ApprovalRequest, QString>;
using UserInputListModel = RecordListModel<UserInputPrompt, QString>;

// The model's lists as views show them, each following one field of the
// model (the attention items follow everything they are computed from).
struct CorvelModelLists
{
    explicit CorvelModelLists(QObject *owner);

    ProjectListModel projects;
    ChatThreadListModel chatThreads;
    ChatThreadListModel pinnedChats;
    ChatMessageListModel chatMessages;
    AttentionListModel attentionItems;
    ObjectiveListModel objectives;
    RoutineListModel routines;
    TeamTaskListModel teamTasks;
    ApprovalListModel pendingApprovals;
    UserInputListModel pendingUserInputs;

    Observation attentionObservation;
};

} // namespace corvel
