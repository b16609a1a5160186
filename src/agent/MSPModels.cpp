/*
 * Turns JSON from the agent into plain records, and the records that are sent back into JSON. The
 * parse functions are lenient: a missing optional field stays unset, a list item without its key
 * fields is dropped, and only approvals, prompts and settled notices without an id are refused
 * outright. Model entries also have a stricter form, to_json and from_json, whose reader throws.
 * For approvals, parse works out the subject summary first, and the network queries later rely on
 * it, so a change to the summary order also changes which destination is reported. No state is
 * kept between calls except constant tables and the lists built from them.
 */
#include "agent/MSPModels.h"

#include "agent/JsonReading.h"
#include "core/util/Text.h"
#include "core/util/Utf8.h"

#include <QtCore/QSet>

#include <cmath>
#include <random>
#include <sys/random.h>

namespace corvel {

namespace jr = jsonread;

namespace {

// Accepts a null object, so a lookup in a nested object can be passed straight in; a missing
// parent and a missing key both come out as no value.
std::optional<QString> stringOf(const Json *object, std::string_view key)
{
    return object ? jr::string(*object, key) : std::nullopt;
}

// Leaves the key out altogether when there is no value, so the receiver sees an absent field and
// not a null. An empty string is still a value and is written.
void putOptional(Json &j, const char *key, const std::optional<QString> &v)
{
    if (v)
        j[key] = wireText(*v);
}

} // namespace

// A QString holding only the unit 0xD800 comes out as the three bytes EF BF BD, so the result can
// go into JSON as valid UTF-8.
std::string wireText(const QString &text)
{
    return utf8::fromUtf16(text).toStdString();
}

// ---- Handshake -------------------------------------------------------------

InitializeInfo InitializeInfo::parse(const Json &result)
{
    // Both nested objects may be absent; stringOf takes the null pointer and the fields stay
    // unset.
    InitializeInfo info;
    const Json *server = jr::object(result, "serverInfo");
    info.serverName = stringOf(server, "name");
    info.serverVersion = stringOf(server, "version");
    info.fingerprint = stringOf(jr::object(result, "schema"), "fingerprint");
    info.sessionDurability = jr::string(result, "sessionDurability");
    // An absent list becomes an empty one, so no capability counts as granted unless the host
    // names it.
    info.grantedCapabilities = jr::stringList(result, "grantedCapabilities").value_or(QStringList());
    return info;
}

// ---- Model list ------------------------------------------------------------

namespace {

// Only modelId decides whether there is an entry. Everything else is optional, and a missing flag
// reads as false, whereas from_json below insists on both flags.
std::optional<ModelEntry> parseModelEntry(const Json &o)
{
    auto id = jr::string(o, "modelId");
    if (!id)
        return std::nullopt;
    ModelEntry e;
    e.modelId = *id;
    e.displayLabel = jr::string(o, "displayLabel");
    e.providerId = jr::string(o, "providerId");
    e.profileId = jr::string(o, "profileId");
    e.releaseDate = jr::string(o, "releaseDate");
    e.contextLimit = jr::integer(o, "contextLimit");
    e.outputLimit = jr::integer(o, "outputLimit");
    // A cost object with none of the four fields still gives a set but empty cost, which is not
    // equal to a missing cost. Amounts stay text, so nothing is rounded here.
    if (const Json *cost = jr::object(o, "cost")) {
        ModelCost c;
        c.input = jr::string(*cost, "input");
        c.output = jr::string(*cost, "output");
        c.cached = jr::string(*cost, "cached");
        c.currency = jr::string(*cost, "currency");
        e.cost = c;
    }
    e.isActive = jr::boolean(o, "isActive").value_or(false);
    e.isDefault = jr::boolean(o, "isDefault").value_or(false);
    return e;
}

} // namespace

ModelList ModelList::parse(const Json &result)
{
    // One bad element costs only itself: of three models where the second has no modelId, the
    // first and third are kept in their order.
    ModelList list;
    if (const Json *models = jr::arrayOfObjects(result, "models")) {
        for (const auto &element : *models)
            if (auto e = parseModelEntry(element))
                list.models.append(std::move(*e));
    }
    list.profileId = jr::string(result, "profileId");
    list.providerId = jr::string(result, "providerId");
    list.source = jr::string(result, "source");
    return list;
}

void to_json(Json &j, const ModelCost &c)
{
    // Starts from an empty object so that a cost with no fields is written as {} and not as null.
    j = Json::object();
    putOptional(j, "input", c.input);
    putOptional(j, "output", c.output);
    putOptional(j, "cached", c.cached);
    putOptional(j, "currency", c.currency);
}

// Reads back what to_json wrote, so the key names in the two functions must stay in step.
void from_json(const Json &j, ModelCost &c)
{
    json::requireObject(j, "cost");
    c.input = json::getOptional<QString>(j, "input");
    c.output = json::getOptional<QString>(j, "output");
    c.cached = json::getOptional<QString>(j, "cached");
    c.currency = json::getOptional<QString>(j, "currency");
}

void to_json(Json &j, const ModelEntry &e)
{
    j = Json::object();
    j["modelId"] = e.modelId.toStdString();
    putOptional(j, "displayLabel", e.displayLabel);
    putOptional(j, "providerId", e.providerId);
    putOptional(j, "profileId", e.profileId);
    putOptional(j, "releaseDate", e.releaseDate);
    // The integer limits go through the json helper, since the local putOptional handles text
    // only.
    json::putOptional(j, "contextLimit", e.contextLimit);
    json::putOptional(j, "outputLimit", e.outputLimit);
    if (e.cost)
        j["cost"] = *e.cost;
    // The flags are written even when false, because from_json requires both of them.
    j["isActive"] = e.isActive;
    j["isDefault"] = e.isDefault;
}

// The fields are assigned one by one, so when this throws, the entry may already be partly filled
// and should be discarded.
void from_json(const Json &j, ModelEntry &e)
{
    json::requireObject(j, "model entry");
    e.modelId = json::get<QString>(j, "modelId");
    e.displayLabel = json::getOptional<QString>(j, "displayLabel");
    e.providerId = json::getOptional<QString>(j, "providerId");
    e.profileId = json::getOptional<QString>(j, "profileId");
    e.releaseDate = json::getOptional<QString>(j, "releaseDate");
    e.contextLimit = json::getOptional<qint64>(j, "contextLimit");
    e.outputLimit = json::getOptional<qint64>(j, "outputLimit");
    e.cost = json::getOptional<ModelCost>(j, "cost");
    // Both flags are fetched before either is checked, and neither is stored until both are known
    // to be booleans. A value such as 1 or "true" raises DecodingError and is not converted.
    const Json &active = json::require(j, "isActive");
    const Json &isDefault = json::require(j, "isDefault");
    if (!active.is_boolean() || !isDefault.is_boolean())
        throw DecodingError(QStringLiteral("isActive and isDefault must be booleans"));
    e.isActive = active.get<bool>();
    e.isDefault = isDefault.get<bool>();
}

// ---- Session preferences ---------------------------------------------------

namespace {

// Ties an approval mode to its raw text and to the label shown for it. The functions in
// SessionApprovalModes all work from these rows.
struct ModeRow
{
    SessionApprovalMode mode;
    const char *raw;
    const char *label;
};
// The row order is the order of allCases. A mode without a row would be missing from that list,
// have an empty raw value and label, and never be recognised by fromRawValue.
constexpr ModeRow kModes[] = {
    { SessionApprovalMode::allowAll, "allowAll", "Allow all" },
    { SessionApprovalMode::promptUnmatched, "promptUnmatched", "Ask first" },
    { SessionApprovalMode::onRequest, "onRequest", "On request" },
    { SessionApprovalMode::denyUnmatched, "denyUnmatched", "Deny" },
};

// The same arrangement for reasoning efforts.
struct EffortRow
{
    SessionReasoningEffort effort;
    const char *raw;
    const char *label;
};
// Each enumerator needs its row here, for the same reasons as in kModes. The rows run from the
// least effort to the most, and allCases hands them on in that order.
constexpr EffortRow kEfforts[] = {
    { SessionReasoningEffort::none, "none", "None" },
    { SessionReasoningEffort::minimal, "minimal", "Minimal" },
    { SessionReasoningEffort::low, "low", "Low" },
    { SessionReasoningEffort::medium, "medium", "Medium" },
    { SessionReasoningEffort::high, "high", "High" },
    { SessionReasoningEffort::xhigh, "xhigh", "Extra high" },
    { SessionReasoningEffort::max, "max", "Max" },
    { SessionReasoningEffort::ultra, "ultra", "Ultra" },
};

} // namespace

namespace SessionApprovalModes {
const QList<SessionApprovalMode> &allCases()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The language makes this initialisation happen once even when threads race for
    // it.
    static const QList<SessionApprovalMode> all = [] {
        QList<SessionApprovalMode> l;
        for (const auto &r : kModes)
            l.append(r.mode);
        return l;
    }();
    return all;
}
QString rawValue(SessionApprovalMode mode)
{
    for (const auto &r : kModes)
        if (r.mode == mode)
            return QString::fromLatin1(r.raw);
    // Reached only for a value that has no row, such as an integer cast to the enum.
    return {};
}
QString label(SessionApprovalMode mode)
{
    for (const auto &r : kModes)
        if (r.mode == mode)
            return QString::fromLatin1(r.label);
    return {};
}
// The inverse of rawValue: "onRequest" gives onRequest, while "onrequest" or the label "On
// request" gives nothing.
std::optional<SessionApprovalMode> fromRawValue(const QString &raw)
{
    for (const auto &r : kModes)
        if (raw == QLatin1String(r.raw))
            return r.mode;
    return std::nullopt;
}
} // namespace SessionApprovalModes

namespace SessionReasoningEfforts {
const QList<SessionReasoningEffort> &allCases()
{
    // Built once from kEfforts, like the list of modes.
    static const QList<SessionReasoningEffort> all = [] {
        QList<SessionReasoningEffort> l;
        for (const auto &r : kEfforts)
            l.append(r.effort);
        return l;
    }();
    return all;
}
QString rawValue(SessionReasoningEffort effort)
{
    for (const auto &r : kEfforts)
        if (r.effort == effort)
            return QString::fromLatin1(r.raw);
    return {};
}
QString label(SessionReasoningEffort effort)
{
    for (const auto &r : kEfforts)
        if (r.effort == effort)
            return QString::fromLatin1(r.label);
    return {};
}
// Compares raw texts exactly, so "xhigh" is found but "Extra high", which is its label, is not.
std::optional<SessionReasoningEffort> fromRawValue(const QString &raw)
{
    for (const auto &r : kEfforts)
        if (raw == QLatin1String(r.raw))
            return r.effort;
    return std::nullopt;
}
} // namespace SessionReasoningEfforts

// ---- Sessions, turns and subagents -----------------------------------------

QString makeCommandID(Date date)
{
    // Rounded half away from zero; the id keeps the low 48 bits.
    const auto millis = std::uint64_t(std::llround(date.unixSeconds() * 1000.0));
    // Bytes 0 to 5 hold the time and 6 to 15 random bits; the version and variant marks are laid
    // over the random part afterwards.
    unsigned char bytes[16];
    // Stores the highest byte first, so ids from different milliseconds sort by time as text. At
    // 1.5 seconds the count is 1500, or 0x5DC, and the id begins 00000000-05dc-7. Within one
    // millisecond the order is random.
    for (int i = 0; i < 6; ++i)
        bytes[i] = (unsigned char)(millis >> (8 * (5 - i)));
    // A failed or short read counts the same: all ten bytes are then drawn again from
    // random_device, so no byte is left uninitialised.
    if (::getrandom(bytes + 6, 10, 0) != 10) {
        std::random_device device;
        for (int i = 6; i < 16; ++i)
            bytes[i] = (unsigned char)device();
    }
    // Puts version 7 in the upper half of the byte and keeps four random bits: 0xAB becomes 0x7B.
    bytes[6] = (bytes[6] & 0x0F) | 0x70;
    // Sets the top two bits to 10, the standard UUID variant: 0xFF becomes 0xBF. Both marks must
    // come after the random fill, which would overwrite them.
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char digits[] = "0123456789abcdef";
    QString out;
    // 32 hex digits and four dashes.
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.append(QLatin1Char('-'));
        out.append(QLatin1Char(digits[bytes[i] >> 4]));
        out.append(QLatin1Char(digits[bytes[i] & 0x0F]));
    }
    return out;
}

// Always yields a session. A missing sessionId becomes an empty string, so a caller that needs the
// id has to check for that.
ServeSession ServeSession::parse(const Json &o)
{
    ServeSession s;
    s.sessionId = jr::string(o, "sessionId").value_or(QString());
    s.path = jr::string(o, "path");
    s.status = jr::string(o, "status");
    s.activeTurnId = jr::string(o, "activeTurnId");
    s.modelId = jr::string(o, "modelId");
    s.providerId = jr::string(o, "providerId");
    s.workspaceRoot = jr::string(o, "workspaceRoot");
    // Set whenever the object is there, even if it has neither field, so a mode the host left
    // blank differs from one it did not report.
    if (const Json *mode = jr::object(o, "approvalMode"))
        s.approvalMode = ApprovalMode{ jr::string(*mode, "mode"), jr::string(*mode, "source") };
    s.turnCount = jr::integer(o, "turnCount");
    return s;
}

// The type is written in every case, the other parts only when set. A part from makeText therefore
// gives just type and text, one from image gives type, base64Data and mediaType.
Json TurnInputPart::wireValue() const
{
    Json j = Json::object();
    j["type"] = type.toStdString();
    putOptional(j, "text", text);
    putOptional(j, "base64Data", base64Data);
    putOptional(j, "mediaType", mediaType);
    return j;
}

// Never fails. A missing summary or list becomes empty and can no longer be told from one that was
// sent empty.
SubagentResult SubagentResult::parse(const Json &o)
{
    SubagentResult r;
    r.summary = jr::string(o, "summary").value_or(QString());
    r.text = jr::string(o, "text");
    r.errorKind = jr::string(o, "errorKind");
    r.artifactRefs = jr::stringList(o, "artifactRefs").value_or(QStringList());
    r.evidenceRefs = jr::stringList(o, "evidenceRefs").value_or(QStringList());
    return r;
}

// ---- Approvals -------------------------------------------------------------

bool ApprovalChoice::isDenial() const
{
    // These exact, case-sensitive words are the ones that count as a refusal. A decision outside
    // both this list and "approved" is neither a denial nor a one-shot approval.
    return decision == QLatin1String("denied") || decision == QLatin1String("deniedPolicyAmendment")
        || decision == QLatin1String("abort");
}

bool ApprovalChoice::isOneShotApproval() const
{
    // Matches the plain "approved" alone, so a decision with any other wording is not taken for an
    // approval of this single request.
    return decision == QLatin1String("approved");
}

namespace {

// Compares the whole text without regard to case: "Network" matches, "network access" does not,
// and a missing value is no match.
bool isNetworkWord(const std::optional<QString> &s)
{
    return s && text::lower(*s) == QLatin1String("network");
}

// The host is required; port and protocol are added when present. Host "db", port 5432 and
// protocol "tcp" give "db:5432 (tcp)".
std::optional<QString> hostForm(const Json &subject)
{
    auto host = jr::string(subject, "host");
    if (!host)
        return std::nullopt;
    QString out = *host;
    if (auto port = jr::integer(subject, "port"))
        out += QLatin1Char(':') + QString::number(*port);
    if (auto protocol = jr::string(subject, "protocol"))
        out += QStringLiteral(" (") + *protocol + QLatin1Char(')');
    return out;
}

// Picks the first field that describes the subject, so the order of the lookups decides what is
// shown.
std::optional<QString> summaryOf(const Json *subject, const std::optional<QString> &kind, const Json &payload)
{
    if (subject) {
        // For a network subject, the fields that name a destination come before path and command;
        // otherwise a subject with both a command and a host would be summed up by its command.
        if (isNetworkWord(kind)) {
            if (auto t = jr::string(*subject, "target"))
                return t;
            if (auto u = jr::string(*subject, "url"))
                return u;
            if (auto h = hostForm(*subject))
                return h;
        }
        // The general order also serves a network subject that had no target, url or host.
        for (const char *key : { "path", "command", "target", "url" })
            if (auto v = jr::string(*subject, key))
                return v;
        if (auto h = hostForm(*subject))
            return h;
        if (auto t = jr::string(*subject, "toolName"))
            return t;
    }
    // Last resort, used both when there is no subject and when the subject has none of the known
    // fields.
    return jr::string(payload, "toolName");
}

// The bare word "network" says what kind of request it is, not where it goes, so it does not
// count. The length is measured in graphemes, and exactly 4096 still passes.
bool usableDestination(const QString &s)
{
    return !s.isEmpty() && text::lower(s) != QLatin1String("network") && text::graphemeCount(s) <= 4096;
}

} // namespace

// Gives nothing for another method or a missing approvalId. Past those two checks a request always
// comes out, possibly with no choices.
std::optional<ApprovalRequest> ApprovalRequest::parse(const QString &method, const Json &payload)
{
    if (method != QLatin1String("approval/request") && method != QLatin1String("approval/requested")
        && method != QLatin1String("approval/updated"))
        return std::nullopt;
    auto id = jr::string(payload, "approvalId");
    if (!id)
        return std::nullopt;
    ApprovalRequest r;
    r.approvalId = *id;
    const Json *subject = jr::object(payload, "subject");
    // The kind must be read before the summary, because summaryOf chooses its field order by it.
    r.subjectKind = subject ? jr::string(*subject, "kind") : std::nullopt;
    r.subjectSummary = summaryOf(subject, r.subjectKind, payload);
    if (const Json *choices = jr::arrayOfObjects(payload, "availableChoices")) {
        for (const auto &c : *choices) {
            auto choiceId = jr::string(c, "choiceId");
            auto decision = jr::string(c, "decision");
            auto label = jr::string(c, "label");
            // A choice needs its id, decision and label; one that lacks any of them is skipped,
            // and the others keep the host's order.
            if (!choiceId || !decision || !label)
                continue;
            r.choices.append(ApprovalChoice{ *choiceId, *decision, *label, jr::string(c, "scope"),
                                             jr::boolean(c, "acceptsFeedback").value_or(false),
                                             jr::string(c, "rulePreview") });
        }
    }
    r.sessionId = jr::string(payload, "sessionId");
    r.turnId = jr::string(payload, "turnId");
    r.toolName = jr::string(payload, "toolName");
    if (const Json *req = jr::object(payload, "currentRequirementId")) {
        auto approvalId = jr::string(*req, "approvalId");
        auto index = jr::integer(*req, "sourceIndex");
        // Half a reference points nowhere, so it is stored only when both the id and the index are
        // present. Index 0 counts as present.
        if (approvalId && index)
            r.requirement = ApprovalRequirementRef{ *approvalId, *index };
    }
    return r;
}

// Returns the first denial in the host's order. The result may be empty, as the host need not
// offer one.
std::optional<ApprovalChoice> ApprovalRequest::denialChoice() const
{
    for (const auto &c : choices)
        if (c.isDenial())
            return c;
    return std::nullopt;
}

// Likewise the first plain approval, or nothing when only other kinds of choice are offered.
std::optional<ApprovalChoice> ApprovalRequest::oneShotApprovalChoice() const
{
    for (const auto &c : choices)
        if (c.isOneShotApproval())
            return c;
    return std::nullopt;
}

// Any one of the three fields is enough: with kind "command" and tool name "Network" this is a
// network request.
bool ApprovalRequest::isNetworkRequest() const
{
    return isNetworkWord(subjectKind) || isNetworkWord(subjectSummary) || isNetworkWord(toolName);
}

std::optional<QString> ApprovalRequest::networkDestination() const
{
    if (!isNetworkRequest())
        return std::nullopt;
    // The summary wins when it names something. If it is only the word "network", the rule
    // previews of the choices are tried next.
    if (subjectSummary && usableDestination(*subjectSummary))
        return subjectSummary;
    QSet<QString> seen;
    QString only;
    for (const auto &c : choices) {
        // Denials are left out because their previews describe what would be refused.
        if (c.isDenial() || !c.rulePreview || !usableDestination(*c.rulePreview))
            continue;
        // Counts distinct texts, compared exactly. Previews "a", "a" give one entry and the answer
        // "a"; "a", "b" give two and no answer, since either could be meant.
        if (!seen.contains(*c.rulePreview)) {
            seen.insert(*c.rulePreview);
            only = *c.rulePreview;
        }
    }
    if (seen.size() == 1)
        return only;
    return std::nullopt;
}

// ---- Questions from the agent ----------------------------------------------

std::optional<UserInputPrompt> UserInputPrompt::parse(const QString &method, const Json &payload)
{
    // The method is tested before the payload is read, so other notifications simply give nothing.
    if (method != QLatin1String("userInput/request") && method != QLatin1String("userInput/requested"))
        return std::nullopt;
    auto id = jr::string(payload, "userInputId");
    if (!id)
        return std::nullopt;
    UserInputPrompt p;
    p.userInputId = *id;
    if (const Json *questions = jr::arrayOfObjects(payload, "questions")) {
        for (const auto &q : *questions) {
            auto qid = jr::string(q, "id");
            auto text = jr::string(q, "question");
            // A question needs an id to be answered by and a text to be shown; without either it
            // is skipped.
            if (!qid || !text)
                continue;
            UserInputQuestion question;
            question.id = *qid;
            question.question = *text;
            const Json *selection = jr::object(q, "selection");
            // A question without a selection object, or without a mode in it, is a single choice.
            question.mode = stringOf(selection, "mode").value_or(QStringLiteral("single"));
            // The options must be read before the limits below, whose default depends on how many
            // were kept.
            if (const Json *options = jr::arrayOfObjects(q, "options")) {
                for (const auto &o : *options) {
                    auto label = jr::string(o, "label");
                    if (!label)
                        continue;
                    UserInputOption option{ *label, jr::string(o, "description"), {}, {} };
                    if (const Json *preview = jr::object(o, "preview")) {
                        option.previewFormat = jr::string(*preview, "format");
                        option.previewContent = jr::string(*preview, "content");
                    }
                    question.options.append(std::move(option));
                }
            }
            const auto minGiven = selection ? jr::integer(*selection, "minSelections") : std::nullopt;
            const auto maxGiven = selection ? jr::integer(*selection, "maxSelections") : std::nullopt;
            // With "multiple", three options and no limits given, 0 to 3 may be chosen; with no
            // options both limits are 0. Any other mode, including an unknown one, defaults to
            // exactly one. Limits the host did send are taken as they are.
            if (question.mode == QLatin1String("multiple")) {
                question.minSelections = minGiven.value_or(0);
                question.maxSelections = maxGiven.value_or(question.options.size());
            } else {
                question.minSelections = minGiven.value_or(1);
                question.maxSelections = maxGiven.value_or(1);
            }
            question.header = jr::string(q, "header").value_or(QString());
            p.questions.append(std::move(question));
        }
    }
    p.sessionId = jr::string(payload, "sessionId");
    p.turnId = jr::string(payload, "turnId");
    p.toolName = jr::string(payload, "toolName");
    return p;
}

Json UserInputAnswer::wireDict() const
{
    Json j = Json::object();
    j["questionId"] = wireText(questionId);
    putOptional(j, "selectedLabel", selectedLabel);
    // A set but empty list is sent as [], which says that nothing was chosen; an unset list leaves
    // the key out.
    if (selectedLabels) {
        Json labels = Json::array();
        for (const auto &l : *selectedLabels)
            labels.push_back(wireText(l));
        j["selectedLabels"] = std::move(labels);
    }
    putOptional(j, "freeText", freeText);
    putOptional(j, "note", note);
    return j;
}

// Needs only the id to match the notice to its prompt. Unlike the other two event parsers it takes
// no method name, so the caller has to pick the right event.
std::optional<UserInputSettled> UserInputSettled::parse(const Json &payload)
{
    auto id = jr::string(payload, "userInputId");
    if (!id)
        return std::nullopt;
    return UserInputSettled{ *id, jr::string(payload, "sessionId"), jr::string(payload, "outcome") };
}

} // namespace corvel
