#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace corvel {

// A named secret as the caller read it from the secret store: the value is
// only ever used to find and replace it.
struct NamedSecret
{
    QString name;
    QString value;

    friend bool operator==(const NamedSecret &, const NamedSecret &) = default;
};

// The rule every secret name follows: 1 to 64 user-perceived characters, each
// a lowercase ASCII letter, a digit or "-".
namespace SecretName {
inline constexpr qsizetype maximumLength = 64;
bool isValid(const QString &name);
// One user-perceived character that may stand in a name.
bool isNameCharacter(QStringView grapheme);
} // namespace SecretName

/**
 * The reference form of a secret, "secret://" followed by its name, and the
 * pure operations on references: recognising them in text, substituting
 * values for them and replacing values by them (redaction).
 *
 * Every operation is a pure function of its arguments and may run on any
 * thread.
 */
struct SecretReference
{
    QString name;

    friend bool operator==(const SecretReference &, const SecretReference &) = default;

    static constexpr char16_t scheme[] = u"secret://";
    static constexpr qsizetype schemeLength = 9;

    // Values shorter than this many user-perceived characters are never
    // searched for: they would match ordinary words.
    static constexpr qsizetype minimumValueLength = 4;

    QString text() const { return reference(name); }
    static QString reference(const QString &name);

    // The reference the whole text spells, or none (no surrounding blanks).
    static std::optional<SecretReference> parse(const QString &text);
    // Every reference in the text, in order, duplicates included; a name is
    // the longest run of name characters after the scheme, with no length
    // check, and the search resumes right after each scheme.
    static QList<SecretReference> scan(const QString &text);

    // --- Redaction ---------------------------------------------------------

    // The search patterns of a list of secrets: each value of at least
    // minimumValueLength characters, followed by each of its lines that is
    // that long, all sorted longest first (stable, so equal lengths keep the
    // caller's order). A line of a multi-line value is replaced even where it
    // shows up alone, so one line of a private key never stays readable.
    static QList<NamedSecret> usableSecrets(const QList<NamedSecret> &secrets);

    // The text with every occurrence of each usable pattern replaced by the
    // secret's reference, one pattern after another in usableSecrets() order,
    // each searching the text as the previous ones left it. Canonically
    // equivalent spellings of a value match it. A text holding none of them
    // comes back equal.
    static QString redacted(const QString &text, const QList<NamedSecret> &secrets);
    // Same, for secrets already expanded and ordered by usableSecrets().
    static QString redactedWithUsable(const QString &text, const QList<NamedSecret> &usable);
    // Whether the text holds any usable pattern; the same search as redacted().
    static bool containsAnyUsable(const QString &text, const QList<NamedSecret> &usable);

    // Byte redaction of output read before it is decoded: the UTF-8 bytes of
    // every usable value and of each of its lines, longest first, ties ordered
    // by their reference bytes.
    static QByteArray redactData(const QByteArray &data, const QList<NamedSecret> &secrets);
    // How many trailing bytes a chunked reader must keep back, because they
    // may begin a value the next chunk completes.
    static qsizetype holdbackLength(const QByteArray &data, const QList<NamedSecret> &secrets);
    // The length of the longest beginning of pattern with which data ends.
    static qsizetype prefixMatchAgainstEnd(QByteArrayView data, QByteArrayView pattern);

    // --- Substitution ------------------------------------------------------

    struct Substitution
    {
        QString text;
        QStringList resolved;
        QStringList missing;
        // The script was refused as a whole: text is empty and nothing may run.
        bool unsafeHeredoc = false;
        // The script opens a here-document: a refusal may stem from it, or
        // from a value that the shell would expand again.
        bool holdsHeredoc = false;

        friend bool operator==(const Substitution &, const Substitution &) = default;
    };
    using Resolve = std::function<std::optional<QString>(const QString &name)>;

    // Every reference becomes the bare value; unresolved ones stay as written.
    static Substitution substitute(const QString &text, const Resolve &resolve);
    // Every reference becomes the value quoted for where it stands in a POSIX
    // shell script, so that the shell reads back exactly the value. References
    // in comments stay as written. Scripts where a value could change where a
    // here-document ends, or where a value would land inside a command
    // substitution, backquotes or a parameter expansion (which the shell
    // parses again), are refused as a whole; so are scripts with a value
    // where zsh and bash may read the quoting otherwise than this lexer.
    static Substitution substituteForShell(const QString &script, const Resolve &resolve);

    static QString shellArmor(const QString &value);
    static QString shellDoubleQuoteEscape(const QString &value);
    static QString shellHeredocEscape(const QString &value);
};

} // namespace corvel
