#pragma once

// The typed records of the agent protocol that requests send and results
// fill: the handshake, the model list, sessions and turns, subagents,
// approvals, questions and the session preferences. All are plain values.

#include "core/json/Json.h"
#include "core/util/Date.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// ---- Handshake -------------------------------------------------------------

struct InitializeInfo
{
    std::optional<QString> serverName;
    std::optional<QString> serverVersion;
    std::optional<QString> fingerprint;
    std::optional<QString> sessionDurability;
    QStringList grantedCapabilities;

    // Reads the "initialize" result; never fails.
    static InitializeInfo parse(const Json &result);
    friend bool operator==(const InitializeInfo &, const InitializeInfo &) = default;
};

// ---- Model list ------------------------------------------------------------

struct ModelCost
{
    std::optional<QString> input;
    std::optional<QString> output;
    std::optional<QString> cached;
    std::optional<QString> currency;
    friend bool operator==(const ModelCost &, const ModelCost &) = default;
};

struct ModelEntry
{
    QString modelId;
    std::optional<QString> displayLabel;
    std::optional<QString> providerId;
    std::optional<QString> profileId;
    std::optional<QString> releaseDate;
    std::optional<qint64> contextLimit;
    std::optional<qint64> outputLimit;
    std::optional<ModelCost> cost;
    bool isActive = false;
    bool isDefault = false;

    const QString &id() const { return modelId; }
    friend bool operator==(const ModelEntry &, const ModelEntry &) = default;
};

// The record's own JSON form (not the wire's): optional fields left out,
// modelId, isActive and isDefault required on reading.
void to_json(Json &j, const ModelCost &c);
void from_json(const Json &j, ModelCost &c);
void to_json(Json &j, const ModelEntry &e);
void from_json(const Json &j, ModelEntry &e);

struct ModelList
{
    QList<ModelEntry> models;
    std::optional<QString> profileId;
    std::optional<QString> providerId;
    std::optional<QString> source;

    // Reads the "model/list" result; whatever the host sends, a list comes out.
    static ModelList parse(const Json &result);
    friend bool operator==(const ModelList &, const ModelList &) = default;
};

// ---- Session preferences ---------------------------------------------------

enum class SessionApprovalMode { allowAll, promptUnmatched, onRequest, denyUnmatched };
enum class SessionReasoningEffort { none, minimal, low, medium, high, xhigh, max, ultra };

namespace SessionApprovalModes {
const QList<SessionApprovalMode> &allCases();
QString rawValue(SessionApprovalMode mode);
QString label(SessionApprovalMode mode);
// Exact, case-sensitive; anything else names no mode.
std::optional<SessionApprovalMode> fromRawValue(const QString &raw);
} // namespace SessionApprovalModes

namespace SessionReasoningEfforts {
const QList<SessionReasoningEffort> &allCases();
QString rawValue(SessionReasoningEffort effort);
QString label(SessionReasoningEffort effort);
std::optional<SessionReasoningEffort> fromRawValue(const QString &raw);
} // namespace SessionReasoningEfforts

// The approval mode of a host session as the host reports it, unchecked.
struct ApprovalMode
{
    std::optional<QString> mode;
    std::optional<QString> source;
    friend bool operator==(const ApprovalMode &, const ApprovalMode &) = default;
};

// ---- Sessions, turns and subagents -----------------------------------------

// A lower-case version-7 UUID text from the time's milliseconds and random bits.
QString makeCommandID(Date date);

// A text as the agent is sent it: its UTF-8, with U+FFFD for half of a
// surrogate pair, as the transcript shows it (QString writes a '?').
std::string wireText(const QString &text);

struct ServeSession
{
    QString sessionId;
    std::optional<QString> path;
    std::optional<QString> status;
    std::optional<QString> activeTurnId;
    std::optional<QString> modelId;
    std::optional<QString> providerId;
    std::optional<QString> workspaceRoot;
    std::optional<ApprovalMode> approvalMode;
    std::optional<qint64> turnCount;

    static ServeSession parse(const Json &session);
    friend bool operator==(const ServeSession &, const ServeSession &) = default;
};

// A session started or resumed, with the view cursor to follow it from.
struct SessionAndCursor
{
    ServeSession session;
    QString viewCursor;
    friend bool operator==(const SessionAndCursor &, const SessionAndCursor &) = default;
};

struct TurnAck
{
    QString commandId;
    QString status;
    QString turnId;
    bool startedNewTurn = false;
    QString disposition;
    friend bool operator==(const TurnAck &, const TurnAck &) = default;
};

struct TurnInputPart
{
    QString type;
    std::optional<QString> text;
    std::optional<QString> base64Data;
    std::optional<QString> mediaType;

    static TurnInputPart makeText(const QString &text) { return { QStringLiteral("text"), text, {}, {} }; }
    static TurnInputPart image(const QString &base64Data, const QString &mediaType)
    {
        return { QStringLiteral("image"), {}, base64Data, mediaType };
    }
    Json wireValue() const;
    friend bool operator==(const TurnInputPart &, const TurnInputPart &) = default;
};

struct SubagentResult
{
    QString summary;
    std::optional<QString> text;
    std::optional<QString> errorKind;
    QStringList artifactRefs;
    QStringList evidenceRefs;

    static SubagentResult parse(const Json &result);
    friend bool operator==(const SubagentResult &, const SubagentResult &) = default;
};

struct SubagentControlAck
{
    std::optional<QString> status;
    friend bool operator==(const SubagentControlAck &, const SubagentControlAck &) = default;
};

// ---- Approvals -------------------------------------------------------------

struct ApprovalChoice
{
    QString choiceId;
    QString decision;
    QString label;
    std::optional<QString> scope;
    bool acceptsFeedback = false;
    std::optional<QString> rulePreview;

    bool isDenial() const;
    bool isOneShotApproval() const;
    friend bool operator==(const ApprovalChoice &, const ApprovalChoice &) = default;
};

struct ApprovalRequirementRef
{
    QString approvalId;
    qint64 sourceIndex = 0;
    friend bool operator==(const ApprovalRequirementRef &, const ApprovalRequirementRef &) = default;
};

struct ApprovalRequest
{
    QString approvalId;
    std::optional<QString> sessionId;
    std::optional<QString> turnId;
    std::optional<QString> toolName;
    std::optional<QString> subjectKind;
    std::optional<QString> subjectSummary;
    QList<ApprovalChoice> choices;
    std::optional<ApprovalRequirementRef> requirement;

    // "approval/request", "approval/requested" and "approval/updated" only.
    static std::optional<ApprovalRequest> parse(const QString &method, const Json &payload);

    std::optional<ApprovalChoice> denialChoice() const;
    std::optional<ApprovalChoice> oneShotApprovalChoice() const;
    bool isNetworkRequest() const;
    // Where a network request goes, when that can be told for certain.
    std::optional<QString> networkDestination() const;

    friend bool operator==(const ApprovalRequest &, const ApprovalRequest &) = default;
};

struct ApprovalDecisionAck
{
    QString approvalId;
    QString commandId;
    QString status;
    bool terminal = false;
    friend bool operator==(const ApprovalDecisionAck &, const ApprovalDecisionAck &) = default;
};

// ---- Questions from the agent ----------------------------------------------

struct UserInputOption
{
    QString label;
    std::optional<QString> description;
    std::optional<QString> previewFormat;
    std::optional<QString> previewContent;
    friend bool operator==(const UserInputOption &, const UserInputOption &) = default;
};

struct UserInputQuestion
{
    QString id;
    QString header;
    QString question;
    QString mode = QStringLiteral("single");
    qint64 minSelections = 1;
    qint64 maxSelections = 1;
    QList<UserInputOption> options;

    bool isSingle() const { return mode == QLatin1String("single"); }
    bool isMultiple() const { return mode == QLatin1String("multiple"); }
    bool wantsFreeText() const { return options.isEmpty(); }
    friend bool operator==(const UserInputQuestion &, const UserInputQuestion &) = default;
};

struct UserInputPrompt
{
    QString userInputId;
    std::optional<QString> sessionId;
    std::optional<QString> turnId;
    std::optional<QString> toolName;
    QList<UserInputQuestion> questions;

    // "userInput/request" and "userInput/requested" only.
    static std::optional<UserInputPrompt> parse(const QString &method, const Json &payload);
    friend bool operator==(const UserInputPrompt &, const UserInputPrompt &) = default;
};

struct UserInputAnswer
{
    QString questionId;
    std::optional<QString> selectedLabel = std::nullopt;
    std::optional<QStringList> selectedLabels = std::nullopt;
    std::optional<QString> freeText = std::nullopt;
    std::optional<QString> note = std::nullopt;

    Json wireDict() const;
    friend bool operator==(const UserInputAnswer &, const UserInputAnswer &) = default;
};

struct UserInputAck
{
    QString userInputId;
    QString commandId;
    QString status;
    friend bool operator==(const UserInputAck &, const UserInputAck &) = default;
};

struct UserInputSettled
{
    QString userInputId;
    std::optional<QString> sessionId;
    std::optional<QString> outcome;

    static std::optional<UserInputSettled> parse(const Json &payload);
    friend bool operator==(const UserInputSettled &, const UserInputSettled &) = default;
};

} // namespace corvel
