/*
 * Pins word for word the sentence that describe() gives for errors of many types, together with
 * the smaller text rules in the same namespace. Two tables hold most of the cases: one pairs an
 * error with its sentence, the other a rule with an input and its output. A parameterised test
 * turns each row into a test of its own, named after the row. Short direct tests add errors that
 * carry no text, the check for a case name, the textual form and the removal of a full stop. The
 * tests share constant tables and nothing they change, so their order does not matter.
 */
#include "model/VudavUserMessage.h"

#include "agent/MSPClientError.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/command/AppCommandDispatcher.h"
#include "core/conversation/ConversationStoreError.h"
#include "core/git/SnapshotStore.h"
#include "core/pr/PRPublicationError.h"
#include "core/records/GitRootDiscovery.h"
#include "core/skills/SkillImport.h"
#include "core/skills/SkillStore.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/store/TeamTaskStore.h"
#include "model/live/LiveTurnError.h"
#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QException>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

using namespace corvel;
namespace M = corvel::VudavUserMessage;

namespace {

// One row of the sentence table: an error to build and the sentence a user should read for it. The
// fields are filled by position, so their order here is the order of the values in each row.
struct MessageSentenceCase
{
    // Becomes part of the test's name. GoogleTest accepts letters, digits and underscores there
    // and wants no name twice in a suite, so a row called "not-found" or a repeated name stops the
    // run at registration.
    const char *name;
    // A factory rather than a finished exception_ptr: errors of unrelated types fit one column,
    // and the exception object is first made when the test asks for it.
    std::function<std::exception_ptr()> error;
    // Compared in full, so the capital, the final stop, curly quotes and long dashes all count.
    QString sentence;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const MessageSentenceCase &c, std::ostream *os)
{
    *os << c.name;
}

// Wraps an error value of type E as a factory for the table. E is deduced from the argument's
// static type, and that is the type a catch clause will see. An error passed through a reference
// to its base class would be cut down to the base and get the base's sentence.
template<typename E>
std::function<std::exception_ptr()> make(E e)
{
    // The error is captured by value because the argument is gone by the time the test calls the
    // factory. A call copies it again into a new exception, so E must be copyable and calling
    // twice is fine.
    return [e] { return std::make_exception_ptr(e); };
}

using PS = ProjectStore::StoreError;
using RS = RoutineStore::StoreError;
using JE = ProjectRemovalJournal::JournalError;
using LT = LiveTurnError::Kind;
using PH = PlanHandoffError::Kind;
using PR = PRPublicationError::Kind;
using CS = CheckpointStore::StoreError;
using SI = SkillImportError::Kind;

// Two live-turn rows expect this same sentence. It stands above the table because globals of one
// file are initialised from top to bottom, and the table copies it while it is being built.
const QString sameRuntimeRestart = u"The runtime restarted while the turn was starting — send it again."_qs;

// Rows that share a kind show whether the payload matters. Both UnknownProject rows read the same,
// whereas MalformedFrontmatter is worded from its payload: "bad line: just words" ends up quoting
// "just words". Those payload texts are therefore a contract with the code that throws them, and
// rewording one there loses its sentence. Sizes are cut, not rounded: 2999999 bytes read as 2 MB
// and 999999 as 0 MB. The posixError row expects the C library's English text for ENOSPC, so it
// depends on the library and its message language.
const MessageSentenceCase sentenceCases[] = {
    // Live turn
    { "unverifiedCLI", make(LiveTurnError(LT::unverifiedCLI, u"garbled"_qs)),
      u"The Dora VEZ didn't report a readable version — check Settings → Setup."_qs },
    { "hostRetiredDuringStart", make(LiveTurnError(LT::hostRetiredDuringStart, u"t1"_qs, true)), sameRuntimeRestart },
    { "alreadyStarting", make(LiveTurnError(LT::alreadyStarting)), u"A turn is already starting."_qs },
    { "redactionUnavailable", make(LiveTurnError(LT::redactionUnavailable)),
      u"Credentials could not be read for safe reply redaction — unlock the keyring and retry. Nothing was sent."_qs },
    { "restoreInProgress", make(LiveTurnError(LT::restoreInProgress)), u"A checkpoint restore is running — wait for it."_qs },
    { "rootChangedDuringStart", make(LiveTurnError(LT::rootChangedDuringStart)),
      u"The project folder moved while the turn started."_qs },
    { "deleteDuringLiveTurn", make(LiveTurnError(LT::deleteDuringLiveTurn)), u"A turn is running in this chat — stop it first."_qs },
    { "deleteDuringStartingTurn", make(LiveTurnError(LT::deleteDuringStartingTurn)),
      u"A turn is starting in this chat — wait for it to settle first."_qs },
    { "removeDuringLiveTurn", make(LiveTurnError(LT::removeDuringLiveTurn)),
      u"A turn is running in this project — stop it or wait for it to settle first."_qs },
    { "originGoneDuringStart", make(LiveTurnError(LT::originGoneDuringStart)),
      u"The chat or project went away while the turn started."_qs },
    { "hostReconnectedBeforeDispatch", make(LiveTurnError(LT::hostReconnectedBeforeDispatch)), sameRuntimeRestart },
    // Project registry: the payload never shows
    { "duplicateRoot", make(PS(PS::Kind::DuplicateRoot, u"/srv/a"_qs)), u"That folder is already a project."_qs },
    { "unknownProject", make(PS(PS::Kind::UnknownProject, u"none-selected"_qs)), u"That project is no longer available."_qs },
    { "unknownProjectById", make(PS(PS::Kind::UnknownProject, u"AAAAAAAA-0000-4000-8000-000000000001"_qs)),
      u"That project is no longer available."_qs },
    { "activeWorkMustBeResolved", make(PS(PS::Kind::ActiveWorkMustBeResolved, u"x"_qs)),
      u"This project still has open objectives — resolve or delete them first."_qs },
    { "emptyDisplayName", make(PS(PS::Kind::EmptyDisplayName)), u"A project needs a name."_qs },
    // Routines: humanized case names, one fixed sentence
    { "unknownRoutine", make(RS(RS::Kind::UnknownRoutine, u"ID"_qs)), u"Unknown routine."_qs },
    { "routineDisabled", make(RS(RS::Kind::RoutineDisabled, u"ID"_qs)), u"Routine disabled."_qs },
    { "unknownPreset", make(RS(RS::Kind::UnknownPreset, u"fast.mode"_qs)), u"Unknown preset."_qs },
    { "unknownWorktree", make(RS(RS::Kind::UnknownWorktree, u"x"_qs)), u"Unknown worktree."_qs },
    { "emptyName", make(RS(RS::Kind::EmptyName)), u"Empty name."_qs },
    { "emptyPrompt", make(RS(RS::Kind::EmptyPrompt)), u"Empty prompt."_qs },
    { "planModeActive", make(RS(RS::Kind::PlanModeActive)), u"Plan mode active."_qs },
    { "liveSendNotAccepted", make(RS(RS::Kind::LiveSendNotAccepted)),
      u"Muse did not accept this run. Connect the runtime and try again."_qs },
    // Checkpoints: payloads as given, sizes in decimal megabytes
    { "unknownCheckpoint", make(CS::unknownCheckpoint(u"X"_qs)), u"That checkpoint no longer exists."_qs },
    { "projectMismatch", make(CS::projectMismatch(u"a"_qs, u"b"_qs)), u"That checkpoint belongs to another project."_qs },
    { "pathTraversal", make(CS::pathTraversal(u"../etc/passwd"_qs)), u"Refused a path outside the project (../etc/passwd)."_qs },
    { "tooManyFiles", make(CS::tooManyFiles(12001)), u"Too many files to checkpoint (12001)."_qs },
    { "fileTooLarge", make(CS::fileTooLarge(u"/srv/big.bin"_qs, 99)), u"/srv/big.bin is too large to checkpoint."_qs },
    { "totalTooLarge", make(CS::totalTooLarge(12000, 2999999)), u"12000 files (2 MB) is too much to checkpoint."_qs },
    { "totalTooLargeUnderAMegabyte", make(CS::totalTooLarge(3, 999999)), u"3 files (0 MB) is too much to checkpoint."_qs },
    { "checkpointIoError", make(CS::ioError(u"read failed"_qs)), u"Read failed."_qs },
    { "unknownSnapshot", make(SnapshotStore::StoreError::unknownSnapshot(u"S"_qs)),
      u"That snapshot isn't available — capture changes again."_qs },
    // Chats
    { "corruptStore", make(ConversationStoreError::corruptStore(u"/x"_qs)), u"Chat history could not be read."_qs },
    { "unknownThread", make(ConversationStoreError::unknownThread(u"T"_qs)), u"That chat no longer exists."_qs },
    { "unknownMessage", make(ConversationStoreError::unknownMessage(u"M"_qs)), u"That message no longer exists."_qs },
    { "newerSchema", make(ConversationStoreError::newerSchema(3, 1)),
      u"Chat history was written by a newer Corvel — update to open it."_qs },
    { "invalidTitle", make(ConversationStoreError::invalidTitle()), u"A chat needs a title."_qs },
    // Dispatch
    { "staleRevision", make(DispatchError::staleRevision(u"a"_qs, std::nullopt)), u"Something changed meanwhile — try again."_qs },
    { "unauthorized", make(DispatchError::unauthorized(u"  voice turns may not remove projects"_qs)),
      u"Voice turns may not remove projects."_qs },
    { "duplicateCommandIgnored", make(DispatchError::duplicateCommandIgnored(u"openSettings"_qs)), u"That action already ran."_qs },
    // Errors that carry their own sentence
    { "removalInProgress", make(JE(JE::Kind::RemovalInProgress)),
      u"A project removal is already in progress. Try again when it finishes."_qs },
    { "recoveryPending", make(JE(JE::Kind::RecoveryPending)),
      u"A previous project removal could not be recovered. Free disk space or repair the data folder, then reopen Corvel. No further project removal is available yet."_qs },
    { "confirmationChanged", make(JE(JE::Kind::ConfirmationChanged)),
      u"The project or its tasks changed during confirmation. Review them and try again."_qs },
    { "recoveryMaterialTooLarge", make(JE(JE::Kind::RecoveryMaterialTooLarge)),
      u"This project's saved tasks are too large to safely record for removal. Export or reduce them first. Nothing was deleted."_qs },
    { "prAlreadyRunning", make(PRPublicationError(PR::alreadyRunning)),
      u"A PR publication is already running for this checkout. Wait for its result before retrying."_qs },
    { "prProjectInUse", make(PRPublicationError(PR::projectInUse)),
      u"This project is publishing a pull request. Wait for the result before removing it."_qs },
    { "prUnreadableStore", make(PRPublicationError(PR::unreadableStore)),
      u"Saved PR state could not be read. Restore access to the data folder and reopen Corvel before publishing."_qs },
    { "prErasureRecoveryPending", make(PRPublicationError(PR::erasureRecoveryPending)),
      u"A task removal needs PR recovery. Retry workspace recovery before publishing."_qs },
    { "planOwnerInUse", make(PlanHandoffError(PH::ownerInUse)),
      u"This task has approved-plan work to reconcile. Open it to inspect its goal before deleting the chat or project."_qs },
    { "planTurnBusy", make(PlanHandoffError(PH::turnBusy)),
      u"Another turn is starting or running. Wait for it to finish before retrying this plan."_qs },
    { "workStillActive", make(GoalAcceptanceError()), u"Wait for the current work to finish."_qs },
    { "routineProjectInUse", make(RoutineOwnershipError()),
      u"A routine is still running in this project. Wait for it to finish or stop it before removing the project."_qs },
    { "shellMustClose", make(ProjectTerminalLifecycleError()), u"Close this project's shell before removing it."_qs },
    { "folderMissing", make(ProjectFolderMissing(u"/srv/gone"_qs)),
      u"This project's folder is missing (/srv/gone). Locate it, or remove the project from Corvel."_qs },
    { "tasksChanged", make(ProjectRemovalTasksChanged()),
      u"This project's tasks changed while confirmation was open. Review them and choose Remove from Corvel again. No tasks were deleted by this attempt."_qs },
    { "projectChanged", make(ProjectRemovalProjectChanged()),
      u"This project changed while confirmation was open. Review it and choose Remove from Corvel again. No tasks were deleted by this attempt."_qs },
    { "removalBusy", make(ProjectRemovalInProgress()),
      u"This project is being removed from Corvel. Wait for removal to finish before starting new work."_qs },
    // Typed errors without a sentence of their own are humanized
    { "illegalObjectiveMove",
      make(ObjectiveStore::StoreError::illegalTransition(ObjectiveState::Draft, ObjectiveState::Accepted)),
      u"Illegal transition."_qs },
    { "unknownObjective", make(ObjectiveStore::StoreError(ObjectiveStore::StoreError::Kind::UnknownObjective, u"X"_qs)),
      u"Unknown objective."_qs },
    { "unknownTeamTask", make(TeamTaskStore::StoreError::unknownTask(Uuid::create())), u"Unknown task."_qs },
    { "gitLaunchFailed", make(GitRootError::launchFailed(u"git init failed: boom"_qs)), u"Launch failed."_qs },
    { "gitTimedOut", make(GitRootError::timedOut()), u"Timed out."_qs },
    // Skill imports: the reason, in the folder's terms
    { "noFrontMatter", make(SkillImportError(SI::MalformedFrontmatter, u"missing opening ---"_qs)),
      u"SKILL.md has no front matter: it must begin with a line of three hyphens (---)."_qs },
    { "unclosedFrontMatter", make(SkillImportError(SI::MalformedFrontmatter, u"missing closing ---"_qs)),
      u"SKILL.md's front matter is not closed: a line of three hyphens (---) must end it."_qs },
    { "noSkillFile", make(SkillImportError(SI::MalformedFrontmatter, u"missing SKILL.md"_qs)),
      u"The folder has no SKILL.md at its top level."_qs },
    { "noDescription", make(SkillImportError(SI::MalformedFrontmatter, u"missing description"_qs)),
      u"SKILL.md's front matter has no description."_qs },
    { "badLine", make(SkillImportError(SI::MalformedFrontmatter, u"bad line: just words"_qs)),
      u"SKILL.md's front matter has a line that is not \u201Ckey: value\u201D: \u201Cjust words\u201D."_qs },
    { "duplicateKey", make(SkillImportError(SI::MalformedFrontmatter, u"duplicate key: name"_qs)),
      u"SKILL.md's front matter names \u201Cname\u201D twice."_qs },
    { "missingName", make(SkillImportError(SI::MissingName)), u"SKILL.md's front matter has no name."_qs },
    { "invalidName", make(SkillImportError(SI::InvalidName, u"Bad Name"_qs)),
      u"\u201CBad Name\u201D is not a valid skill name: use lower-case letters, digits and hyphens, at most 64."_qs },
    { "notUtf8", make(SkillImportError(SI::Unreadable, u"SKILL.md"_qs)), u"SKILL.md is not UTF-8 text."_qs },
    { "unreadable", make(SkillImportError(SI::Unreadable, u"/srv/skill/data.bin"_qs)), u"Could not read /srv/skill/data.bin."_qs },
    { "symlinkEscape", make(SkillImportError(SI::SymlinkEscape, u"/srv/skill/hosts"_qs)),
      u"/srv/skill/hosts is a link that leads outside the skill folder."_qs },
    { "oversized", make(SkillImportError(SI::Oversized, u"201 files"_qs)), u"Too large to import: 201 files."_qs },
    // What came from the folder shows its hidden characters as marks: an
    // override would turn the rest of the sentence around, a line feed or
    // tab would break or stretch it.
    { "disallowedDescription", make(SkillImportError(SI::DisallowedCharacters, u"Fills forms \u202Efdp.sh"_qs)),
      u"\u201CFills forms \u27E8U+202E\u27E9fdp.sh\u201D holds a control or text-direction character, which a skill may not use."_qs },
    { "disallowedFileName", make(SkillImportError(SI::DisallowedCharacters, u"docs/a\tb.md"_qs)),
      u"\u201Cdocs/a\u21E5b.md\u201D holds a control or text-direction character, which a skill may not use."_qs },
    { "invalidNameWithAnOverride", make(SkillImportError(SI::InvalidName, u"pdf\u202Eloot"_qs)),
      u"\u201Cpdf\u27E8U+202E\u27E9loot\u201D is not a valid skill name: use lower-case letters, digits and hyphens, at most 64."_qs },
    { "badLineWithAnOverride", make(SkillImportError(SI::MalformedFrontmatter, u"bad line: see \u202Eereh"_qs)),
      u"SKILL.md's front matter has a line that is not \u201Ckey: value\u201D: \u201Csee \u27E8U+202E\u27E9ereh\u201D."_qs },
    { "symlinkEscapeWithAnOverride", make(SkillImportError(SI::SymlinkEscape, u"/srv/skill/gnp\u202Ehs.x"_qs)),
      u"/srv/skill/gnp\u27E8U+202E\u27E9hs.x is a link that leads outside the skill folder."_qs },
    { "untrustedSkill", make(SkillStoreError(SkillStoreError::Kind::UntrustedSkill, u"pdf"_qs)),
      u"\u201Cpdf\u201D is marked untrusted \u2014 mark it reviewed or trusted first."_qs },
    // A thread pool's wrapper is looked through to the error inside.
    { "wrappedByThePool", [] { return std::make_exception_ptr(QUnhandledException(std::make_exception_ptr(
                                       SkillImportError(SI::MalformedFrontmatter, u"missing opening ---"_qs)))); },
      u"SKILL.md has no front matter: it must begin with a line of three hyphens (---)."_qs },
    // Everything else
    { "posixError", make(PosixError(ENOSPC, u"write /data/x"_qs)), u"Write /data/x: No space left on device."_qs },
    { "decodingError", make(DecodingError(u"title: expected a string"_qs)), u"Title: expected a string."_qs },
    { "newerStoreSchema", make(NewerSchemaError(2)), u"The file was written by a newer version (schema 2)."_qs },
    { "emptyDescription", make(Error()), u"Something went wrong."_qs },
    { "blankDescription", make(Error(u"  \n "_qs)), u"Something went wrong."_qs },
    { "cocoaDump",
      make(Error(u"save failed: Error Domain=NSCocoaErrorDomain Code=640 \"You can't save the file because the volume is read only.\" UserInfo={}"_qs)),
      u"Save failed: You can't save the file because the volume is read only."_qs },
    { "plainException", make(std::runtime_error("connectionReset(peer: 3)")), u"Connection reset."_qs },
    { "plainSentence", make(std::runtime_error("the disk is full")), u"The disk is full."_qs },
    { "hostLoss", make(MSPClientError::notConnected()), u"Not connected."_qs },
};

// Holds no state; it ties the row type to the suite so that GetParam() returns a
// MessageSentenceCase.
class EverySentence : public ::testing::TestWithParam<MessageSentenceCase>
{
};

// The last rows agree with the text rules tested further down. "connectionReset(peer: 3)" looks
// like a case name, so the payload goes and the words are split: "Connection reset." By contrast
// "the disk is full" has spaces and no parenthesis, so it stays a sentence and gains a capital and
// a stop. The Cocoa dump keeps its head and the quoted part, and drops the domain, code and user
// info.
TEST_P(EverySentence, DescribesTheErrorAsItsSentence)
{
    // The temporary exception_ptr keeps the error alive until the comparison is done, so
    // describe() may read from it freely but must return text of its own.
    EXPECT_EQ(M::describe(GetParam().error()), GetParam().sentence);
}

// ValuesIn takes over the whole table, so a new row needs no other change to be run. The lambda
// replaces the default numbering with the row's name, which lets a single case be picked with a
// test filter, such as one ending in /diskFull for a row of that name.
INSTANTIATE_TEST_SUITE_P(VudavUserMessage, EverySentence, ::testing::ValuesIn(sentenceCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the two inputs that offer no message at all. Both must end in the general sentence, the
// same one that empty and blank descriptions get in the table.
TEST(VudavUserMessage, NeverReturnsAnEmptySentence)
{
    // A null pointer holds no error, and passing one to std::rethrow_exception is undefined
    // behaviour, so this case has to be recognised before any rethrow.
    EXPECT_EQ(M::describe(std::exception_ptr()), u"Something went wrong."_qs);
    // C++ can throw any copyable type. An int is not a std::exception and has no what(), so a
    // handler for std::exception alone would let it escape from describe().
    EXPECT_EQ(M::describe(std::make_exception_ptr(42)), u"Something went wrong."_qs);
}

// One row of the rule table: a text function, what goes in and what must come out. Keeping the
// function in the row lets a single test body serve three different rules.
struct TextCase
{
    // Under the same limits as the names in the sentence table. It starts with the rule's name
    // because the failing test's name is the quickest hint at which rule broke.
    const char *name;
    // Filled with a bare function name such as M::sentence. Giving that function an overload would
    // make the name ambiguous here and the table would stop compiling.
    std::function<QString(const QString &)> rule;
    // Passed on unchanged, so spaces, tabs and line feeds at either end are part of the case.
    QString input;
    // Also exact at the ends: one scrub row expects a trailing space, because that rule does not
    // tidy up everything that sentence() would.
    QString output;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

// Upper-casing may lengthen the text: "ß" becomes "SS", so the first letter cannot simply be
// overwritten in place. A colon does not count as an ending, hence "Failed:." with a stop added.
// humanize() takes the last non-empty part between dots, so "a.b.." gives "B.", and it splits
// before each capital but not at digits: "retry3Times" gives "Retry3 times." and "CLI" falls apart
// into "c l i". With no quoted text and nothing before the marker, a dump comes back whole rather
// than empty.
const TextCase textCases[] = {
    { "sentenceTrimsAndCapitalizes", M::sentence, u"  already done \n"_qs, u"Already done."_qs },
    { "sentenceKeepsQuestion", M::sentence, u"why?"_qs, u"Why?"_qs },
    { "sentenceKeepsExclamation", M::sentence, u"stop!"_qs, u"Stop!"_qs },
    { "sentenceAfterColon", M::sentence, u"failed:"_qs, u"Failed:."_qs },
    { "sentenceFullUpperCase", M::sentence, u"ßtraße"_qs, u"SStraße."_qs },
    { "sentenceOfNothing", M::sentence, u" \t"_qs, u"Something went wrong."_qs },
    { "sentenceKeepsLeadingSlash", M::sentence, u"/srv/big.bin is too large"_qs, u"/srv/big.bin is too large."_qs },
    { "humanizeQualifiedWithPayload", M::humanize, u"RoutineStore.StoreError.unknownPreset(\"fast.mode\")"_qs,
      u"Unknown preset."_qs },
    { "humanizeLeadingParenthesis", M::humanize, u"(oops)"_qs, u"Something went wrong."_qs },
    { "humanizeDigitsDoNotSplit", M::humanize, u"retry3Times"_qs, u"Retry3 times."_qs },
    { "humanizeAcronymLetters", M::humanize, u"unverifiedCLI"_qs, u"Unverified c l i."_qs },
    { "humanizeTrailingDots", M::humanize, u"a.b.."_qs, u"B."_qs },
    { "scrubWithoutMarker", M::scrubCocoaDump, u"plain text"_qs, u"plain text"_qs },
    { "scrubEmptyHeadNoQuote", M::scrubCocoaDump, u"Error Domain=X Code=1 UserInfo={}"_qs,
      u"Error Domain=X Code=1 UserInfo={}"_qs },
    { "scrubEmptyHeadQuote", M::scrubCocoaDump, u"Error Domain=X Code=1 \"Disk full\" UserInfo={}"_qs, u"Disk full"_qs },
    { "scrubHeadWithoutQuote", M::scrubCocoaDump, u"\tcopy failed Error Domain=X Code=1"_qs, u"copy failed"_qs },
    { "scrubColonHeadWithoutQuote", M::scrubCocoaDump, u"copy failed: Error Domain=X"_qs, u"copy failed: "_qs },
    { "scrubBalancesParenthesis", M::scrubCocoaDump, u"ioError(Error Domain=X Code=2 \"No such file\" UserInfo={})"_qs,
      u"ioError( No such file)"_qs },
};

// Stateless like the fixture above; a separate class is needed because a suite has one parameter
// type.
class TextRules : public ::testing::TestWithParam<TextCase>
{
};

// The scrub rows are the least obvious. For "ioError(Error Domain=X Code=2 "No such file"
// UserInfo={})" the head "ioError(" is kept, a space and the quoted text follow, and a closing
// parenthesis is added since the original one went with the dump: "ioError( No such file)". A head
// ending in a colon and a space keeps that space even when no quote follows.
TEST_P(TextRules, RewriteTheirInput)
{
    // Calls the rule on its own, without describe(), so a failure here points at the rule and not
    // at the choice of sentence.
    EXPECT_EQ(GetParam().rule(GetParam().input), GetParam().output);
}

// The prefix is the same as for the other table. The full names still differ, because the suite's
// name is part of them.
INSTANTIATE_TEST_SUITE_P(VudavUserMessage, TextRules, ::testing::ValuesIn(textCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Decides whether a text is a bare case name to be split into words or a sentence to be kept. A
// wrong yes would cut a real message at its first parenthesis; a wrong no would show a user
// something like "emptyName".
TEST(VudavUserMessage, LooksLikeEnumCaseOnlyForALowerCaseWordBeforeAnyParenthesis)
{
    EXPECT_TRUE(M::looksLikeEnumCase(u"emptyName"_qs));
    // The space lies inside the payload, and what follows the first parenthesis is not examined.
    EXPECT_TRUE(M::looksLikeEnumCase(u"ioError(\"a b\")"_qs));
    // Without a parenthesis the whole text is examined, and its spaces mark it as prose.
    EXPECT_FALSE(M::looksLikeEnumCase(u"disk is full"_qs));
    // Case names start in lower case, so a leading capital is taken for the start of a sentence or
    // a type name.
    EXPECT_FALSE(M::looksLikeEnumCase(u"EmptyName"_qs));
    // The first character has to be a letter; not being upper case is not enough.
    EXPECT_FALSE(M::looksLikeEnumCase(u"9lives"_qs));
    // There is no first character to look at, so the length has to be checked before it is read.
    EXPECT_FALSE(M::looksLikeEnumCase(QString()));
}

// Unlike describe(), this form keeps the case name and the payload, and adds neither a capital nor
// a full stop.
TEST(VudavUserMessage, TextualFormNamesTheCaseForStatusLines)
{
    // With no payload there are no parentheses either. The name starts in lower case although the
    // enumerator is RecoveryPending, and the error's own long sentence is not used.
    EXPECT_EQ(M::textualForm(JE(JE::Kind::RecoveryPending)), u"recoveryPending"_qs);
    // The payload is put in quotes and the quotes inside it are escaped, so the result reads
    // duplicateRoot("/a \"b\""). describe() leaves this same folder out of its sentence.
    EXPECT_EQ(M::textualForm(PS(PS::Kind::DuplicateRoot, u"/a \"b\""_qs)), u"duplicateRoot(\"/a \\\"b\\\"\")"_qs);
    // A system error has no case to name, so its context and the C library's text are joined with
    // a colon. The posixError row shows the same form after it has been made a sentence.
    EXPECT_EQ(M::textualForm(PosixError(ENOENT, u"open x"_qs)), u"open x: No such file or directory"_qs);
}

// For a caller that wants to go on after a sentence or add its own ending.
TEST(VudavUserMessage, WithoutFinalFullStopRemovesOneStop)
{
    // One stop goes and the other stays: the rule removes a single character and does not strip a
    // run of them.
    EXPECT_EQ(M::withoutFinalFullStop(u"Done.."_qs), u"Done."_qs);
    // A question mark carries meaning, so an ending other than a full stop is left alone.
    EXPECT_EQ(M::withoutFinalFullStop(u"Done?"_qs), u"Done?"_qs);
}

} // namespace
