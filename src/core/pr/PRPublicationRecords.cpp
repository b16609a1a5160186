/*
 * Converts the durable PR state to a JSON tree and back. Each record has a writer and a reader
 * that must agree on member names, and the larger converters are composed from the smaller ones up
 * to toJson and fromJson. Maps pass through one pair of templates that take the key and value
 * converters as arguments. Nothing here touches the disk or judges the schema version; the store
 * does both.
 */
#include "core/pr/PRPublicationRecords.h"

#include <algorithm>
#include <string_view>

namespace corvel {

namespace {

Json draftToJson(const PRDraft &d)
{
    return Json{ { "title", d.title }, { "body", d.body } };
}

PRDraft draftFromJson(const Json &j)
{
    json::requireObject(j, "draft");
    return { json::get<QString>(j, "title"), json::get<QString>(j, "body") };
}

Json draftKeyToJson(const PRDraftKey &k)
{
    Json j = Json::object();
    json::putOptional(j, "projectID", k.projectID);
    json::putOptional(j, "chatID", k.chatID);
    return j;
}

// Both parts are optional here, so a key with neither is accepted; a receipt key must have its
// project and path.
PRDraftKey draftKeyFromJson(const Json &j)
{
    json::requireObject(j, "draft key");
    return { json::getOptional<Uuid>(j, "projectID"), json::getOptional<Uuid>(j, "chatID") };
}

Json receiptKeyToJson(const PRPublishReceiptKey &k)
{
    Json j = Json::object();
    j["projectID"] = k.projectID;
    json::putOptional(j, "chatID", k.chatID);
    j["path"] = k.path;
    return j;
}

PRPublishReceiptKey receiptKeyFromJson(const Json &j)
{
    json::requireObject(j, "receipt key");
    return { json::get<Uuid>(j, "projectID"), json::getOptional<Uuid>(j, "chatID"), json::get<QString>(j, "path") };
}

// The phase becomes an object whose one member is named after the alternative and holds its data,
// empty for the two phases that carry none. The last branch takes whatever the earlier ones did
// not, so a new alternative needs its own branch, plus an entry and a case in phaseFromJson.
Json phaseToJson(const PRPublishPhase &p)
{
    return std::visit(
            [](const auto &v) -> Json {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, PRPublishPhase::BranchPushed>)
                    return Json{ { "branchPushed", Json::object() } };
                else if constexpr (std::is_same_v<T, PRPublishPhase::PullRequestOpen>)
                    return Json{ { "pullRequestOpen", Json{ { "url", v.url }, { "preexisting", v.preexisting } } } };
                else
                    return Json{ { "outcomeUnknown", Json::object() } };
            },
            p.value);
}

PRPublishPhase phaseFromJson(const Json &j)
{
    json::requireObject(j, "phase");
    // Members that name no phase are ignored: a later version may write more
    // beside the one it shares with this one.
    static constexpr std::string_view names[] = { "branchPushed", "outcomeUnknown", "pullRequestOpen" };
    Json::const_iterator member = j.end();
    // Counts known names only: {"branchPushed": {}, "extra": 1} gives 1 and is read, while {}
    // gives 0 and two known phases side by side give 2, and both are refused.
    int matches = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(std::begin(names), std::end(names), it.key()) != std::end(names)) {
            ++matches;
            member = it;
        }
    }
    if (matches != 1)
        throw DecodingError(QStringLiteral("Invalid number of keys found, expected one."));
    // With exactly one match, member was set in the loop and no longer equals j.end(), so it can
    // be dereferenced.
    const std::string &name = member.key();
    const Json &payload = member.value();
    json::requireObject(payload, "phase");
    if (name == "branchPushed")
        return { PRPublishPhase::BranchPushed{} };
    if (name == "outcomeUnknown")
        return { PRPublishPhase::OutcomeUnknown{} };
    // No test is needed, as pullRequestOpen is the only name left. A name added to the list
    // without a test above would be read as this phase.
    return { PRPublishPhase::PullRequestOpen{ json::get<QString>(payload, "url"), json::get<bool>(payload, "preexisting") } };
}

Json receiptToJson(const PRPublishReceipt &r)
{
    Json j{ { "branch", r.branch }, { "title", r.title }, { "body", r.body }, { "phase", phaseToJson(r.phase) } };
    // Left out when there is no pending request; the reader takes a missing member and an explicit
    // null alike as none.
    if (r.pendingRequest)
        j["pendingRequest"] = draftToJson(*r.pendingRequest);
    return j;
}

PRPublishReceipt receiptFromJson(const Json &j)
{
    json::requireObject(j, "receipt");
    PRPublishReceipt r{ json::get<QString>(j, "branch"), json::get<QString>(j, "title"), json::get<QString>(j, "body"),
                        phaseFromJson(json::require(j, "phase")), std::nullopt };
    auto pending = j.find("pendingRequest");
    if (pending != j.end() && !pending->is_null())
        r.pendingRequest = draftFromJson(*pending);
    return r;
}

// Writes a flat array because JSON object keys can only be strings and most of these keys are
// records: two entries become [k1, v1, k2, v2]. QHash has no fixed iteration order, so equal maps
// may yield their pairs in different orders.
template<typename Map, typename KeyOut, typename ValueOut>
Json mapToJson(const Map &map, KeyOut keyOut, ValueOut valueOut)
{
    Json a = Json::array();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        a.push_back(keyOut(it.key()));
        a.push_back(valueOut(it.value()));
    }
    return a;
}

// Reverses mapToJson. The text in what only names the map in error messages.
template<typename Map, typename KeyIn, typename ValueIn>
Map mapFromJson(const Json &a, std::string_view what, KeyIn keyIn, ValueIn valueIn)
{
    if (!a.is_array())
        throw DecodingError(QStringLiteral("%1: expected an array").arg(QLatin1String(what.data(), qsizetype(what.size()))));
    // An even size keeps a[i + 1] in range below: for four elements i is 0 and then 2. An empty
    // array gives an empty map.
    if (a.size() % 2 != 0)
        throw DecodingError(QStringLiteral("%1: a key without its value").arg(QLatin1String(what.data(), qsizetype(what.size()))));
    Map map;
    for (size_t i = 0; i < a.size(); i += 2)
        map.insert(keyIn(a[i]), valueIn(a[i + 1])); // a repeated key keeps the later value
    return map;
}

Json receiptsToJson(const PRReceiptMap &m) { return mapToJson(m, receiptKeyToJson, receiptToJson); }
Json draftsToJson(const PRDraftMap &m) { return mapToJson(m, draftKeyToJson, draftToJson); }

PRReceiptMap receiptsFromJson(const Json &j)
{
    return mapFromJson<PRReceiptMap>(j, "receipts", receiptKeyFromJson, receiptFromJson);
}
PRDraftMap draftsFromJson(const Json &j) { return mapFromJson<PRDraftMap>(j, "drafts", draftKeyFromJson, draftFromJson); }

// An erasure carries its own receipts and drafts in the same array form as the top-level maps, so
// a format change to either applies in both places.
Json erasureToJson(const PRPendingErasure &e)
{
    Json j = Json::object();
    json::putOptional(j, "projectID", e.projectID);
    json::putOptional(j, "chatID", e.chatID);
    j["receipts"] = receiptsToJson(e.receipts);
    j["drafts"] = draftsToJson(e.drafts);
    return j;
}

PRPendingErasure erasureFromJson(const Json &j)
{
    json::requireObject(j, "pending erasure");
    return { json::getOptional<Uuid>(j, "projectID"), json::getOptional<Uuid>(j, "chatID"),
             receiptsFromJson(json::require(j, "receipts")), draftsFromJson(json::require(j, "drafts")) };
}

} // namespace

Json PRDurableState::toJson() const
{
    return Json{ { "schemaVersion", schemaVersion },
                 { "receipts", receiptsToJson(receipts) },
                 { "drafts", draftsToJson(drafts) },
                 { "pendingErasures", mapToJson(pendingErasures, [](const Uuid &u) { return Json(u); }, erasureToJson) } };
}

// Fills a local state, so a throw halfway hands the caller nothing partial. The three maps are
// required even when empty, which matches toJson, as it writes an empty map as an empty array.
PRDurableState PRDurableState::fromJson(const Json &j)
{
    json::requireObject(j, "PR state");
    PRDurableState s;
    // Taken as found. The store compares it with 1 only after decoding has succeeded, so a file of
    // another version whose shape also differs fails with a decoding error first.
    s.schemaVersion = json::get<qint64>(j, "schemaVersion");
    s.receipts = receiptsFromJson(json::require(j, "receipts"));
    s.drafts = draftsFromJson(json::require(j, "drafts"));
    s.pendingErasures = mapFromJson<PRPendingErasureMap>(
            json::require(j, "pendingErasures"), "pendingErasures", [](const Json &k) { return k.get<Uuid>(); },
            erasureFromJson);
    return s;
}

} // namespace corvel
