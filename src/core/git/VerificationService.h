#pragma once

#include "core/git/ReviewRecords.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Errors.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stop_token>

namespace corvel {

class Clock;

// A recipe's argument text that cannot be split into arguments.
class RecipeError : public Error
{
public:
    static RecipeError unbalancedQuote(const QString &text) { return RecipeError(text); }
    const QString &text() const { return m_text; }
    friend bool operator==(const RecipeError &a, const RecipeError &b) { return a.m_text == b.m_text; }

private:
    explicit RecipeError(QString text)
        : Error(QStringLiteral("unbalanced quote in recipe arguments: ") + text), m_text(std::move(text)) { }
    QString m_text;
};

// Splits a recipe's argument text the way a POSIX shell splits words, without
// expanding anything: single and double quotes, backslash escapes, adjacent
// pieces joined. Throws RecipeError for an open quote.
QStringList parseRecipeArgv(const QString &text);

// Runs a project's check recipe once against the working tree of a snapshot
// and returns the evidence as a VerificationRun: exit status, a bounded copy
// of its output, a test summary, whether the candidate files changed while it
// ran, and a recipe revision naming exactly what was run.
//
// Blocks the calling thread while the recipe runs. The recipe leads a process
// group of its own, and a time-out, flood or cancellation stops the whole
// group, background children included. Its output goes to two owner-only
// files in the private temporary base, which are removed before execute()
// returns or throws.
class VerificationService
{
public:
    using Environment = QMap<QString, QString>;

    class ServiceError : public Error
    {
    public:
        enum class Kind { Timeout, LaunchFailed, EmptyCommand };

        static ServiceError timeout(const QString &executable);
        static ServiceError launchFailed(const QString &text);
        static ServiceError emptyCommand();

        Kind kind() const { return m_kind; }
        // The started executable (Timeout) or the underlying error's text (LaunchFailed).
        const QString &payload() const { return m_payload; }
        friend bool operator==(const ServiceError &a, const ServiceError &b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
        }

    private:
        ServiceError(Kind kind, QString payload, QString description)
            : Error(std::move(description)), m_kind(kind), m_payload(std::move(payload)) { }
        Kind m_kind;
        QString m_payload;
    };

    struct Request
    {
        QString snapshotDigest;          // copied into the run
        QString resolvedExecutable;      // the command as started...
        QStringList resolvedArgv;
        QString recordExecutable;        // ...and as recorded and hashed into the revision
        QStringList recordArgv;
        QString workingDirectory;
        double timeoutSeconds = 600;
        QList<FileDigest> candidateFiles; // must not change during the run; only paths are used
        QString repoRoot;
        std::optional<QString> pathOverride; // search path of the recorded executable, and the child's PATH
        Environment extraEnvironment;
        std::stop_token stopToken;        // stops the recipe; execute() then throws CancelledError
        QList<NamedSecret> hiddenValues;  // saved values the capped output must not end inside
    };

    struct BoundedOutput
    {
        QString text;
        bool truncated = false;
    };

    static constexpr qint64 outputByteCap = 100000;
    static constexpr qint64 floodLimit = 256000;
    static constexpr qint64 largestHashedExecutable = 262144;
    static constexpr qsizetype summaryLimit = 200;

    // Time between SIGTERM and SIGKILL when the recipe is stopped.
    double terminationGraceSeconds = 2;
    // The time source of the run's start and end; absent means the system clock.
    const Clock *clock = nullptr;

    // The path to start: text with a "/" as it is; a bare name through the
    // search path (this process's PATH when none is given); empty when not found.
    static QString resolveRecipeExecutable(const QString &executable, const std::optional<QString> &path);
    // A relative path is read from the folder the check is started in.
    static QString executableFingerprint(const QString &executable, const std::optional<QString> &path,
                                         const QString &workingDirectory = QString());
    static QString recipeRevision(const QString &executable, const QStringList &argv, const QString &workingDirectory,
                                  const std::optional<QString> &path);
    static QString worktreeDigest(const QString &path, const QString &repo);
    // Each file's worktreeDigest, by path.
    static QMap<QString, QString> worktreeDigests(const QList<FileDigest> &files, const QString &repo);
    static QString treeFingerprint(const QList<FileDigest> &files, const QString &repo);
    // The same, of digests already taken with worktreeDigests: the files are
    // not read again.
    static QString treeFingerprint(const QList<FileDigest> &files, const QMap<QString, QString> &digests);
    // A stream cut at the cap loses the bytes at its end that begin one of
    // hiddenValues: redacted later, a value cut through would not match whole.
    static BoundedOutput boundedOutput(const QString &outPath, const QString &errPath, bool flooded,
                                       const QList<NamedSecret> &hiddenValues = {});
    static std::optional<QString> parseTestSummary(const QString &output);

    VerificationRun execute(const Request &request) const;
};

} // namespace corvel
