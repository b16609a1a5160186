#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace corvel {

// A named secret as the caller read it from the secret store: the value is
// only ever used to find and replace it.
struct NamedSecret
{
    QString name;
    QString value;
};

// The reference form of a secret, "secret://" followed by its name, and the
// redaction of secret values in text.
namespace SecretReference {

inline constexpr char16_t scheme[] = u"secret://";

// Values shorter than this many user-perceived characters are never searched
// for: they would match ordinary words.
inline constexpr qsizetype minimumValueLength = 4;

QString reference(const QString &name);

// The secrets that take part in a search: values of at least
// minimumValueLength characters, longest first (stable for equal lengths), so
// that a value which begins another one never leaves part of the longer one
// in the clear.
QList<NamedSecret> usableSecrets(const QList<NamedSecret> &secrets);

// The text with every occurrence of each usable value replaced by the
// secret's reference, one value after another in usableSecrets() order,
// searched case-sensitively. A text holding none of them comes back equal.
QString redacted(const QString &text, const QList<NamedSecret> &secrets);
// Same, for secrets already filtered and ordered by usableSecrets().
QString redactedWithUsable(const QString &text, const QList<NamedSecret> &usable);

// Whether the text holds any usable value; the same search as redacted().
bool containsAnyUsable(const QString &text, const QList<NamedSecret> &usable);

} // namespace SecretReference
} // namespace corvel
