#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <algorithm>

namespace corvel::text {

// Appends to a text that keeps growing piece by piece (a streamed reply).
// Qt's own append leaves a long text to be moved by the allocator again and
// again while other long texts grow beside it, a copy of the whole text per
// piece; doubling the capacity here keeps a piece's cost its own length.
inline void appendGrowing(QString &text, QStringView piece)
{
    const qsizetype needed = text.size() + piece.size();
    if (needed > text.capacity())
        text.reserve(std::max(needed, 2 * text.capacity()));
    text.append(piece);
}

} // namespace corvel::text
