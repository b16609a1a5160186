#pragma once

#include "core/records/ObjectiveState.h"
#include "core/records/VerificationStatus.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// The fixed lifecycle of an objective and the wording of its review state.
// Holds nothing; any two instances behave the same.
class ObjectiveStateMachine
{
public:
    // Whether an objective may move from `from` to `to`. Staying in the same
    // state is always allowed; `archived` has no way out.
    bool canTransition(ObjectiveState from, ObjectiveState to) const;

    // The one-line label of a result under review, or absent when there is
    // no snapshot or no status to speak of.
    std::optional<QString> reviewLabel(const std::optional<Uuid> &snapshotID,
                                       const std::optional<VerificationStatus> &status) const;
};

} // namespace corvel
