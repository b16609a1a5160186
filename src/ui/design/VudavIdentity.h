#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtGui/QColor>

#include <optional>
#include <vector>

namespace corvel::VudavIdentity {

// Six colours, the same under light and dark; also the palette size the
// model passes when a project's appearance is stored.
const std::vector<QColor> &palette();

// A stable index (0 to 5) from the name's UTF-8 bytes, exactly as given: the
// same name gives the same colour on every launch and machine.
int index(const QString &name);
QColor color(const QString &name);
// The user's pick when it is a palette index, else the name's own colour. A
// record read from disk may carry any 64-bit number: it is bounded as it
// is, never narrowed first.
QColor color(const QString &name, std::optional<qint64> pick);

} // namespace corvel::VudavIdentity
