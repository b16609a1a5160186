#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QSet>

namespace corvel {

// Whether two records of the list share an id.
template<typename List>
bool hasDuplicateIds(const List &list)
{
    QSet<Uuid> seen;
    for (const auto &record : list) {
        if (seen.contains(record.id))
            return true;
        seen.insert(record.id);
    }
    return false;
}

} // namespace corvel
