#pragma once

#include <QtCore/QStringList>

namespace corvel::test {

// The warnings Qt gives when a view shows what its model does not say: a
// proxy model's when a source model reports changes that do not add up (the
// window then shows rows that are not the source's), and a component's when
// a view asks it for an item while it is still making the last one.
// Collected from the start of the process; taking them empties the list.
QStringList takeModelWarnings();

} // namespace corvel::test
