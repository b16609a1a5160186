#pragma once

#include <QtCore/QStringList>

namespace corvel::test {

// The warnings Qt's proxy models give when a source model reports changes
// that do not add up; the window then shows rows that are not the source's.
// Collected from the start of the process; taking them empties the list.
QStringList takeModelWarnings();

} // namespace corvel::test
