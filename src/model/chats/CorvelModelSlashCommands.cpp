// Slash commands: the catalogue's suggestions, the executor with its receipts,
// the built-in handlers and custom command folders.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/records/Plural.h"
#include "core/secrets/SecretReference.h"
#include "core/skills/SkillStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Text.h"
#include "model/CorvelModelGate.h"
#include "model/VudavUserMessage.h"
#include "model/chats/ConversationErrors.h"
#include "model/live/LiveTurnError.h"

#include <QtCore/QDir>
#include <QtCore/QMap>

#include <algorithm>

namespace corvel {

namespace {

// Used twice over: noteChatChanged stores this text as a reply in the chat where the command was
// typed, and returns the same text to the caller.
const QString slashChatChangedNote = QStringLiteral(
        "Custom command expansion was not sent because the chat changed. Return to this chat and retry.");

// True for a space, tab, line break or other Unicode space anywhere in the text; empty text gives
// false.
bool slashHasWhitespace(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// A secret name: 1 to 64 lower-case ASCII letters, digits and "-".
bool isStageableSecretName(const QString &name)
{
    // Secrets share the name rule of custom commands, so loosening that rule for commands also
    // widens what /stage accepts.
    return SlashCommand::isValidCustomName(name);
}

} // namespace

// Task and its alias are built-ins too: a repository's command file must never
// take over a built-in, so every name here wins over a custom command.
const QStringList CorvelModel::builtinSlashNames = {
    QStringLiteral("help"),       QStringLiteral("plan"),        QStringLiteral("stage"),   QStringLiteral("skills"),
    QStringLiteral("model"),      QStringLiteral("effort"),      QStringLiteral("memory"),  QStringLiteral("conventions"),
    QStringLiteral("fetch"),      QStringLiteral("search"),      QStringLiteral("checkpoint"), QStringLiteral("restore"),
    QStringLiteral("checkpoints"), QStringLiteral("task"),       QStringLiteral("objective"),
};

// --- Suggestions -------------------------------------------------------------------

QList<SlashSuggestion> CorvelModel::slashSuggestions(const QString &text) const
{
    // Suggestions are for a name still being typed. "/pl" gets a list, while "/plan on" has a
    // space, so its name is finished and the list is empty.
    if (!text.startsWith(QLatin1Char('/')) || slashHasWhitespace(text))
        return {};
    // Only the typed part is lower-cased; row names are compared as they stand. "/PL" therefore
    // searches for "pl".
    const QString query = text::lower(text.mid(1));
    QList<SlashSuggestion> candidates;
    for (const CustomCommand &command : customCommands()) {
        // The executor tests built-in names first, so this command could not run under its name
        // and is not offered. slashHelp still lists it, marked as shadowed.
        if (builtinSlashNames.contains(command.name))
            continue;
        // The arguments column stays empty for a custom command, and a source other than "project"
        // is labelled as the person's own.
        candidates.append(SlashSuggestion{ command.name, QString(),
                                           command.description.isEmpty() ? QStringLiteral("custom command")
                                                                          : command.description,
                                           command.source == QLatin1String("project") ? QStringLiteral("Project")
                                                                                       : QStringLiteral("Yours") });
    }
    // Custom commands come before the built-ins. The filter below keeps this order within each of
    // its two groups.
    candidates.append(SlashCatalog::builtins());
    if (query.isEmpty())
        return candidates;
    // Names that start with the query rank above names that merely contain it. For "tag", a row
    // named "tag-build" comes before one named "stage", wherever they stood among the candidates.
    QList<SlashSuggestion> prefixed, contained;
    for (const SlashSuggestion &row : candidates) {
        if (row.name.startsWith(query))
            prefixed.append(row);
        else if (row.name.contains(query))
            contained.append(row);
    }
    return prefixed + contained;
}

// --- Executor ----------------------------------------------------------------------

QCoro::Task<QString> CorvelModel::runSlashCommand(SlashCommand command, QString typed, CommandOrigin origin, Uuid commandID)
{
    // The chat and project are fixed here, before the first wait. The person may open another chat
    // while a handler runs, and the receipt must still go to this one. sendChat hands slash
    // commands over before it picks a chat itself, so the choice has to be made here.
    const Uuid target = ensureActiveChatForSend();
    const auto project = selectedID();
    ConversationStore &chats = *m_stores.conversationStore;

    // These references stay valid across every co_await because command is taken by value and
    // lives in the coroutine's frame.
    const QString &name = command.name;
    const QString &arguments = command.arguments;

    // A rewind writes its own note into this chat as it happens: the line
    // that asked for it goes in first, so the chat reads in the order of events.
    bool typedRecorded = false;
    if (name == QLatin1String("restore") && chats.thread(target)) {
        chats.appendToThread(target, ChatMessage::Role::User, typed);
        refreshChat();
        // The receipt lambda copies this flag when it is created, so it must be set above the
        // lambda. Set later, the typed line would be stored a second time.
        typedRecorded = true;
    }

    // Records the typed line and the reply in the chat the command was typed
    // in, whichever chat is shown by now; nothing when that chat is gone.
    const auto receipt = [this, &chats, target, typed, typedRecorded](const QString &reply) -> QString {
        // Looked up when the reply is ready, since the chat can disappear during a handler's wait.
        // The command has already run by then, so the throw reports a missing chat and undoes
        // nothing.
        if (!chats.thread(target))
            throw SlashCommandOriginError();
        if (!typedRecorded)
            chats.appendToThread(target, ChatMessage::Role::User, typed);
        chats.appendToThread(target, ChatMessage::Role::Assistant, reply, offlineAuthor);
        refreshChat();
        return reply;
    };

    QString reply;
    // A command without a name is answered with the help text too. Built-ins are matched before
    // the custom commands in the last branch, which is what makes a built-in win over a command
    // file of the same name.
    if (name.isEmpty() || name == QLatin1String("help")) {
        reply = slashHelp();
    } else if (name == QLatin1String("plan")) {
        auto running = runPlanBuiltin(arguments);
        reply = co_await running;
    } else if (name == QLatin1String("stage")) {
        auto running = runStageBuiltin(arguments, origin);
        reply = co_await running;
    } else if (name == QLatin1String("skills")) {
        reply = runSkillsBuiltin();
    } else if (name == QLatin1String("model")) {
        reply = runModelBuiltin(arguments);
    } else if (name == QLatin1String("effort")) {
        auto running = runEffortBuiltin(arguments);
        reply = co_await running;
    } else if (name == QLatin1String("memory")) {
        reply = runMemoryBuiltin();
    } else if (name == QLatin1String("conventions")) {
        auto running = runConventionsBuiltin();
        reply = co_await running;
    } else if (name == QLatin1String("fetch")) {
        auto running = runFetchBuiltin(arguments, target);
        reply = co_await running;
    } else if (name == QLatin1String("search")) {
        auto running = runSearchBuiltin(arguments);
        reply = co_await running;
    } else if (name == QLatin1String("checkpoint")) {
        auto running = runCheckpointBuiltin(arguments);
        reply = co_await running;
    } else if (name == QLatin1String("restore")) {
        auto running = runRestoreBuiltin(arguments);
        reply = co_await running;
    } else if (name == QLatin1String("checkpoints")) {
        auto listing = listedCheckpoints();
        reply = checkpointListing(co_await listing);
    } else if (name == QLatin1String("task") || name == QLatin1String("objective")) {
        auto running = runTaskBuiltin(arguments, origin, commandID);
        reply = co_await running;
    } else {
        // The match is copied because the list returned by customCommands() lives only as long as
        // the loop. That list holds each name once, so there is at most one match.
        std::optional<CustomCommand> custom;
        for (const CustomCommand &c : customCommands())
            if (c.name == name)
                custom = c;
        if (!custom) {
            // An unknown name is an ordinary reply, not an error: the typed line and this text are
            // both stored by the receipt at the end.
            reply = QStringLiteral("Unknown command /") + name + QStringLiteral(".\n\n") + slashHelp();
        } else if (!runtimeConnected()) {
            // Without this branch the expansion would go to sendChat, which with no host may begin
            // a connect or hand the text to the offline interpreter.
            reply = QLatin1Char('/') + name
                + QStringLiteral(" needs the live runtime \u2014 connect it and send again. (Custom commands expand "
                                 "into turn text; there is no turn to join offline.)");
        } else {
            // The template is copied first because replace() changes the string it is called on.
            // Every $ARGUMENTS is filled in: "Review $ARGUMENTS now" with "src" becomes "Review
            // src now". A template without the marker ignores the arguments, and one made of the
            // marker alone expands to nothing when none are typed.
            const QString expansion =
                    text::trimmed(QString(custom->templateText).replace(QStringLiteral("$ARGUMENTS"), arguments));
            // Tested before the typed line is stored, so the receipt can still record both rows.
            if (expansion.isEmpty())
                co_return receipt(QLatin1Char('/') + name + QStringLiteral(" expanded to nothing \u2014 check its template."));
            // The typed line is stored directly from here on while typedRecorded stays false, so
            // nothing below in this branch may use receipt: it would store the line again.
            chats.appendToThread(target, ChatMessage::Role::User, typed);
            refreshChat();
            if (!chats.thread(target))
                throw SlashCommandOriginError();
            const auto noteChatChanged = [this, &chats, target]() -> QString {
                chats.appendToThread(target, ChatMessage::Role::Assistant, slashChatChangedNote, offlineAuthor);
                refreshChat();
                return slashChatChangedNote;
            };
            // sendChat writes to whichever chat is active. If the selection has moved, the
            // expansion must not be sent at all, and the original chat is told so.
            if (selectedID() != project || activeChatID() != target)
                co_return noteChatChanged();
            // The origin and command id of the typed command travel with the expansion.
            // expectedThreadID makes sendChat refuse if the active chat is no longer the target,
            // which covers a switch made while it waits for a host.
            ChatSendOptions options;
            options.origin = origin;
            options.commandID = commandID;
            options.expectedThreadID = target;
            // The exception is kept rather than answered at once, because what to do with it
            // depends on where the person is after the wait.
            std::exception_ptr failure;
            QString sent;
            try {
                auto sending = sendChat(expansion, std::move(options));
                sent = co_await sending;
            } catch (...) {
                failure = std::current_exception();
            }
            // No receipt here: the typed line is already in the chat, and sendChat takes care of
            // the rows of its own exchange.
            if (!failure)
                co_return sent;
            // The error goes to the caller when the person is still in the original chat, or when
            // that chat is gone and cannot hold a note. Otherwise it becomes a note: if someone
            // types in chat A and moves to B during a connect, sendChat throws, A receives the
            // note and the caller gets its text as a normal result. This holds for whatever kind
            // of failure it was.
            if ((selectedID() == project && activeChatID() == target) || !chats.thread(target))
                std::rethrow_exception(failure);
            co_return noteChatChanged();
        }
    }
    // The common end of every built-in, of an unknown name and of a custom command without a host,
    // so handlers return text and do not write to the chat for their reply.
    co_return receipt(reply);
}

// --- Built-ins ---------------------------------------------------------------------

QString CorvelModel::slashHelp() const
{
    QStringList lines{ QStringLiteral("Built-in commands:") };
    // The help and the suggestions both read SlashCatalog, while the executor compares names
    // itself. A new built-in needs a catalogue entry, a name in builtinSlashNames and a branch in
    // runSlashCommand, or the three disagree.
    for (const SlashSuggestion &row : SlashCatalog::builtins())
        lines.append(QLatin1Char('/') + row.name + (row.arguments.isEmpty() ? QString() : QLatin1Char(' ') + row.arguments)
                     + QStringLiteral(" \u2014 ") + row.summary);
    const QList<CustomCommand> customs = customCommands();
    if (!customs.isEmpty()) {
        lines.append(QString());
        lines.append(QStringLiteral("Custom commands ($ARGUMENTS expands):"));
        // Shadowed commands are listed here though the suggestions drop them, so that their owner
        // learns why they do not run.
        for (const CustomCommand &c : customs)
            lines.append(QLatin1Char('/') + c.name
                         + (c.description.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + c.description)
                         + QStringLiteral(" [") + c.source + QLatin1Char(']')
                         + (builtinSlashNames.contains(c.name)
                                    ? QStringLiteral(" (shadowed by the built-in \u2014 rename it to run it)")
                                    : QString()));
    }
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> CorvelModel::runPlanBuiltin(QString arguments)
{
    // Reads the mode at the moment it is called. After a switch it therefore reports the mode in
    // force, not the one that was asked for.
    const auto stateLine = [this] {
        return planMode() ? QStringLiteral("Plan mode is ON \u2014 turns propose, nothing writes.")
                          : QStringLiteral("Plan mode is off.");
    };
    const QString word = text::lower(arguments);
    if (word.isEmpty())
        co_return stateLine();
    if (word != QLatin1String("on") && word != QLatin1String("off"))
        co_return QStringLiteral("Usage: /plan [on|off]");
    const bool on = word == QLatin1String("on");
    auto switching = switchPlanMode(on);
    co_await std::move(switching);
    // The switch reports failure through planModeError(), not through a return value, so it is
    // read only after the wait has ended.
    if (const auto error = planModeError())
        co_return QStringLiteral("Plan mode did not change: ") + *error;
    co_return stateLine();
}

// Without arguments this only reads: a missing id and an empty one both show as the server
// default. Otherwise the text is stored as typed, without a change of case, and a std::exception
// from the setter becomes the reply.
QString CorvelModel::runModelBuiltin(QString arguments)
{
    if (arguments.isEmpty()) {
        const auto id = preferredModelID();
        return QStringLiteral("This chat's model: ") + (id && !id->isEmpty() ? *id : QStringLiteral("server default."));
    }
    try {
        setPreferredModelID(arguments);
    } catch (const std::exception &error) {
        return QStringLiteral("Could not set model: ") + VudavUserMessage::describe(error);
    }
    return QStringLiteral("This chat's model: ") + arguments;
}

// The setting is the global one, unlike /model, whose replies speak of this chat. Each change is
// stored first and then applied to a live session, and the reply waits for that.
QCoro::Task<QString> CorvelModel::runEffortBuiltin(QString arguments)
{
    if (arguments.isEmpty()) {
        const auto effort = globalReasoningEffort();
        co_return QStringLiteral("Reasoning effort: ")
                + (effort && !effort->isEmpty() ? *effort : QStringLiteral("server default."));
    }
    const QString word = text::lower(arguments);
    // Built from the enumeration, so a new tier is accepted and named in the error text without a
    // change here.
    QStringList tiers;
    for (SessionReasoningEffort e : SessionReasoningEfforts::allCases())
        tiers.append(SessionReasoningEfforts::rawValue(e));
    // "default" is no tier: it clears the stored value instead of storing the word, so it has to
    // be handled before the lookup.
    if (word == QLatin1String("default")) {
        setGlobalReasoningEffort(std::nullopt);
        auto applying = applySessionPrefsIfLive();
        co_await applying;
        co_return QStringLiteral("Reasoning effort: server default.");
    }
    // The lower-cased word is what gets compared and stored, so a tier typed in capitals works.
    if (tiers.contains(word)) {
        setGlobalReasoningEffort(word);
        auto applying = applySessionPrefsIfLive();
        co_await applying;
        co_return QStringLiteral("Reasoning effort: ") + word;
    }
    co_return QStringLiteral("Unknown tier \u201C") + arguments + QStringLiteral("\u201D \u2014 one of: ")
            + tiers.join(QStringLiteral(", ")) + QStringLiteral(", or default.");
}

// Gives nothing when no project is selected. The preferred id is handed on to activeObjective,
// which picks among all objectives for this project.
std::optional<Objective> CorvelModel::openTaskObjective(const std::optional<Uuid> &preferredID) const
{
    const auto project = selectedID();
    if (!project)
        return std::nullopt;
    return activeObjective(objectives(), *project, preferredID, std::nullopt);
}

QCoro::Task<QString> CorvelModel::runTaskBuiltin(QString arguments, CommandOrigin origin, Uuid commandID)
{
    if (!selectedID())
        co_return QStringLiteral("Open a project first \u2014 a task belongs to one.");
    const QString title = text::trimmed(arguments);
    // A bare /task, or one followed by spaces only, asks which task is open and creates nothing.
    if (title.isEmpty()) {
        if (const auto open = openTaskObjective(planObjectiveID()))
            co_return QStringLiteral("Open task: ") + open->title;
        co_return QStringLiteral("No open task. Give it a title to open one: /task Ship the importer");
    }
    // A failure becomes the text of the reply, so runSlashCommand still records the typed line
    // together with the reason.
    std::exception_ptr failure;
    try {
        const auto project = selectedID();
        if (!project)
            throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
        // The title fills both text arguments, and the command id that came with the message is
        // passed through.
        auto drafting = draftObjective(title, title, *project, origin, commandID);
        co_await drafting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return QStringLiteral("Task refused: ") + VudavUserMessage::describe(failure);
    co_return QStringLiteral("Task opened: ") + title;
}

QString CorvelModel::runSkillsBuiltin() const
{
    QList<SkillRevision> library;
    // With no project the library stays empty, so the reply is the same as for a project without
    // pins.
    if (const auto project = selectedID())
        library = skillStore().enabledSkills(project->text());
    QStringList lines;
    if (library.isEmpty()) {
        lines.append(QStringLiteral("No library skills pinned to this project."));
    } else {
        lines.append(QStringLiteral("Library skills pinned to this project (pins alone don't reach the model \u2014 "
                                    "host activation on does):"));
        for (const SkillRevision &s : library)
            lines.append(QStringLiteral("\u2022 ") + s.name + QStringLiteral(" \u2014 ") + s.description);
    }
    lines.append(QString());
    // Leaves before the counts: "0 on, 0 off" would read as a host without skills when its list
    // has simply not been fetched for this selection.
    if (!hostSkillsListedForSelection()) {
        lines.append(QStringLiteral("Host skills: not listed yet \u2014 open the Skills destination to refresh."));
        return lines.join(QLatin1Char('\n'));
    }
    const HostSkillList host = hostSkills();
    HostSkillList on;
    for (const HostSkill &s : host)
        if (s.activation == QLatin1String("on"))
            on.append(s);
    // Any activation other than "on" counts as off. With 14 host skills of which 12 are on, this
    // says 12 on and 2 off, the loop names the first ten, and the last line adds "and 2 more".
    lines.append(QStringLiteral("Host (Dora VEZ): %1 on, %2 off.").arg(on.size()).arg(host.size() - on.size()));
    for (qsizetype i = 0; i < on.size() && i < 10; ++i)
        lines.append(QStringLiteral("\u2022 ") + on[i].name + QStringLiteral(" [") + on[i].scope + QLatin1Char(']'));
    if (on.size() > 10)
        lines.append(QStringLiteral("\u2026and %1 more (see Skills).").arg(on.size() - 10));
    return lines.join(QLatin1Char('\n'));
}

QString CorvelModel::runMemoryBuiltin()
{
    QStringList lines{ QStringLiteral("Memory for the next turn:") };
    lines.append(memoryPersonalEnabled()
                         ? QStringLiteral("\u2022 personal: ") + Plural::count(listPersonalMemory().size(), QStringLiteral("file"))
                         : QStringLiteral("\u2022 personal: off"));
    // The project line is left out altogether when no project is selected; "off" is shown only for
    // a selected project whose notes are switched off. The size counts graphemes, so an emoji
    // built from several code units is one character.
    if (const auto project = selectedID())
        lines.append(memoryProjectEnabled()
                             ? QStringLiteral("\u2022 project notes: ")
                                     + Plural::count(text::graphemeCount(projectMemoryNotes(project->text())),
                                                     QStringLiteral("character"))
                             : QStringLiteral("\u2022 project notes: off"));
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> CorvelModel::runConventionsBuiltin()
{
    // Both switches are tested before anything is read. When both are off, only the workspace one
    // is named.
    if (!serveTrustWorkspace())
        co_return QStringLiteral("Project rules are off (Settings \u2192 Sandbox).");
    if (!repoConventionsEnabled())
        co_return QStringLiteral("Repo conventions are off (Settings \u2192 Memory).");
    auto reading = activeConventions();
    const auto files = co_await reading;
    if (files.isEmpty())
        co_return QStringLiteral("No convention files at the project root \u2014 add CORVEL.md, AGENTS.md, or CLAUDE.md.");
    QStringList lines;
    for (const auto &[name, chars] : files)
        lines.append(QStringLiteral("\u2022 %1 (%2 chars)").arg(name).arg(chars));
    co_return QStringLiteral("Conventions injected into every turn:\n") + lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> CorvelModel::runStageBuiltin(QString arguments, CommandOrigin origin)
{
    if (arguments.isEmpty())
        co_return QStringLiteral("Usage: /stage <secret> \u2014 e.g. /stage deploy-key");
    const QString scheme = QStringLiteral("secret://");
    const QString name = arguments.startsWith(scheme) ? arguments.mid(scheme.size())
                                                      : arguments.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    // Checked before staging, so a malformed name never reaches stageSecretForTurn.
    if (!isStageableSecretName(name))
        co_return QStringLiteral("Refused secret name \u201C") + arguments + QStringLiteral("\u201D.");
    std::exception_ptr failure;
    try {
        // This handler is not given the command's own id, so each call creates a fresh one.
        auto staging = stageSecretForTurn(name, origin, Uuid::create());
        co_await std::move(staging);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return scheme + name + QStringLiteral(" will inject into the next new turn (one-shot \u2014 steering never consumes it).");
    // The secret-specific wording has the first say; only when it has none for this failure does
    // the general description below answer.
    if (const auto sentence = secretAdmissionMessage(failure, QStringLiteral("stage ") + scheme + name))
        co_return *sentence;
    co_return QStringLiteral("Could not stage ") + scheme + name + QStringLiteral(": ") + VudavUserMessage::describe(failure);
}

// --- Custom command folders ----------------------------------------------------------

QString CorvelModel::customCommandsUserRoot(const QProcessEnvironment &environment, const QString &homeDirectory)
{
    // The environment and home directory are passed in rather than read here, so the result can be
    // worked out for any pair of them.
    return CustomCommands::userRoot(environment.value(QStringLiteral("XDG_CONFIG_HOME")), homeDirectory);
}

std::optional<QString> CorvelModel::customCommandsProjectRoot() const
{
    // Only builds the path; the folder need not exist.
    if (const auto project = selected())
        return QDir(project->canonicalRoot).filePath(QStringLiteral(".corvel/commands"));
    return std::nullopt;
}

QList<CustomCommand> CorvelModel::customCommands() const
{
    // Keyed by name, and insert() replaces an earlier entry. The user's folder is loaded first, so
    // when both folders define "review", the project's version is the one that remains.
    QMap<QString, CustomCommand> byName;
    // An override replaces the user's folder entirely; the environment's folder is then not read.
    const QString userFolder = customCommandsUserRootOverrideBox().value_or(
            customCommandsUserRoot(QProcessEnvironment::systemEnvironment(), QDir::homePath()));
    // The user's own folder is often linked in from a dotfiles repository,
    // folder or files; a project's comes with a clone and keeps its links
    // out, its .corvel folder's included.
    for (const CustomCommand &c : CustomCommands::load(userFolder, QStringLiteral("user"), true))
        byName.insert(c.name, c);
    if (const auto project = selected())
        for (const CustomCommand &c : CustomCommands::loadBelow(
                     project->canonicalRoot, { QStringLiteral(".corvel"), QStringLiteral("commands") }, QStringLiteral("project")))
            byName.insert(c.name, c);
    // QMap orders keys by their UTF-16 units: "-" before digits before letters.
    return byName.values();
}

// Asking for a project command with no project selected creates it in the user's folder instead.
QString CorvelModel::createCustomCommand(bool forProject)
{
    // Made where the listing reads, so the new command shows at once.
    if (const auto project = selected(); forProject && project)
        return CustomCommands::createStarterBelow(project->canonicalRoot,
                                                  { QStringLiteral(".corvel"), QStringLiteral("commands") });
    // Must name the same folder as userFolder in customCommands(), override included, or the new
    // command would not be listed.
    return CustomCommands::createStarter(customCommandsUserRootOverrideBox().value_or(
            customCommandsUserRoot(QProcessEnvironment::systemEnvironment(), QDir::homePath())));
}

} // namespace corvel
