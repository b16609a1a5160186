/*
 * Holds the in-app guide as fixed text and searches it. The overload without arguments builds the
 * list once and hands out a reference to it; the one with a query filters that same list and
 * returns a list of its own. Both sides of a comparison go through the same lower-casing and nfc()
 * steps, so a change to one must be made to the other.
 */
#include "ui/shell/HelpContent.h"

#include "core/command/ShortcutText.h"
#include "core/util/Text.h"

namespace corvel::HelpContent {

// The list is a function-local static: it is built on the first call, the language makes that safe
// even when threads race to it, and later calls return the same object. The reference stays good
// until the program's statics are destroyed, so callers need no copy.
const QList<HelpTopic> &topics()
{
    // Each entry fills HelpTopic in member order: id, title, summary, paragraphs. The first three
    // are all QString, so swapping members in the struct would still compile and put text in the
    // wrong place. Pieces of a literal on neighbouring lines are joined with nothing between them,
    // so a piece that ends at a word needs its trailing space. A comma parts two paragraphs;
    // without it, two plain literals would silently become one. The paragraph with
    // displayShortcut() is put together at run time, once, when the list is built.
    static const QList<HelpTopic> all{
        { u"what-is-corvel"_qs, u"What Corvel is"_qs,
          u"A desktop app for working with Muse Code: it does the work, you stay in charge of what lands."_qs,
          { u"Corvel runs Muse Code in your project folders: reading files, running commands, handing parts of the work "
            "to helper agents, and asking for approval where your permission level requires it."_qs,
            u"Muse does the model work. Corvel never handles your Muse credentials: sign-in lives in the CLI, and Corvel "
            "only reads whether you are signed in."_qs,
            u"Chatting and running routines need Muse Code connected. You can still organize projects and tasks, use "
            "checkpoints, save routines, and manage local skills without it."_qs } },
        { u"getting-started"_qs, u"Getting started"_qs, u"Open a project, connect Muse Code, send the first task."_qs,
          { u"Project \u2192 Open Project\u2026 adds a folder. Corvel works in that folder and its git repository."_qs,
            u"Connect Muse Code from the composer's Set up\u2026 button, Settings \u2192 Account, or onboarding. It checks "
            "three things: the CLI is installed, you are signed in, and a host actually connects."_qs,
            u"Type a task and press "_qs + displayShortcut({ u"return"_qs, Shortcut::command })
                    + u". An empty chat offers starter tasks; they fill the composer and wait for you to send."_qs } },
        { u"approvals"_qs, u"Approvals"_qs, u"You choose how much Muse can do without asking."_qs,
          { u"The Permissions control in the composer sets the level for a chat or a project. Muse's default lets it edit "
            "project files and run routine commands; its sandbox also permits temporary scratch files. Review actions "
            "and diffs. Ask first makes Muse check with you before actions your rules don't already allow."_qs,
            u"When Muse asks, the full command is shown, with newlines and hidden characters made visible, and Allow "
            "stays locked until you have seen all of it."_qs,
            u"Allow on the Home card grants that one request only. Broader scopes \u2014 this chat, or stop asking here "
            "\u2014 are offered where the runtime offers them, and are always labelled with what they cover."_qs,
            u"Deny is always available, and a denial is recorded in the chat like any other outcome."_qs } },
        { u"tasks"_qs, u"Tasks"_qs, u"A goal you are working toward, with the work collected under it."_qs,
          { u"A task is a heading for a piece of work. The plan, the changes, the checks and the checkpoints for that "
            "work hang off it, which is what the inspector's Task card shows."_qs,
            u"Chatting does not open one \u2014 you say when work is worth tracking. Open a task with /task <title> in "
            "the chat; /task on its own reports the open one."_qs,
            u"A project can have several tasks over time; the inspector shows the one that is open."_qs } },
        { u"review"_qs, u"Review and approve"_qs,
          u"Approve exactly what you reviewed. If the files change afterwards, the approval no longer counts."_qs,
          { u"Changes shows every file that differs from the last commit. Corvel refreshes it after each turn; Recapture "
            "refreshes it by hand. Review shows each file's diff, unified or side by side."_qs,
            u"Approving records exactly what you saw. If a file changes afterwards, the review reads Out of date and the "
            "approval is withdrawn until you review the current version."_qs,
            u"Files that cannot be shown in full \u2014 over the size cap, binary, a symlink, no diff \u2014 are listed, "
            "and approving them needs an explicit acknowledgement that approval covers the whole file, not just what "
            "is on screen."_qs } },
        { u"checkpoints"_qs, u"Checkpoints and rewind"_qs, u"Every live turn is preceded by a checkpoint you can rewind to."_qs,
          { u"Corvel saves a checkpoint before each turn. Restore\u2026 shows exactly which files it will put back and "
            "which it will move to Corvel's trash, before it writes anything."_qs,
            u"A Before restore checkpoint saves the files a rewind may change. Restore that checkpoint from Checkpoints "
            "to undo the rewind."_qs,
            u"Committed work is never rewound. Files you've committed since the checkpoint are left as they are."_qs } },
        { u"agents"_qs, u"Agents"_qs,
          u"Mine is what your turns handed off. Sessions is everyone else working in this project."_qs,
          { u"Mine shows the helper agents your own turns started: which turn started each one, what it is doing, what "
            "it returned, and the worktree it works in."_qs,
            u"Sessions is the team board: other Muse sessions in the same project \u2014 who is live, the shared task "
            "list with claims, observed file activity with collision warnings, and messages between sessions."_qs,
            u"Claims are advisory. They say who intends to work where; they do not lock anything."_qs } },
        { u"routines"_qs, u"Routines"_qs, u"Saved prompts you run on demand."_qs,
          { u"A routine stores a prompt against a project. Run now sends it, live or headless."_qs,
            u"Routines do not fire on a timer yet. A schedule you type is kept as a note, and the card says so rather "
            "than implying a timer exists."_qs } },
        { u"skills-mcp"_qs, u"Skills and MCP"_qs, u"Local skill folders, and connectors to outside tools."_qs,
          { u"Skills are folders you import, inspect and enable per project. Import checks for path traversal, symlink "
            "escapes and hostile names before anything is trusted."_qs,
            u"Connectors (MCP) give Muse tools from other services, such as Linear and GitHub. Keys are kept in your "
            "keyring, and a connector that would send a key over plain http is refused unless the server is on this "
            "computer."_qs,
            u"A connector that is on but not signed in is skipped. The MCP screen marks it, and Home counts it."_qs } },
        { u"terminal"_qs, u"Terminal"_qs, u"A shell in the project folder, under every chat."_qs,
          { u"The panel runs a shell in the selected project's folder. Secrets are hidden in its output the same way "
            "they are in chat."_qs,
            u"It handles commands and simple prompts. Full-screen programs such as editors and pagers need a real "
            "terminal: Open Terminal Here opens the folder in the terminal."_qs } },
        { u"muse-updates"_qs, u"The Dora VEZ and its updates"_qs, u"Corvel never updates Muse behind your back."_qs,
          { u"The Dora VEZ can update itself. While Corvel is working, those updates are held back, so the version can't "
            "change in the middle of a turn."_qs,
            u"When nothing is running, Corvel tells you a newer Muse is available and offers to run the CLI's own "
            "verified update. It never installs one silently."_qs,
            u"The version that actually ran is recorded with the work, so you can answer which Muse produced a given "
            "diff."_qs } },
        { u"privacy"_qs, u"Your data"_qs, u"Secrets live in the keyring; transcripts live on this computer."_qs,
          { u"Task secrets are stored in the keyring and substituted at the moment a command is spawned. They are "
            "redacted from chat, terminal output, notes and the diagnostics bundle."_qs,
            u"Note that the Dora VEZ writes its own session logs. A secret staged for a turn reaches those logs, which "
            "Corvel does not own."_qs,
            u"Diagnostics are exported only when you ask, and shown to you redacted before they leave."_qs } },
    };
    return all;
}

// Scans the whole guide on each call and keeps no index, which suits a list this short. The result
// is returned by value, so a caller may keep or change it without touching the guide.
QList<HelpTopic> topics(const QString &query)
{
    // contains() below compares the text exactly as stored, so the query must have the same form
    // as the topic text. Only the query is trimmed: a stray space at its end would otherwise have
    // to be found in the topic too.
    const QString needle = text::nfc(text::lower(text::trimmed(query)));
    // An empty needle is contained in every string, so the loop would give the same answer;
    // returning here skips that work and shares the guide's data instead of gathering it topic by
    // topic.
    if (needle.isEmpty())
        return topics();
    QList<HelpTopic> found;
    // The guide is const, so walking it by reference neither copies a topic nor detaches the
    // shared list.
    for (const HelpTopic &topic : topics()) {
        // The spaces keep the last word of one part from running into the first of the next: the
        // title "Tasks" and its summary give "tasks a goal you are…". A phrase may therefore match
        // across the join, as "tasks a goal" does.
        const QString searched = text::nfc(
                text::lower(QStringList{ topic.title, topic.summary, topic.paragraphs.join(u' ') }.join(u' ')));
        // A match may start or end inside a word, so "rout" finds "routines", and a query of
        // several words must occur as one run, not as scattered words. For example, "keyring"
        // finds the topics skills-mcp and privacy.
        if (searched.contains(needle))
            found.append(topic);
    }
    // Hits stand in the guide's own order, not ranked by how well they match, and a topic appears
    // once however often it holds the query. With no hit the list is empty.
    return found;
}

} // namespace corvel::HelpContent
