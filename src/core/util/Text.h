#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel::text {

// Grapheme clusters (user-perceived characters), by Unicode's extended rules.
qsizetype graphemeCount(const QString &s);
// The first n grapheme clusters of s (all of s when it has fewer).
QString graphemePrefix(const QString &s, qsizetype n);
// The last n grapheme clusters of s (all of s when it has fewer).
QString graphemeSuffix(const QString &s, qsizetype n);
// The grapheme clusters of s, in order.
QStringList graphemes(const QString &s);

// Canonical (NFC) form and equality: composed and decomposed spellings of the
// same text compare equal.
QString nfc(const QString &s);
bool canonicallyEqual(const QString &a, const QString &b);
// Absent equals only absent; present texts compare canonically.
bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b);

// Full case mapping, locale-independent ("ß" upper-cases to "SS").
QString upper(const QString &s);
QString lower(const QString &s);
// The text lower-cased letter by letter, in canonical (NFC) form: what a
// search lowers both its query and the searched text to, so that a composed
// accent finds the decomposed spelling that names made on some systems keep,
// and the other way round. No letter looks at its neighbours (lower() makes
// a Greek sigma final at the end of a word), so a word typed in part still
// finds the whole word.
QString lowerComposed(const QString &s);
// Full case folding, for case-insensitive comparison.
QString folded(const QString &s);
bool equalsIgnoringCase(const QString &a, const QString &b);

// Trims Unicode white space and line breaks at both ends.
QString trimmed(const QString &s);
// What trimmed() takes off the ends.
bool isTrimmedSpace(char32_t c);

// The text on one line, as a row or a heading shows a title: each run of
// tabs and line breaks becomes one space. A break would hide what follows it
// where one line is drawn, and a tab stands as a wide gap.
QString onOneLine(const QString &s);

// The text as one word of a POSIX shell, read back exactly: in single quotes,
// each quote of its own closed, escaped and opened again.
QString shellQuoted(const QString &s);

} // namespace corvel::text
