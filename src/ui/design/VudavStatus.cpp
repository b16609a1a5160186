/*
 * Answers questions about a status from one constant table, indexed by the enum's numeric value,
 * so its texts, colour names and pulse flag stay together in one row.
 */
#include "ui/design/VudavStatus.h"

#include "ui/design/VudavCases.h"

#include <array>

namespace corvel::VudavStatuses {

namespace {

struct StatusRow
{
    const char *raw;
    const char *label;
    const char *color;
    // The same name as `color` for unknown and notRun; the other rows pair a Text colour with its
    // Fill.
    const char *dot;
    bool pulses;
};

// Rows must stand in the enum's order: planning is 2 and reads the third row. Two swapped rows, or
// one too few, would still compile.
constexpr std::array<StatusRow, 12> kStatusRows{ {
    { "running", "Running", "accentText", "accentFill", true },
    { "waitingOnYou", "Waiting on you", "accentText", "accentFill", false },
    { "planning", "Planning", "accentText", "accentFill", true },
    { "succeeded", "Succeeded", "successText", "successFill", false },
    { "failed", "Failed", "dangerText", "dangerFill", false },
    { "cancelled", "Cancelled", "warningText", "warningFill", false },
    { "interrupted", "Interrupted", "warningText", "warningFill", false },
    { "unknown", "Unknown", "secondaryText", "secondaryText", false },
    { "passed", "Passed", "successText", "successFill", false },
    { "notRun", "Not run", "secondaryText", "secondaryText", false },
    { "fresh", "Up to date", "successText", "successFill", false },
    { "stale", "Out of date", "warningText", "warningFill", false },
} };

const StatusRow &statusRow(VudavStatus status)
{
    // A number cast to the enum from outside 0 to 11 makes at() throw std::out_of_range; a
    // negative one turns huge as size_t and throws too.
    return kStatusRows.at(size_t(status));
}

} // namespace

const std::vector<VudavStatus> &allCases()
{
    return VudavCases::all<VudavStatus, kStatusRows.size()>();
}

QString rawValue(VudavStatus status)
{
    return QString::fromLatin1(statusRow(status).raw);
}

std::optional<VudavStatus> fromRaw(const QString &raw)
{
    return VudavCases::fromRaw<VudavStatus>(raw, kStatusRows, [](const StatusRow &row) { return row.raw; });
}

QString label(VudavStatus status)
{
    return QString::fromLatin1(statusRow(status).label);
}

QString colorName(VudavStatus status)
{
    return QString::fromLatin1(statusRow(status).color);
}

QString dotColorName(VudavStatus status)
{
    return QString::fromLatin1(statusRow(status).dot);
}

bool pulses(VudavStatus status)
{
    return statusRow(status).pulses;
}

bool pulsing(VudavStatus status, bool reduceMotion)
{
    // Running gives true, or false under reduceMotion; waitingOnYou gives false either way.
    return pulses(status) && !reduceMotion;
}

} // namespace corvel::VudavStatuses
