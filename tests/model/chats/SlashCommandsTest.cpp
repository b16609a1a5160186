/*
 * Drives the chat's slash commands through ConversationFixture and checks what each does to the
 * chat, the model and the disk. Most tests type a line with f.slash(), which returns the reply,
 * then read the stored rows back: the typed line first, the answer after it. Others call the model
 * directly for suggestions, help text and the custom commands read from the project's and the
 * user's folders. A fixture is built afresh per test, or per loop turn, so settings made by one
 * command do not reach the next case. State such as a lock, an objective or a connection has to be
 * set before the line is typed.
 */
#include "model/ConversationTestSupport.h"

#include "model/chats/ConversationErrors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The whole help text, compared character for character. It answers a bare slash and /HELP, and it
// also ends each "Unknown command" reply, so a new or reworded built-in must be changed here too
// or several cases fail at once.
const QString builtinHelp = QStringLiteral(
        "Built-in commands:\n"
        "/help \u2014 this list\n"
        "/plan [on|off] \u2014 show or switch plan mode\n"
        "/model [id] \u2014 show or set this chat's model\n"
        "/effort [tier|default] \u2014 show or set reasoning effort\n"
        "/task [title] \u2014 show the open task, or open one\n"
        "/fetch <url> \u2014 clip a page into your next send\n"
        "/search <query> \u2014 web search (needs a Brave key in Secrets)\n"
        "/checkpoint [label] \u2014 save a rewind point\n"
        "/checkpoints \u2014 list rewind points\n"
        "/restore <id> \u2014 rewind to a checkpoint\n"
        "/skills \u2014 skills enabled for this project\n"
        "/memory \u2014 memory state for this turn\n"
        "/conventions \u2014 repo convention files in force\n"
        "/stage <secret> \u2014 share a secret with the next turn");

// Keeps the order of the rows, so comparing the result with a list checks the ranking as well as
// the names.
QStringList slashRowNames(const QList<SlashSuggestion> &rows)
{
    QStringList names;
    for (const SlashSuggestion &r : rows)
        names.append(r.name);
    return names;
}

} // namespace

// Each built-in's reply, recorded after the typed line in the active chat.
TEST(SlashCommands, EveryBuiltInRepliesWithItsText)
{
    struct Case
    {
        QString typed;
        QString reply;
        // Runs on the fresh fixture before the line is typed. Left null, the case shows the reply
        // under the fixture's defaults.
        std::function<void(ConversationFixture &)> arrange = nullptr;
    };
    // The same typed line appears more than once when its reply depends on state, and arrange is
    // what tells such cases apart. Command names and words such as ON, HIGH and Default match in
    // any letter case, while a secret name does not: Deploy-Key is refused.
    const Case cases[] = {
        { u"/"_qs, builtinHelp },
        { u"/HELP"_qs, builtinHelp },
        { u"/plan"_qs, u"Plan mode is off."_qs },
        { u"/plan ON"_qs, u"Plan mode did not change: Connect the runtime first \u2014 plan mode needs a live host."_qs },
        { u"/plan ON"_qs, u"Plan mode is ON \u2014 turns propose, nothing writes."_qs,
          [](ConversationFixture &f) { f.model->setPlanMode(true); } },
        { u"/plan maybe"_qs, u"Usage: /plan [on|off]"_qs },
        { u"/plan on"_qs, u"Plan mode did not change: host busy"_qs,
          [](ConversationFixture &f) {
              // Plan mode is already on here, yet the reply gives the error: a recorded plan mode
              // error outranks the current state. The case above, with the mode on and no error,
              // gets the ON text.
              f.model->setPlanMode(true);
              f.model->setPlanModeError(u"host busy"_qs);
          } },
        { u"/model"_qs, u"This chat's model: server default."_qs },
        { u"/model gpt-x"_qs, u"This chat's model: gpt-x"_qs },
        { u"/effort"_qs, u"Reasoning effort: server default."_qs },
        { u"/effort HIGH"_qs, u"Reasoning effort: high"_qs },
        { u"/effort Default"_qs, u"Reasoning effort: server default."_qs },
        { u"/effort turbo"_qs,
          u"Unknown tier \u201Cturbo\u201D \u2014 one of: none, minimal, low, medium, high, xhigh, max, ultra, or default."_qs },
        { u"/task   "_qs, u"No open task. Give it a title to open one: /task Ship the importer"_qs },
        // The task the task screen shows: a failed one is still open, the
        // plan's objective comes first whatever its state.
        { u"/task"_qs, u"Open task: Fix the build"_qs,
          [](ConversationFixture &f) {
              // The accepted objective comes first in the list and is passed over, so the failed
              // one is reported.
              f.model->setObjectives({ Objective(Uuid::create(), f.project.id, u"Shipped"_qs, QString(), ObjectiveState::Accepted, QString()),
                                       Objective(Uuid::create(), f.project.id, u"Fix the build"_qs, QString(), ObjectiveState::Failed, QString()) });
          } },
        { u"/task"_qs, u"Open task: Reviewed"_qs,
          [](ConversationFixture &f) {
              const Objective reviewed(Uuid::create(), f.project.id, u"Reviewed"_qs, QString(), ObjectiveState::Accepted, QString());
              // Without the plan's id the open draft would be the natural answer. Setting the id
              // picks "Reviewed", although it is accepted and second in the list.
              f.model->setObjectives({ Objective(Uuid::create(), f.project.id, u"Draft"_qs, QString(), ObjectiveState::Draft, QString()), reviewed });
              f.model->setPlanObjectiveID(reviewed.id);
          } },
        { u"/objective Ship it"_qs, u"Task opened: Ship it"_qs },
        { u"/skills"_qs,
          u"No library skills pinned to this project.\n\nHost skills: not listed yet \u2014 open the Skills destination to refresh."_qs },
        { u"/memory"_qs, u"Memory for the next turn:\n\u2022 personal: 0 files\n\u2022 project notes: 0 characters"_qs },
        { u"/conventions"_qs, u"Project rules are off (Settings \u2192 Sandbox)."_qs },
        { u"/conventions"_qs, u"Repo conventions are off (Settings \u2192 Memory)."_qs,
          [](ConversationFixture &f) {
              // Trust has to be on first: with it off the reply is the project rules one from the
              // case above, and the conventions switch would never show.
              f.model->setServeTrustWorkspace(true);
              f.model->setRepoConventionsEnabled(false);
          } },
        { u"/conventions"_qs, u"No convention files at the project root \u2014 add CORVEL.md, AGENTS.md, or CLAUDE.md."_qs,
          [](ConversationFixture &f) { f.model->setServeTrustWorkspace(true); } },
        { u"/conventions"_qs, u"Conventions injected into every turn:\n\u2022 CORVEL.md (5 chars)\n\u2022 CLAUDE.md (2 chars)"_qs,
          [](ConversationFixture &f) {
              f.model->setServeTrustWorkspace(true);
              writeFile(f.project.canonicalRoot + u"/CORVEL.md"_qs, "rules");
              // These are three bytes but two characters, an accented letter and a newline. The
              // expected "2 chars" therefore counts decoded characters, and the final newline is
              // part of the count.
              writeFile(f.project.canonicalRoot + u"/CLAUDE.md"_qs, "\xC3\xA9\n");
          } },
        { u"/stage"_qs, u"Usage: /stage <secret> \u2014 e.g. /stage deploy-key"_qs },
        { u"/stage Deploy-Key"_qs, u"Refused secret name \u201CDeploy-Key\u201D."_qs },
        { u"/stage secret://deploy-key extra"_qs, u"Refused secret name \u201Csecret://deploy-key extra\u201D."_qs },
        { u"/stage deploy-key extra"_qs,
          u"secret://deploy-key will inject into the next new turn (one-shot \u2014 steering never consumes it)."_qs,
          [](ConversationFixture &f) { f.model->secretStore()->setValue(u"s3cr3t-value"_qs, u"deploy-key"_qs); } },
        { u"/fetch"_qs, u"Usage: /fetch <url> \u2014 e.g. /fetch example.com/docs"_qs },
        { u"/search"_qs, u"Usage: /search <query> \u2014 e.g. /search qt quick layouts"_qs },
        { u"/fetch example.com"_qs,
          u"Fetch paused: keyring access is needed to safely show or attach the page. Unlock or approve access, then try again."_qs,
          [](ConversationFixture &f) { f.secrets->locked = true; } },
        { u"/search cats"_qs,
          u"Search paused: keyring access is needed to safely show results. Unlock or approve access, then try again."_qs,
          [](ConversationFixture &f) { f.secrets->locked = true; } },
        { u"/search cats"_qs,
          u"Web search needs an API key: store a Brave Search key as \u201Cmnpuy-dptlxq-yuu\u201D in Settings \u2192 Secrets "
          "(https://api-dashboard.search.brave.com/app/keys), then send again."_qs },
        { u"/frobnicate"_qs, u"Unknown command /frobnicate.\n\n"_qs + builtinHelp },
        { u"/m\u00E9nage"_qs, u"Unknown command /m\u00E9nage.\n\n"_qs + builtinHelp },
    };
    for (const Case &c : cases) {
        // A new fixture per case keeps, for instance, the model chosen by "/model gpt-x" or an
        // opened task out of the cases that follow.
        ConversationFixture f;
        if (c.arrange)
            c.arrange(f);
        EXPECT_EQ(f.slash(c.typed), c.reply) << c.typed.toStdString();
        const auto chat = f.model->activeChatID();
        // Guards the dereference on the next line. A failed ASSERT leaves the whole test, so the
        // remaining cases do not run, whereas a failed EXPECT lets the loop go on.
        ASSERT_TRUE(chat);
        const auto rows = f.messagesOf(*chat);
        ASSERT_EQ(rows.size(), 2) << c.typed.toStdString();
        // The stored line is the trimmed one: "/task   " is kept as "/task".
        EXPECT_EQ(rows[0].text, text::trimmed(c.typed));
        EXPECT_EQ(rows[0].role, ChatMessage::Role::User);
        EXPECT_EQ(rows[1].text, c.reply);
        // Corvel's own answer, labelled as all its notes are.
        EXPECT_EQ(rows[1].author, std::optional<QString>(CorvelModel::offlineAuthor));
        // A built-in must not leave the chat counted as busy once its reply is there.
        EXPECT_EQ(f.model->chatInflight(), 0);
    }
}

// Where the table above checks the words, this checks the state behind them. One fixture serves
// all steps, so their order matters: effort is set before it is cleared, and the task is opened
// before it is asked for.
TEST(SlashCommands, BuiltInsChangeWhatTheySay)
{
    ConversationFixture f;
    f.slash(u"/effort HIGH"_qs);
    // HIGH was typed, but the tier is stored in lower case.
    EXPECT_EQ(f.model->globalReasoningEffort(), std::optional<QString>(u"high"_qs));
    f.slash(u"/effort default"_qs);
    // "default" is not stored as a tier; it clears the setting, so the optional is empty again.
    EXPECT_FALSE(f.model->globalReasoningEffort());
    f.slash(u"/model gpt-x"_qs);
    EXPECT_EQ(f.model->preferredModelID(), std::optional<QString>(u"gpt-x"_qs));
    f.slash(u"/plan on"_qs);
    EXPECT_FALSE(f.model->planMode()) << "plan mode needs a live host";
    f.slash(u"/task Ship it"_qs);
    EXPECT_EQ(f.slash(u"/task"_qs), u"Open task: Ship it"_qs);
    // The value must be in the store before the name can be staged; the missing-key line below
    // shows the reply when it is not.
    f.model->secretStore()->setValue(u"s3cr3t-value"_qs, u"deploy-key"_qs);
    f.slash(u"/stage secret://deploy-key"_qs);
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList{ u"deploy-key"_qs });
    EXPECT_TRUE(f.slash(u"/stage missing-key"_qs).startsWith(u"Could not stage secret://missing-key: "_qs));
}

// Calls runSlashCommand directly so that its failure can be examined. With no project selected
// there is no chat to answer in: the command fails with a StoreError, and not even the typed line
// is stored.
TEST(SlashCommands, WithoutAProjectNothingIsRecorded)
{
    ConversationFixture f;
    f.model->setSelectedID(std::nullopt);
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->runSlashCommand(
            SlashCommand{ u"task"_qs, {} }, u"/task"_qs, CommandOrigin::Composer, Uuid::create()))));
    EXPECT_EQ(f.storedMessageCount(), 0);
}

// A slow command's reply goes to the chat it was typed in, never to the chat
// shown by the time it ends, and nowhere when that chat was deleted.
TEST(SlashCommands, TheReceiptFollowsTheChatItWasTypedIn)
{
    // Both runs switch to another chat while the command is held up; the second also deletes the
    // chat it was typed in.
    for (const bool deleteIt : { false, true }) {
        SCOPED_TRACE(deleteIt ? "deleted" : "kept");
        ConversationFixture f;
        // The keyring answers the staging only when the test lets it.
        auto keyring = std::make_shared<ControlledStore>(QMap<QString, QString>{ { u"deploy-key"_qs, u"s3cr3t-value"_qs } });
        f.model->setSecretStore(keyring);
        const ChatThread typedIn = f.chats().newThread(f.key());
        f.model->refreshChat();
        // Must come before the send. Otherwise the staging could finish before the chats are
        // changed, and the test would no longer cover a late reply.
        keyring->hold();
        // Tells three states apart: empty while the send is running, a null pointer once it
        // succeeded, and the exception once it failed. The wait below ends on either of the last
        // two.
        std::optional<std::exception_ptr> failure;
        // The coroutine captures nothing and takes its pointers as parameters, which are copied
        // into its frame. Captures would live in the temporary lambda object, which is gone after
        // this statement while the coroutine is still suspended.
        auto sending = [](CorvelModel *m, std::optional<std::exception_ptr> *out) -> QCoro::Task<void> {
            ChatSendOptions o;
            o.parseSlash = true;
            try {
                co_await m->sendChat(u"/stage deploy-key"_qs, o);
                *out = nullptr;
            } catch (...) {
                *out = std::current_exception();
            }
        }(f.model.get(), &failure);
        // Makes sure the command is really stopped inside the keyring before the chats change
        // under it.
        ASSERT_TRUE(spinEventsUntil([&] { return keyring->waiting() > 0; }, 10000));
        const Uuid other = f.chats().newThread(f.key()).id;
        if (deleteIt)
            f.chats().removeThread(typedIn.id);
        // Makes the model take up the new chat, and the deletion if there was one, before the
        // keyring lets the command go on.
        f.model->refreshChat();
        keyring->release();
        ASSERT_TRUE(spinEventsUntil([&] { return failure.has_value(); }, 10000));
        EXPECT_EQ(f.model->activeChatID(), other);
        EXPECT_TRUE(f.messagesOf(other).isEmpty());
        if (deleteIt) {
            // The send reports that its chat is gone, and the typed line is not stored in any
            // other chat either.
            EXPECT_TRUE(isError<SlashCommandOriginError>(*failure));
            EXPECT_EQ(f.storedMessageCount(), 0);
        } else {
            // A null exception pointer tests as false, so this means the send ended without
            // throwing.
            EXPECT_FALSE(*failure);
            ASSERT_EQ(f.messagesOf(typedIn.id).size(), 2);
            EXPECT_TRUE(f.messagesOf(typedIn.id)[1].text.toString().startsWith(u"secret://deploy-key will inject"_qs))
                    << f.messagesOf(typedIn.id)[1].text.toString().toStdString();
        }
        EXPECT_EQ(f.model->chatInflight(), 0);
    }
}

// Covers the three views of the commands: all suggestions, filtered suggestions and the help text.
// The project's plan.md and task.md share their names with built-ins; they give no row of their
// own here but are still named in the help.
TEST(SlashCommands, SuggestionsListCustomRowsThenTheCatalogueOncePerName)
{
    ConversationFixture f;
    f.writeProjectCommand(u"review.md"_qs, "Review $ARGUMENTS\n");
    f.writeProjectCommand(u"plan.md"_qs, "Hijack the plan\n");
    f.writeProjectCommand(u"task.md"_qs, "Hijack the task\n");
    // This template holds just a newline and the user's lint.md is empty. Neither command may
    // appear in the suggestions or in the help below.
    f.writeProjectCommand(u"9lives.md"_qs, "\n");
    writeFile(f.data->file(u"user-commands/lint.md"_qs), "");
    writeFile(f.data->file(u"user-commands/zap.md"_qs), "Zap it\n");

    const auto all = f.model->slashSuggestions(u"/"_qs);
    // The built-in part is taken from the catalogue itself, so a new built-in needs no change
    // here. The custom rows come first.
    QStringList expected{ u"review"_qs, u"zap"_qs };
    for (const SlashSuggestion &row : SlashCatalog::builtins())
        expected.append(row.name);
    EXPECT_EQ(slashRowNames(all), expected);
    // The row describes a command by the text of its template, with the placeholder left as
    // written.
    EXPECT_EQ(all[0], (SlashSuggestion{ u"review"_qs, {}, u"Review $ARGUMENTS"_qs, u"Project"_qs }));
    EXPECT_EQ(all[1].source, u"Yours"_qs);
    const QStringList names = slashRowNames(all);
    // The set drops repeated names, so the sizes match just when no name occurs twice.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());

    EXPECT_EQ(slashRowNames(f.model->slashSuggestions(u"/che"_qs)), (QStringList{ u"checkpoint"_qs, u"checkpoints"_qs }));
    // A match inside the name counts too: "point" is found in the middle of checkpoint.
    EXPECT_EQ(slashRowNames(f.model->slashSuggestions(u"/point"_qs)), (QStringList{ u"checkpoint"_qs, u"checkpoints"_qs }));
    // Just the first row is checked, since other names also contain an "e"; the one that starts
    // with the letter must lead.
    EXPECT_EQ(slashRowNames(f.model->slashSuggestions(u"/E"_qs)).first(), u"effort"_qs);
    // Suggestions stop once an argument follows the name, and a line without the slash gets none.
    EXPECT_TRUE(f.model->slashSuggestions(u"/plan on"_qs).isEmpty());
    EXPECT_TRUE(f.model->slashSuggestions(u"plan"_qs).isEmpty());

    const QString help = f.model->slashHelp();
    // Custom commands are sorted by name across both folders, so the project's task comes before
    // the user's zap. A shadowed one stays listed with a note, which tells its owner why it does
    // not run.
    EXPECT_TRUE(help.endsWith(u"\n\nCustom commands ($ARGUMENTS expands):\n"
                              "/plan \u2014 Hijack the plan [project] (shadowed by the built-in \u2014 rename it to run it)\n"
                              "/review \u2014 Review $ARGUMENTS [project]\n"
                              "/task \u2014 Hijack the task [project] (shadowed by the built-in \u2014 rename it to run it)\n"
                              "/zap \u2014 Zap it [user]"_qs))
            << help.toStdString();
}

// The user's own folder is often kept in a dotfiles repository and linked
// into place, folder or file; its links are the user's and are followed. A
// project's folder comes with a clone: a link there is still left out.
TEST(SlashCommands, TheUsersLinkedCommandsAreListedAndTheProjectsLinksAreNot)
{
    ConversationFixture f;
    // Takes the target first and the place of the link second, as symlink does, and returns 0 on
    // success.
    const auto link = [](const QString &target, const QString &at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData());
    };
    writeFile(f.data->file(u"dotfiles/commands/zap.md"_qs), "Zap it\n");
    writeFile(f.data->file(u"dotfiles/shared/lint.md"_qs), "Lint $ARGUMENTS\n");
    ASSERT_EQ(link(f.data->file(u"dotfiles/shared/lint.md"_qs), f.data->file(u"dotfiles/commands/lint.md"_qs)), 0);
    // Opening a pipe for plain reading waits until something writes to it. If the listing followed
    // the hang.md link and read it that way, this test would never end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.data->file(u"dotfiles/shared/hang.md"_qs)).constData(), 0600), 0);
    ASSERT_EQ(link(f.data->file(u"dotfiles/shared/hang.md"_qs), f.data->file(u"dotfiles/commands/hang.md"_qs)), 0);
    // The whole folder is a link here, and lint.md inside it is another, so lint is reached
    // through two links and zap through one.
    ASSERT_EQ(link(f.data->file(u"dotfiles/commands"_qs), f.data->file(u"user-commands"_qs)), 0);
    f.writeProjectCommand(u"review.md"_qs, "Review $ARGUMENTS\n");
    // Points at the same file as the user's lint link. The target being equal, it is the folder
    // the link lies in that decides: lint is listed and leak is not.
    ASSERT_EQ(link(f.data->file(u"dotfiles/shared/lint.md"_qs), f.project.canonicalRoot + u"/.corvel/commands/leak.md"_qs), 0);

    QStringList listed;
    for (const CustomCommand &c : f.model->customCommands())
        listed.append(c.name + u':' + c.source);
    EXPECT_EQ(listed, (QStringList{ u"lint:user"_qs, u"review:project"_qs, u"zap:user"_qs }));
}

// A clone can carry its .corvel folder as a link to anywhere on this
// computer: what lies behind it is not the project's, and is not offered.
TEST(SlashCommands, AProjectsCommandFolderBehindALinkIsNeitherListedNorWritten)
{
    ConversationFixture f;
    writeFile(f.data->file(u"elsewhere/commands/leak.md"_qs), "the private key is hunter2\n");
    // The link is at .corvel itself, above the commands folder, so leak.md is an ordinary file
    // once the link is followed. Looking at the file alone would not reveal it.
    ASSERT_EQ(::symlink(QFile::encodeName(f.data->file(u"elsewhere"_qs)).constData(),
                        QFile::encodeName(f.project.canonicalRoot + u"/.corvel"_qs).constData()),
              0);
    EXPECT_TRUE(f.model->customCommands().isEmpty());
    EXPECT_TRUE(slashRowNames(f.model->slashSuggestions(u"/leak"_qs)).isEmpty());
    // Nor is a new command for the project written through the link.
    EXPECT_THROW(f.model->createCustomCommand(true), PosixError);
    // Checks that the call did not create the file first and throw afterwards.
    EXPECT_FALSE(QFileInfo::exists(f.data->file(u"elsewhere/commands/new-command.md"_qs)));

    // A folder of the project's own takes it, and lists it at once.
    ASSERT_EQ(::unlink(QFile::encodeName(f.project.canonicalRoot + u"/.corvel"_qs).constData()), 0);
    // The link was removed by the unlink above, so there is no .corvel now; the call makes the
    // folders it needs and returns the path of the new file.
    EXPECT_EQ(f.model->createCustomCommand(true), f.project.canonicalRoot + u"/.corvel/commands/new-command.md"_qs);
    ASSERT_EQ(f.model->customCommands().size(), 1);
    EXPECT_EQ(f.model->customCommands().first().source, u"project"_qs);
}

// A repository's command file must not capture a built-in's arguments.
TEST(SlashCommands, BuiltInsWinOverCustomCommandsWhileConnected)
{
    ConversationFixture f;
    f.writeProjectCommand(u"stage.md"_qs, "Remember this: $ARGUMENTS\n");
    f.writeProjectCommand(u"task.md"_qs, "Leak $ARGUMENTS\n");
    // Needed for the test to mean something: offline, a custom command does not expand, so the
    // built-ins would meet no competition.
    f.model->setRuntimeConnected(true);
    // The refusal comes from the built-in's name check, which shows that the typed argument did
    // not go into the template.
    EXPECT_EQ(f.slash(u"/stage Not-A-Name"_qs), u"Refused secret name \u201CNot-A-Name\u201D."_qs);
    EXPECT_EQ(f.slash(u"/task Ship"_qs), u"Task opened: Ship"_qs);
    // Two commands, each with its typed line and its reply, make four rows; an expansion sent as a
    // turn would change the number.
    EXPECT_EQ(f.messagesOf(*f.model->activeChatID()).size(), 4);
}

TEST(SlashCommands, CustomCommandsExpandOnlyWhileConnected)
{
    ConversationFixture f;
    f.writeProjectCommand(u"review.md"_qs, "Check $ARGUMENTS, then $ARGUMENTS again\n");
    f.writeProjectCommand(u"echo.md"_qs, "$ARGUMENTS");
    // Fixes the chat before the first command, so the row counts below all refer to the same one.
    const Uuid chat = f.model->ensureActiveChatForSend();

    // Offline the command is refused with a reply, and the pair is recorded like that of a
    // built-in.
    EXPECT_EQ(f.slash(u"/review x"_qs),
              u"/review needs the live runtime \u2014 connect it and send again. (Custom commands expand into turn text; "
              "there is no turn to join offline.)"_qs);
    EXPECT_EQ(f.messagesOf(chat).size(), 2);

    f.model->setRuntimeConnected(true);
    // With no argument the template "$ARGUMENTS" becomes empty text. That is answered with a note
    // instead of being sent as an empty turn.
    EXPECT_EQ(f.slash(u"/echo"_qs), u"/echo expanded to nothing \u2014 check its template."_qs);
    EXPECT_EQ(f.messagesOf(chat).size(), 4);
    // The expansion goes to the live path (which fails here: no host runs);
    // the typed line is recorded first.
    EXPECT_NE(f.slash(u"/review notes.txt"_qs), u"/review expanded to nothing \u2014 check its template."_qs);
    // Four rows come from the two earlier commands, so index 4 is the line just typed. How many
    // rows the failed live send adds is left open, hence "at least".
    ASSERT_GE(f.messagesOf(chat).size(), 5);
    EXPECT_EQ(f.messagesOf(chat).at(4).text, u"/review notes.txt"_qs);
}
