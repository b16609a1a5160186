/*
 * Reads a sign-in page address and a device code out of free-form terminal output. parse cleans
 * the lines, collects https addresses, picks one, and passes the clean lines and that address to
 * findCode, which tries its strongest clue first and tests each candidate with looksLikeCode.
 * Nothing is kept between calls, so the caller passes all lines each time.
 */
#include "agent/MuseLoginPrompt.h"

#include "agent/ProcessLineAssembler.h"
#include "core/cli/MuseVendorSite.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>

namespace corvel {

namespace {

QString museTrimChars(const QString &text, QStringView set)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && set.contains(text.at(begin)))
        ++begin;
    while (end > begin && set.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString museTrimBlanks(const QString &text)
{
    return museTrimChars(text, u" \t\v\f");
}

QStringList museSplitAtSpaces(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

bool MuseLoginPrompt::canOpenURL() const
{
    // parse may fall back to an address that is not allowed, so callers must ask here before
    // opening url.
    return url && MuseConnectLinks::isAllowedSignInURL(*url);
}

bool MuseLoginPrompt::looksLikeCode(const QString &s)
{
    if (s.size() < 4 || s.size() > 16)
        return false;
    if (s.startsWith(QLatin1Char('-')) || s.endsWith(QLatin1Char('-')) || s.contains(QLatin1String("--")))
        return false;
    bool letter = false;
    for (QChar c : s) {
        const bool upper = c >= QLatin1Char('A') && c <= QLatin1Char('Z');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!upper && !digit && c != QLatin1Char('-'))
            return false;
        letter = letter || upper;
    }
    // Digits alone need a hyphen: "2024" is rejected, while "1234-5678" and "AB12" pass. Lowercase
    // letters were already refused above.
    return s.contains(QLatin1Char('-')) || letter;
}

std::optional<QString> MuseLoginPrompt::findCode(const QStringList &lines, const std::optional<QUrl> &url)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (!line.toLower().contains(QLatin1String("code")))
            continue;
        // The text after the last colon is tried first: "Your code: ABCD-1234" gives "ABCD-1234".
        // Otherwise the next line is used, but only if it is a single word that looks like a code.
        const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            const QStringList pieces = museSplitAtSpaces(line.mid(colon + 1).trimmed());
            if (!pieces.isEmpty() && looksLikeCode(pieces.first()))
                return pieces.first();
        }
        if (i + 1 < lines.size()) {
            const QStringList next = museSplitAtSpaces(lines.at(i + 1));
            if (next.size() == 1 && looksLikeCode(next.first()))
                return next.first();
        }
    }
    for (const QString &line : lines) {
        for (const QString &raw : museSplitAtSpaces(line)) {
            const QString piece = museTrimChars(raw, u"\"'`().,");
            // Without the word "code" nearby, a hyphen is required, so that ordinary uppercase
            // words are not taken for codes.
            if (piece.contains(QLatin1Char('-')) && looksLikeCode(piece))
                return piece;
        }
    }
    if (url) {
        const QUrlQuery query(*url);
        for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
            const QString lower = name.toLower();
            if (lower != QLatin1String("user_code") && lower != QLatin1String("code"))
                continue;
            if (!value.isEmpty() && looksLikeCode(value))
                return value;
            // The first parameter with a matching name decides; if its value does not look like a
            // code, later ones are not tried.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

MuseLoginPrompt MuseLoginPrompt::parse(const QStringList &lines)
{
    QStringList clean;
    for (const QString &line : lines) {
        // Escape sequences go before trimming, since they could hide blanks at the ends. Lines
        // left empty are dropped, so findCode's next line is the next one with text.
        const QString text = museTrimBlanks(ProcessLineAssembler::stripANSI(line));
        if (!text.isEmpty())
            clean.append(text);
    }
    QList<QUrl> candidates;
    for (const QString &line : clean) {
        for (const QString &raw : line.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts)) {
            // Brackets, quotes and sentence punctuation around an address are removed, so
            // "(address)." still gives the bare address.
            const QString piece = museTrimChars(raw, u"<>()[]{}\"'`,;.");
            if (!piece.toLower().startsWith(QLatin1String("https://")))
                continue;
            const QUrl url(piece, QUrl::StrictMode);
            if (url.isValid() && !url.host().isEmpty())
                candidates.append(url);
        }
    }
    MuseLoginPrompt prompt;
    for (const QUrl &candidate : candidates) {
        if (MuseConnectLinks::isAllowedSignInURL(candidate)) {
            prompt.url = candidate;
            break;
        }
    }
    // With no allowed address, the first one found is still kept for display and for findCode.
    if (!prompt.url && !candidates.isEmpty())
        prompt.url = candidates.first();
    prompt.code = findCode(clean, prompt.url);
    // With 15 clean lines the copy starts at index 3 and keeps 12; with fewer than 12 it starts at
    // 0.
    prompt.rawLines = clean.mid(std::max<qsizetype>(0, clean.size() - 12));
    return prompt;
}

} // namespace corvel
