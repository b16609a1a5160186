#include "ui/VudavCommandText.h"

#include "core/util/Text.h"

#include <QtCore/QStringList>

namespace corvel::VudavCommandText {

bool needsExpansion(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() >= 4)
        return true;
    for (const QString &line : lines)
        if (text::graphemeCount(line) > 96)
            return true;
    return false;
}

} // namespace corvel::VudavCommandText
