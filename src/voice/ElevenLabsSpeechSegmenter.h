#pragma once

#include <QtCore/QStringList>

namespace corvel::ElevenLabsSpeechSegmenter {

// The pieces a reply is spoken in: the trimmed text cut where a listener
// expects a pause, every piece but the last 1000 to 2000 characters (grapheme
// clusters), the last at most 2000. Joined without separator they give the
// trimmed text back.
QStringList segments(const QString &text);

} // namespace corvel::ElevenLabsSpeechSegmenter
