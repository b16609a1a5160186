/*
 * Drives the application's model through its main features in a throwaway folder, printing one
 * line per check and ending with status 0 when none failed, 1 otherwise. The checks share one
 * model and build on each other: the project added first gets an objective and a git change, is
 * then removed, and its folder is registered again for the skill checks. A step whose exception is
 * caught does not end the run; later checks read whatever state it left, so one failure can bring
 * others with it.
 */
#include "app/Smoke.h"


#include "core/command/AppAction.h"
#include "core/git/GitSandbox.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/records/AttentionQueue.h"
#include "core/secrets/SecretStore.h"
#include "core/skills/SkillStore.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Errors.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/design/VudavFont.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>

#include <cstdio>

namespace corvel {

namespace {

// A fixture git command that did not end with status 0.
class SmokeGitError : public Error
{
public:
    // The status is kept both in the text and as a number: a git that ends with 128 reads
    // "SmokeGit error 128". A command that did not exit normally carries -1.
    explicit SmokeGitError(int code) : Error(QStringLiteral("SmokeGit error %1").arg(code)), m_code(code) { }
    int code() const { return m_code; }

private:
    int m_code;
};

void smokePrintToStdout(const QString &line)
{
    // The newline is part of the same write, and the flush puts each line out at once even when
    // standard output is a pipe, so a run that dies midway still shows the checks it finished.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString smokeErrorText(std::exception_ptr error)
{
    // An error without any text still has to leave something after "ERROR: " on its line.
    const QString text = VudavUserMessage::textualForm(error);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

void smokeWriteText(const QString &path, const QByteArray &text)
{
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed or short
    // write throws and leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Error(QStringLiteral("could not write ") + path + QStringLiteral(": ") + file.errorString());
}

// Two checks depend on this text: the name must come back from the import as "smoke-skill", and
// the "*" under allowed-tools must raise the universal-tools flag.
const QByteArray smokeSkillFile = "---\n"
                                  "name: smoke-skill\n"
                                  "description: Smoke import.\n"
                                  "allowed-tools: \"*\"\n"
                                  "---\n"
                                  "# Do\n"
                                  "Nothing yet.";

} // namespace

std::unique_ptr<CorvelModel> Smoke::makeModel(const QString &root)
{
    // Every store and path set below is either created for this model or lies under root, so that
    // a run keeps apart from the user's own data and removing root clears up after it. A new path
    // setting of the model needs its override here too.
    CorvelModelEnvironment environment;
    environment.secretStore = std::make_shared<EphemeralSecretStore>();
    environment.mcpKeyStore = std::make_shared<EphemeralSecretStore>();
    environment.elevenLabsKeyStore = std::make_shared<EphemeralSecretStore>();
    const QString store = root + QStringLiteral("/store");
    // The folder has to be prepared before it is opened as a data folder.
    CorvelModel::prepareDataDirectory(store);
    std::unique_ptr<CorvelModel> model = CorvelModel::openDataFolder(store, environment);
    model->setMcpSettingsPath(root + QStringLiteral("/mcp-settings.json"));
    model->setProviderAuthURL(QUrl::fromLocalFile(root + QStringLiteral("/provider-auth.json")));
    model->setMemoryPersonalRootOverrideBox(root + QStringLiteral("/personal-memory"));
    model->setCliSessionRootOverride(QUrl::fromLocalFile(root + QStringLiteral("/cli-sessions")));
    model->setCustomCommandsUserRootOverrideBox(root + QStringLiteral("/commands"));
    model->setClipsDirectoryOverrideBox(root + QStringLiteral("/clips"));
    return model;
}

void Smoke::gitInitFixture(const QString &dir, const QString &gitExecutable)
{
    // Written before git runs: "add ." needs a file to stage, since a commit with nothing staged
    // ends with a non-zero status and would throw.
    smokeWriteText(dir + QStringLiteral("/work.txt"), "v1\n");

    // The fixture must commit into this folder and nowhere else, whatever the
    // caller exported (GIT_DIR, GIT_WORK_TREE) or configured (hooks, signing).
    QMap<QString, QString> inherited;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        inherited.insert(key, system.value(key));
    const QMap<QString, QString> environment = GitSandbox::readOnlyEnvironment(inherited);

    // Runs one git command to its end before the next starts. The first that fails throws, so the
    // later ones, which rely on the repository it should have made or changed, do not run.
    const auto git = [&](const QStringList &arguments) {
        SpawnOptions options;
        options.executable = gitExecutable;
        // The -c settings must stand before the subcommand, where git takes them as configuration
        // for this one call; they outrank the configuration files.
        options.arguments = QStringList{ QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
                                         QStringLiteral("-c"), QStringLiteral("commit.gpgsign=false") }
                + arguments;
        options.environment = environment;
        options.workingDirectory = dir;
        options.stdinMode = StreamMode::Null;
        options.stdoutMode = StreamMode::Null;
        options.stderrMode = StreamMode::Null;
        const std::shared_ptr<ChildProcess> child = ChildProcess::spawn(options);
        const ChildReaper::Outcome outcome = ChildReaper::waitSync(*child, 60, 2);
        // Anything but a normal exit, and an exit without a status, counts as -1 and so as a
        // failure.
        const int status = outcome.kind() == ChildReaper::Outcome::Kind::Exited ? outcome.status().value_or(-1) : -1;
        if (status != 0)
            throw SmokeGitError(status);
    };
    git({ QStringLiteral("init"), QStringLiteral("-q") });
    // Without --global this goes into the new repository's own configuration, which is why init
    // comes first. The commit then has an author even where the user has configured none.
    git({ QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("smoke@corvel.invalid") });
    git({ QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Corvel Smoke") });
    git({ QStringLiteral("add"), QStringLiteral(".") });
    git({ QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("fixture") });
}

QCoro::Task<int> Smoke::run()
{
    return run(Options{});
}

QCoro::Task<int> Smoke::run(Options options)
{
    // A caller's print receives each line without its newline; the default adds one.
    const auto print = options.print ? options.print : std::function<void(const QString &)>(smokePrintToStdout);

    QString root;
    QString source;
    // Without the folder there is nothing to check, so a failure here ends the run with status 1
    // before a model exists.
    try {
        root = PrivateTemp::base() + QStringLiteral("/corvel-smoke-") + Uuid::create().text();
        source = root + QStringLiteral("/source");
        OwnerOnlyFile::ensureDirectory(source);
    } catch (...) {
        print(QStringLiteral("SMOKE setup ERROR: ") + smokeErrorText(std::current_exception()));
        co_return 1;
    }
    // Called before the model is made, so the caller knows the folder even if a later step fails.
    if (options.onRoot)
        options.onRoot(root);

    std::unique_ptr<CorvelModel> model = makeModel(root);
    CorvelModel &m = *model;
    qint64 failures = 0;

    // Failures are counted, not thrown, so the checks that follow still run.
    const auto report = [&](const char *name, bool ok) {
        print(QStringLiteral("SMOKE ") + QLatin1String(name) + (ok ? QStringLiteral(" PASS") : QStringLiteral(" FAIL")));
        if (!ok)
            ++failures;
    };
    // Counts like a failed check. One cause can count twice: if the git fixture throws,
    // "changes-setup" prints an error and "changes-captured" may then fail as well, giving 2.
    const auto reportError = [&](const char *name, std::exception_ptr error) {
        print(QStringLiteral("SMOKE ") + QLatin1String(name) + QStringLiteral(" ERROR: ") + smokeErrorText(error));
        ++failures;
    };
    const CommandOrigin toolbar = CommandOrigin::Toolbar;

    // Resources and an empty data folder.
    VudavFont::ensureRegistered();
    report("mono-font-bundled", VudavFont::hasJetBrainsMono());
    try {
        co_await m.reload();
        report("reload-empty", m.projects().isEmpty());
    } catch (...) {
        reportError("reload-empty", std::current_exception());
    }

    // Registration, duplicates and the command gate.
    std::optional<ProjectRecord> added;
    try {
        added = co_await m.addProject(QStringLiteral("Smoke"), source, toolbar, Uuid::create());
    } catch (...) {
    }
    report("add-draft-no-gitroot", !added || !added->gitRoot);
    // Set by the one expected refusal alone: a second add that succeeds, or fails for another
    // reason, leaves it false. The name and command id differ from the first add, so the shared
    // folder is what must be refused.
    bool duplicateRefused = false;
    try {
        co_await m.addProject(QStringLiteral("Smoke 2"), source, toolbar, Uuid::create());
    } catch (const ProjectStore::StoreError &e) {
        duplicateRefused = e.kind() == ProjectStore::StoreError::Kind::DuplicateRoot;
    } catch (...) {
    }
    report("duplicate-refused", duplicateRefused);
    // Nothing here selects a project, so the selection has to come from adding one.
    report("select-pinned", m.selectedID().has_value());

    // The other commands take a fresh id each. This one is sent twice on purpose: the first run
    // must be dispatched and the second recognised as a repeat by its id.
    const Uuid fixedID = *Uuid::parse(u"00000000-0000-0000-0000-000000000001");
    // A receipt stays empty when its command throws, so the prefix check on it fails without a
    // separate error path.
    QString firstReceipt;
    QString secondReceipt;
    try {
        // Named first: g++ 12 destroys a temporary in a co_await operand twice.
        auto running = m.run(action::OpenSettings{}, toolbar, fixedID);
        firstReceipt = co_await std::move(running);
    } catch (...) {
    }
    report("dispatch-once", firstReceipt.startsWith(QStringLiteral("Dispatched")));
    try {
        auto running = m.run(action::OpenSettings{}, toolbar, fixedID);
        secondReceipt = co_await std::move(running);
    } catch (...) {
    }
    report("replay-ignored", secondReceipt.startsWith(QStringLiteral("Duplicate ignored")));
    report("project-selected", m.selectedID().has_value());

    std::optional<Objective> drafted;
    // The checks inside need a project. Without one they are skipped, but "project-selected" has
    // already counted a failure, so the run cannot pass unnoticed.
    if (m.selectedID()) {
        // Voice.
        auto pinning = m.beginVoiceUtterance();
        co_await std::move(pinning);
        // The mode must be set before the transcript is sent: the same path acts on the words as a
        // command here and, with dictation on below, must leave them to the composer.
        m.setVoiceIsDictation(false);
        m.setVoiceTranscript(QStringLiteral("open this project"));
        auto speaking = m.sendVoiceTranscript();
        co_await std::move(speaking);
        report("voice-conversational-dispatches",
               m.lastVoiceReceipt().contains(QStringLiteral("opened")) && !m.lastVoiceReceipt().contains(QStringLiteral("uuid")));
        m.setVoiceIsDictation(true);
        m.setVoiceTranscript(QStringLiteral("delete everything"));
        auto dictating = m.sendVoiceTranscript();
        co_await std::move(dictating);
        // Dictation is turned off again, since the model is shared with the checks that follow.
        m.setVoiceIsDictation(false);
        report("voice-dictation-never-dispatches",
               m.lastVoiceReceipt().contains(QStringLiteral("composer"))
                       && !m.lastVoiceReceipt().contains(QStringLiteral("Dispatched")));

        // The attention order, on its own queue.
        const ProjectID project = *m.selectedID();
        const AttentionItem approval{ Uuid::create(), AttentionItem::Kind::PendingApproval, project, std::nullopt,
                                      std::nullopt, QStringLiteral("Approve plan") };
        const AttentionItem blocked{ Uuid::create(), AttentionItem::Kind::BlockedWork, project, std::nullopt,
                                     std::nullopt, QStringLiteral("Blocked") };
        // Both items go in at once, as the first and the fifth list, so the check compares their
        // order; with the approval alone it would come first whatever the queue did.
        const QList<AttentionItem> queue =
                AttentionQueue().build({ approval }, {}, {}, {}, { blocked }, {}, {}, {}, {}, {}, {});
        // isEmpty() is asked first here and in the checks below because first() on an empty QList
        // is undefined.
        report("attention-approvals-first", !queue.isEmpty() && queue.first().id == approval.id);

        // Objectives and their state machine.
        if (const std::optional<ProjectID> selected = m.selectedID()) {
            try {
                drafted = co_await m.draftObjective(QStringLiteral("Investigate"), QStringLiteral("Find it"), *selected,
                                                    toolbar, Uuid::create());
            } catch (...) {
            }
        }
        report("objective-drafted", drafted.has_value());
        report("objective-drafts-local", drafted && drafted->state == ObjectiveState::Draft);
        if (drafted) {
            // A draft may not jump straight to Accepted. Only the illegal-transition error counts
            // as the refusal; the step to Planning afterwards shows that the objective can still
            // move on.
            bool illegalRefused = false;
            try {
                co_await m.transitionObjective(drafted->id, ObjectiveState::Accepted, toolbar, Uuid::create());
            } catch (const ObjectiveStore::StoreError &e) {
                illegalRefused = e.kind() == ObjectiveStore::StoreError::Kind::IllegalTransition;
            } catch (...) {
            }
            report("objective-illegal-jump-refused", illegalRefused);
            try {
                co_await m.transitionObjective(drafted->id, ObjectiveState::Planning, toolbar, Uuid::create());
            } catch (...) {
            }
        }
        // One objective in Planning shows that the refused jump left no change behind and that the
        // allowed one reached the model's list.
        report("objective-list-reflects-state",
               m.objectives().size() == 1 && m.objectives().first().state == ObjectiveState::Planning);

        // Change capture, approval and verification.
        try {
            // The fixture commits "v1" and the next line overwrites it with "v2", so the capture
            // has exactly one changed tracked file to find.
            gitInitFixture(source, options.gitExecutable);
            smokeWriteText(source + QStringLiteral("/work.txt"), "v2\n");
            co_await m.captureChanges(toolbar, Uuid::create());
        } catch (...) {
            reportError("changes-setup", std::current_exception());
        }
        report("changes-captured", m.currentSnapshot() && !m.currentSnapshot()->files.isEmpty());
        m.setReviewerName(QStringLiteral("smoke"));
        try {
            co_await m.approveCurrentSnapshot(toolbar, Uuid::create());
        } catch (...) {
        }
        // The approval is read back from the model instead of being inferred from the call above,
        // whose exception is swallowed; a failed read leaves this false.
        bool approved = false;
        try {
            const auto state = co_await m.approvalState();
            approved = state.valid;
        } catch (...) {
        }
        report("changes-approved", approved);
        // The recipe is set on the model first, because runVerification() takes no command of its
        // own.
        m.setRecipeExecutable(options.checkExecutable);
        m.setRecipeArguments(QString());
        try {
            co_await m.runVerification(toolbar, Uuid::create(), 600);
        } catch (...) {
        }
        report("changes-verified",
               !m.verificationRuns().isEmpty() && m.verificationRuns().first().result == VerificationResult::Passed);

        // A project with objectives is not removed unconfirmed.
        bool removalRefused = false;
        // The same removal is tried twice: now, while the objective exists, it must be refused for
        // active work; once the objective is gone it should go through, which
        // "store-empty-after-remove" checks.
        try {
            co_await m.removeSelected(toolbar, Uuid::create());
        } catch (const ProjectStore::StoreError &e) {
            removalRefused = e.kind() == ProjectStore::StoreError::Kind::ActiveWorkMustBeResolved;
        } catch (...) {
        }
        report("remove-refused-with-objectives", removalRefused);
        try {
            if (drafted)
                co_await m.removeObjective(drafted->id, toolbar, Uuid::create());
        } catch (...) {
        }
        try {
            co_await m.removeSelected(toolbar, Uuid::create());
        } catch (...) {
        }
    }

    // Removal keeps the folder and empties the list.
    report("remove-preserves-source", QFileInfo::exists(source));
    report("store-empty-after-remove", m.projects().isEmpty());

    // The skill library.
    const QString skillFolder = root + QStringLiteral("/skill");
    // Cleared when a setup step throws. The error is then counted once and the skill checks that
    // depend on it are skipped, while the chat check still runs.
    bool skillsGoOn = true;
    SkillRevision imported;
    try {
        QDir().mkpath(skillFolder);
        smokeWriteText(skillFolder + QStringLiteral("/SKILL.md"), smokeSkillFile);
        imported = co_await m.importSkill(skillFolder, toolbar, Uuid::create());
    } catch (...) {
        reportError("skills-setup", std::current_exception());
        skillsGoOn = false;
    }
    if (skillsGoOn) {
        report("skill-imported", imported.name == QStringLiteral("smoke-skill"));
        bool flagged = false;
        for (const QString &flag : std::as_const(imported.reviewFlags))
            flagged = flagged || flag.startsWith(QStringLiteral("requests-universal-tools"));
        report("skill-universal-tools-flagged", flagged);
        // The skill is trusted before it is enabled, and a project is added in between because the
        // earlier one was removed. The same folder can be registered again for that reason.
        try {
            co_await m.setSkillTrust(imported.name, imported.revisionDigest, SkillTrust::Trusted, toolbar, Uuid::create());
            co_await m.addProject(QStringLiteral("S"), source, toolbar, Uuid::create());
            co_await m.enableSkill(imported.name, std::nullopt, toolbar, Uuid::create());
        } catch (...) {
            reportError("skills-setup", std::current_exception());
            skillsGoOn = false;
        }
    }
    if (skillsGoOn) {
        // Enabling must fix the very revision that was imported, so the digest is compared and not
        // the name.
        bool pinned = false;
        if (const std::optional<ProjectID> selected = m.selectedID()) {
            const QList<SkillRevision> enabled = m.skillStore().enabledSkills(selected->text());
            pinned = !enabled.isEmpty() && enabled.first().revisionDigest == imported.revisionDigest;
        }
        report("skill-enabled-pinned", pinned);
        std::optional<QString> unpinned;
        try {
            // Disabling returns the digest that had been pinned; it must match the imported one,
            // and no value counts as a failure.
            unpinned = co_await m.disableSkill(imported.name, toolbar, Uuid::create());
            report("skill-disable-reports-pin", unpinned && *unpinned == imported.revisionDigest);
        } catch (...) {
            reportError("skills-setup", std::current_exception());
        }
    }

    // An offline chat message.
    try {
        // Filled as a named object and moved into the call, which keeps the options out of the
        // co_await operand as a temporary.
        ChatSendOptions chat;
        chat.origin = CommandOrigin::Composer;
        chat.commandID = Uuid::create();
        chat.parseSlash = true;
        const QString reply = co_await m.sendChat(QStringLiteral("new objective Smoke chat"), std::move(chat));
        // The words after "new objective" must come back as the objective's title in the reply.
        report("chat-drafts-objective", reply.contains(QStringLiteral("objective drafted: Smoke chat")));
        report("chat-thread-persisted", m.chatMessages().size() >= 2);
    } catch (...) {
        reportError("chat", std::current_exception());
    }

    // Queued saves land before the folder goes, so nothing recreates it.
    m.flushForQuit();
    // The model goes before its folder does, so its destructor still finds its files. The
    // reference m is dangling from here on.
    model.reset();
    QDir(root).removeRecursively();

    // With two failures this prints "SMOKE 2 FAILURES" and the status is 1: the number is in the
    // text, not in the status.
    print(failures == 0 ? QStringLiteral("SMOKE ALL PASS") : QStringLiteral("SMOKE %1 FAILURES").arg(failures));
    co_return failures == 0 ? 0 : 1;
}

} // namespace corvel
