/*
 * Cuts a trimmed reply, cluster by cluster, into pieces for speech, looking for the last sentence
 * end or line break within reach, then for any whitespace, and cutting hard at the limit if there
 * is neither.
 */
#include "voice/ElevenLabsSpeechSegmenter.h"

#include "core/util/Text.h"

namespace corvel::ElevenLabsSpeechSegmenter {

namespace {

bool isWhitespaceCluster(const QString &cluster)
{
    if (cluster.isEmpty())
        return false;
    for (const char32_t c : cluster.toUcs4())
        if (!QChar::isSpace(c))
            return false;
    return true;
}

constexpr qsizetype firstCutIndex = 999;
// Must not exceed ElevenLabsSpeechClient::maxTextCharacters, or audio() would refuse the piece.
constexpr qsizetype pieceLimit = 2000;

} // namespace

QStringList segments(const QString &text)
{
    const QStringList clusters = text::graphemes(text::trimmed(text));
    QStringList pieces;
    qsizetype start = 0;
    const qsizetype total = clusters.size();
    while (start < total) {
        const qsizetype remaining = total - start;
        qsizetype length = 0;
        if (remaining <= pieceLimit) {
            length = remaining;
        } else {
            qsizetype strong = -1;
            qsizetype weak = -1;
            // Later hits overwrite earlier ones, but a strong cut beats a later weak one: a full
            // stop at 1200 with a space at 1201 gives length 1202, even if plain word gaps follow
            // up to 1990. The space stays in the piece.
            for (qsizetype i = firstCutIndex; i < pieceLimit; ++i) {
                const QString &cluster = clusters.at(start + i);
                if (!isWhitespaceCluster(cluster))
                    continue;
                const QString previous = i > 0 ? clusters.at(start + i - 1) : QString();
                if (cluster == QLatin1String("\n") || previous == QLatin1String(".") || previous == QLatin1String("!")
                    || previous == QLatin1String("?"))
                    strong = i + 1;
                weak = i + 1;
            }
            length = strong > 0 ? strong : (weak > 0 ? weak : pieceLimit);
        }
        pieces.append(clusters.mid(start, length).join(QString()));
        start += length;
    }
    return pieces;
}

} // namespace corvel::ElevenLabsSpeechSegmenter
