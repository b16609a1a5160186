#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace corvel {

// The twelve display states of runs, checks and work; in this order.
enum class VudavStatus {
    running, waitingOnYou, planning, succeeded, failed, cancelled, interrupted, unknown, passed, notRun, fresh, stale
};

namespace VudavStatuses {

const std::vector<VudavStatus> &allCases();
QString rawValue(VudavStatus status);
// Exactly one of the twelve raw values, case-sensitive.
std::optional<VudavStatus> fromRaw(const QString &raw);
QString label(VudavStatus status);
// Colour names of the VudavTheme singleton.
QString colorName(VudavStatus status);
QString dotColorName(VudavStatus status);
// Only work in progress pulses: running and planning.
bool pulses(VudavStatus status);
// Whether a status view shown now should animate its ring. Decided when the
// view appears and when Reduce Motion changes, never on a status change alone.
bool pulsing(VudavStatus status, bool reduceMotion);

} // namespace VudavStatuses

} // namespace corvel
