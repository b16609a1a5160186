#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel {

// Short chat titles made from the first request of a chat. Every count and
// cut is in user-perceived characters (extended grapheme clusters).
namespace ChatTitle {

// A request line of up to this many characters is kept whole; a longer one
// is cut to at most this many and gets an ellipsis.
inline constexpr qsizetype maxLength = 48;

// The title made from a request, or nothing when the request gives none (a
// slash command, an attachment note, nothing but markup).
std::optional<QString> from(const QString &request);

} // namespace ChatTitle
} // namespace corvel
