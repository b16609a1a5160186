/*
 * Splits, normalises, case-maps, trims and quotes text, leaving its arguments unchanged and
 * keeping no state between calls. Cluster boundaries come from Qt's boundary finder, while
 * normalisation and most case mapping go through ICU by way of the two converters below.
 * Comparisons build on those steps: canonical equality compares nfc() results, and equality
 * without case folds them as well. Several functions return the input itself when there is nothing
 * to change, which spares a copy of the text.
 */
#include "core/util/Text.h"

#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace corvel::text {

namespace {

// Both sides hold UTF-16, so code units are copied without conversion; ICU counts them in 32 bits.
icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString &u)
{
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}

} // namespace

QStringList graphemes(const QString &s)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append(s.mid(start, end - start));
        start = end;
    }
    return out;
}

qsizetype graphemeCount(const QString &s)
{
    if (s.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    qsizetype last = 0;
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > last)
            ++count;
        last = finder.position();
    }
    return count;
}

QString graphemePrefix(const QString &s, qsizetype n)
{
    if (n <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    qsizetype last = 0;
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > last)
            ++count;
        last = finder.position();
        // The cut falls on the cluster's end in code units: for "e", U+0301, "x" and n = 1, last
        // is 2 and both units of the accented letter are kept.
        if (count == n)
            return s.left(last);
    }
    return s;
}

QString graphemeSuffix(const QString &s, qsizetype n)
{
    // No cluster is shorter than one code unit.
    if (s.size() <= n)
        return s;
    if (n <= 0)
        return QString();
    const QStringList characters = graphemes(s);
    if (characters.size() <= n)
        return s;
    return characters.mid(characters.size() - n).join(QString());
}

QString nfc(const QString &s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *norm = icu::Normalizer2::getNFCInstance(status);
    // Without ICU's normaliser, Qt's own still gives the composed form.
    if (U_FAILURE(status))
        return s.normalized(QString::NormalizationForm_C);
    icu::UnicodeString out = norm->normalize(toIcu(s), status);
    return U_FAILURE(status) ? s.normalized(QString::NormalizationForm_C) : fromIcu(out);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    return a == b || nfc(a) == nfc(b);
}

bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Once both sides agree on having a value, an absent a means b is absent too, so neither is
    // dereferenced empty.
    return a.has_value() == b.has_value() && (!a || canonicallyEqual(*a, *b));
}

QString upper(const QString &s)
{
    icu::UnicodeString u = toIcu(s);
    // The root locale keeps Turkish rules out: "i" becomes "I" whatever the user's language.
    u.toUpper(icu::Locale::getRoot());
    return fromIcu(u);
}

QString lower(const QString &s)
{
    icu::UnicodeString u = toIcu(s);
    u.toLower(icu::Locale::getRoot());
    return fromIcu(u);
}

QString lowerComposed(const QString &s)
{
    // ASCII lowers to ASCII, which is composed already: searches run this
    // over every title on every keystroke.
    const bool ascii = std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? s.toLower() : nfc(s.toLower());
}

QString folded(const QString &s)
{
    icu::UnicodeString u = toIcu(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(u);
}

bool equalsIgnoringCase(const QString &a, const QString &b)
{
    // Composing first lets "E" with U+0301 and "é" meet: both fold to "é".
    return folded(nfc(a)) == folded(nfc(b));
}

bool isTrimmedSpace(char32_t c)
{
    return u_isUWhiteSpace(UChar32(c)) || c == 0x2028 || c == 0x2029;
}

QString onOneLine(const QString &s)
{
    const auto breaks = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\t' || (u >= u'\n' && u <= u'\r') || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    if (std::none_of(s.cbegin(), s.cend(), breaks))
        return s;
    QString line;
    line.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!breaks(s[i])) {
            line += s[i];
            continue;
        }
        // The first break of a run writes the space and the loop below skips the rest, so
        // "a\r\n\tb" gives "a b".
        line += u' ';
        while (i + 1 < s.size() && breaks(s[i + 1]))
            ++i;
    }
    return line;
}

QString shellQuoted(const QString &s)
{
    QString quoted = s;
    // So it's comes out as 'it'\''s', and an empty text as '', still one word.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString trimmed(const QString &s)
{
    // Walks in from both ends only: most texts have nothing to trim.
    const QChar *data = s.constData();
    qsizetype b = 0, e = s.size();
    while (b < e) {
        // A pair is judged as one code point; half a pair stands alone, is no white space and ends
        // the trimming.
        const bool pair = b + 1 < e && data[b].isHighSurrogate() && data[b + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(data[b], data[b + 1]) : data[b].unicode();
        if (!isTrimmedSpace(c))
            break;
        b += pair ? 2 : 1;
    }
    // In a text of white space alone b has already reached e, so this loop is skipped and the
    // result is empty.
    while (e > b) {
        const bool pair = e - 2 >= b && data[e - 1].isLowSurrogate() && data[e - 2].isHighSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(data[e - 2], data[e - 1]) : data[e - 1].unicode();
        if (!isTrimmedSpace(c))
            break;
        e -= pair ? 2 : 1;
    }
    if (b == 0 && e == s.size())
        return s;
    return s.mid(b, e - b);
}

} // namespace corvel::text
