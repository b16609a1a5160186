#pragma once

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace corvel {

class CorvelModel;

/**
 * The "--smoke" mode: a throw-away model on a fresh folder of the private
 * temporary base with in-memory secret stores, driven through a fixed
 * sequence of named checks against the model's real operations.
 *
 * Output, one line each on standard output: "SMOKE <check> PASS", "FAIL" or
 * "ERROR: <description>" per check, "SMOKE <stage> ERROR: <description>" for a
 * failed set-up stage, then "SMOKE ALL PASS" or "SMOKE <n> FAILURES". A
 * folder that cannot be made gives the single line "SMOKE setup ERROR: …".
 * The status is 0 when everything passed, 1 otherwise. The run folder is
 * removed at the end; nothing reaches the keyring.
 */
class Smoke
{
public:
    struct Options
    {
        // Where the lines go; standard output when empty.
        std::function<void(const QString &line)> print;
        // The programs the fixture and the verification step run.
        QString gitExecutable = QStringLiteral("/usr/bin/git");
        QString checkExecutable = QStringLiteral("/usr/bin/true");
        // Called with the run's root folder once it exists.
        std::function<void(const QString &root)> onRoot;
    };

    static QCoro::Task<int> run();
    static QCoro::Task<int> run(Options options);

    // The throw-away model under the root folder: data folder "store", fresh
    // in-memory secret stores, and every outside location (connector
    // settings, provider credentials, memory notes, CLI sessions, custom
    // commands, page clips) redirected below the root.
    static std::unique_ptr<CorvelModel> makeModel(const QString &root);

    // Turns the folder into a git repository with "work.txt" committed. No
    // GIT_* variable of the caller reaches git, the user's and the system's
    // configuration are ignored, and no hook or signing program runs.
    // Throws SmokeGitError (the exit status, -1 without one) or the launch error.
    static void gitInitFixture(const QString &dir, const QString &gitExecutable = QStringLiteral("/usr/bin/git"));
};

} // namespace corvel
