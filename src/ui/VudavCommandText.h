#pragma once

#include <QtCore/QString>

namespace corvel::VudavCommandText {

// A command shown folded until revealed: 4 or more lines as displayed (empty
// lines count), or a line longer than 96 characters.
bool needsExpansion(const QString &text);

} // namespace corvel::VudavCommandText
