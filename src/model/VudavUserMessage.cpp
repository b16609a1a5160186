/*
 * Turns a caught exception into text: describe gives a sentence a person can read, and textualForm
 * gives a technical form that keeps the error's payload, such as unknownTask("t1"). Both first
 * unwrap an error that a thread pool has wrapped, then find the concrete type by trying
 * dynamic_cast against the known error classes in turn. describe prefers a hand-written sentence,
 * then the error's own description, and last the technical form, whose case name it splits into
 * words. On the later routes, escape codes and Cocoa error dumps are taken out before sentence
 * adds the capital and the final mark. The functions share nothing but constants, so one call
 * leaves nothing behind for the next.
 */
#include "model/VudavUserMessage.h"

#include "agent/MSPClientError.h"
#include "agent/ProcessLineAssembler.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/command/VudavCommandText.h"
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
#include "core/util/Errors.h"
#include "core/util/Text.h"
#include "model/live/LiveTurnError.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QException>

#include <unicode/uchar.h>

namespace corvel::VudavUserMessage {

namespace {

// The last resort when there is nothing to word: a null or non-standard exception, a text that is
// blank once trimmed, or a kind that none of a switch's cases match.
const QString kFallback = QStringLiteral("Something went wrong.");

// Escapes the quote and the backslash, so the closing quote stays distinguishable from one in the
// payload: a"b\c becomes "a\"b\\c" with its outer quotes.
QString quoted(const QString &s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// The payload sits inside the parentheses, and humanize cuts at the first one, so it shows in
// textualForm but drops out of a sentence made from the case name: unknownTask("t1") reads
// "Unknown task."
QString withText(const char *caseName, const QString &payload)
{
    return QLatin1String(caseName) + QLatin1Char('(') + quoted(payload) + QLatin1Char(')');
}

QString bare(const char *caseName)
{
    return QLatin1String(caseName);
}

// Works for an absent state too: an illegal transition whose error holds no states reads
// illegalTransition(from: nil, to: nil) instead of failing on an empty optional.
QString objectiveState(std::optional<ObjectiveState> s)
{
    return s ? QStringLiteral("CorvelCore.ObjectiveState.") + QString::fromUtf8(objectiveStateTexts.text(*s).data())
             : QStringLiteral("nil");
}

QString teamTaskStatus(std::optional<TeamTaskStatus> s)
{
    return s ? QStringLiteral("CorvelCore.TeamTaskStatus.") + QString::fromUtf8(teamTaskStatusTexts.text(*s).data())
             : QStringLiteral("nil");
}

// Sets an absent text apart from an empty one: no value gives nil, while an empty string gives
// Optional("").
QString optionalText(const std::optional<QString> &s)
{
    return s ? QStringLiteral("Optional(") + quoted(*s) + QLatin1Char(')') : QStringLiteral("nil");
}

// The case form of the typed errors that are enumerations of cases; none for
// anything else.
std::optional<QString> caseForm(const std::exception &error)
{
    // The case names below are more than labels: when an error has neither a fixed sentence nor a
    // description of its own, humanize builds the user's sentence from them, emptyTitle becoming
    // "Empty title." Renaming one can therefore change what a person reads.
    if (const auto *e = dynamic_cast<const ProjectStore::StoreError *>(&error)) {
        using K = ProjectStore::StoreError::Kind;
        // The switches here have no default. A kind without a case leaves its switch, fails the
        // remaining casts and ends as nullopt, which makes describe treat the error as untyped. A
        // new kind therefore needs its case here.
        switch (e->kind()) {
        case K::DuplicateRoot: return withText("duplicateRoot", e->payload());
        case K::UnknownProject: return withText("unknownProject", e->payload());
        case K::ActiveWorkMustBeResolved: return withText("activeWorkMustBeResolved", e->payload());
        case K::EmptyDisplayName: return bare("emptyDisplayName");
        }
    }
    if (const auto *e = dynamic_cast<const ProjectRemovalStoreError *>(&error)) {
        // Only RecoveryConflict carries a payload here; whatever other kind the error has is
        // worded as confirmedProjectChanged.
        if (e->kind() == ProjectRemovalStoreError::Kind::RecoveryConflict)
            return withText("recoveryConflict", e->payload());
        return bare("confirmedProjectChanged");
    }
    if (const auto *e = dynamic_cast<const ObjectiveStore::StoreError *>(&error)) {
        using K = ObjectiveStore::StoreError::Kind;
        switch (e->kind()) {
        case K::UnknownObjective: return withText("unknownObjective", e->payload());
        case K::IllegalTransition:
            // Both values go into one arg call, which fills %1 and %2 in a single pass, so a
            // percent sign in the first value is not taken for a place marker.
            return QStringLiteral("illegalTransition(from: %1, to: %2)").arg(objectiveState(e->from()), objectiveState(e->to()));
        case K::RecoveryConflict: return withText("recoveryConflict", e->payload());
        case K::ExecutionTurnMismatch: return bare("executionTurnMismatch");
        case K::ReviewNotReady: return bare("reviewNotReady");
        case K::ReviewSnapshotPredatesExecution: return bare("reviewSnapshotPredatesExecution");
        case K::ConfirmedObjectivesChanged: return bare("confirmedObjectivesChanged");
        }
    }
    if (const auto *e = dynamic_cast<const RoutineStore::StoreError *>(&error)) {
        using K = RoutineStore::StoreError::Kind;
        switch (e->kind()) {
        case K::UnknownRoutine: return withText("unknownRoutine", e->payload());
        case K::RoutineDisabled: return withText("routineDisabled", e->payload());
        case K::UnknownPreset: return withText("unknownPreset", e->payload());
        case K::UnknownWorktree: return withText("unknownWorktree", e->payload());
        case K::EmptyName: return bare("emptyName");
        case K::EmptyPrompt: return bare("emptyPrompt");
        case K::PlanModeActive: return bare("planModeActive");
        case K::LiveSendNotAccepted: return bare("liveSendNotAccepted");
        }
    }
    if (const auto *e = dynamic_cast<const TeamTaskStore::StoreError *>(&error)) {
        using K = TeamTaskStore::StoreError::Kind;
        switch (e->kind()) {
        case K::UnknownTask: return withText("unknownTask", e->payload());
        case K::IllegalTransition:
            return QStringLiteral("illegalTransition(from: %1, to: %2)").arg(teamTaskStatus(e->from()), teamTaskStatus(e->to()));
        case K::EmptyTitle: return bare("emptyTitle");
        }
    }
    if (const auto *e = dynamic_cast<const ProjectRemovalJournal::JournalError *>(&error)) {
        using K = ProjectRemovalJournal::JournalError::Kind;
        switch (e->kind()) {
        case K::RemovalInProgress: return bare("removalInProgress");
        case K::RecoveryPending: return bare("recoveryPending");
        case K::ConfirmationChanged: return bare("confirmationChanged");
        case K::RecoveryMaterialTooLarge: return bare("recoveryMaterialTooLarge");
        }
    }
    if (const auto *e = dynamic_cast<const DispatchError *>(&error)) {
        switch (e->kind()) {
        case DispatchError::Kind::StaleRevision:
            // Either revision may be absent, hence optionalText: an expected "r1" with no actual
            // one reads staleRevision(expected: Optional("r1"), actual: nil).
            return QStringLiteral("staleRevision(expected: %1, actual: %2)").arg(optionalText(e->expected()), optionalText(e->actual()));
        case DispatchError::Kind::Unauthorized: return withText("unauthorized", e->detail());
        case DispatchError::Kind::DuplicateCommandIgnored: return withText("duplicateCommandIgnored", e->detail());
        }
    }
    if (const auto *e = dynamic_cast<const ConversationStoreError *>(&error)) {
        using K = ConversationStoreError::Kind;
        switch (e->kind()) {
        case K::CorruptStore: return withText("corruptStore", e->payload());
        case K::UnknownThread: return withText("unknownThread", e->payload());
        case K::UnknownMessage: return withText("unknownMessage", e->payload());
        case K::NewerSchema:
            return QStringLiteral("newerSchema(found: %1, supported: %2)").arg(e->found()).arg(e->supported());
        case K::InvalidTitle: return bare("invalidTitle");
        }
    }
    if (const auto *e = dynamic_cast<const CheckpointStore::StoreError *>(&error)) {
        using C = CheckpointStore::StoreError::Case;
        // The meaning of the error's fields depends on its case. text() is an ID, a path or a
        // message; number() is a count of files for TooManyFiles and TotalTooLarge but a count of
        // bytes for FileTooLarge; secondNumber() is read only for TotalTooLarge, as bytes.
        // fixedSentence reads them the same way, so the two must change together.
        switch (e->errorCase()) {
        case C::UnknownCheckpoint: return withText("unknownCheckpoint", e->text());
        case C::ProjectMismatch:
            return QStringLiteral("projectMismatch(expected: %1, found: %2)").arg(quoted(e->text()), quoted(e->secondText()));
        case C::PathTraversal: return withText("pathTraversal", e->text());
        case C::TooManyFiles: return QStringLiteral("tooManyFiles(%1)").arg(e->number());
        case C::FileTooLarge: return QStringLiteral("fileTooLarge(path: %1, bytes: %2)").arg(quoted(e->text())).arg(e->number());
        case C::TotalTooLarge: return QStringLiteral("totalTooLarge(files: %1, bytes: %2)").arg(e->number()).arg(e->secondNumber());
        case C::IoError: return withText("ioError", e->text());
        }
    }
    // This error is worded from its type alone, with no kind to look at; the snapshot's ID is its
    // payload.
    if (const auto *e = dynamic_cast<const SnapshotStore::StoreError *>(&error))
        return withText("unknownSnapshot", e->snapshotID());
    if (const auto *e = dynamic_cast<const GitRootError *>(&error)) {
        switch (e->kind()) {
        case GitRootError::Kind::LaunchFailed: return withText("launchFailed", e->payload());
        case GitRootError::Kind::GitExecutableMissing: return bare("gitExecutableMissing");
        case GitRootError::Kind::TimedOut: return bare("timedOut");
        }
    }
    if (const auto *e = dynamic_cast<const LiveTurnError *>(&error)) {
        using K = LiveTurnError::Kind;
        switch (e->kind()) {
        case K::unverifiedCLI: return withText("unverifiedCLI", e->payload());
        case K::hostRetiredDuringStart:
            // The turn's ID and the reconnected flag appear only in this technical form; describe
            // words this kind without either.
            return QStringLiteral("hostRetiredDuringStart(turnId: %1, reconnected: %2)")
                    .arg(quoted(e->payload()), e->reconnected() ? QStringLiteral("true") : QStringLiteral("false"));
        case K::alreadyStarting: return bare("alreadyStarting");
        case K::redactionUnavailable: return bare("redactionUnavailable");
        case K::restoreInProgress: return bare("restoreInProgress");
        case K::rootChangedDuringStart: return bare("rootChangedDuringStart");
        case K::deleteDuringLiveTurn: return bare("deleteDuringLiveTurn");
        case K::deleteDuringStartingTurn: return bare("deleteDuringStartingTurn");
        case K::removeDuringLiveTurn: return bare("removeDuringLiveTurn");
        case K::originGoneDuringStart: return bare("originGoneDuringStart");
        case K::hostReconnectedBeforeDispatch: return bare("hostReconnectedBeforeDispatch");
        }
    }
    if (const auto *e = dynamic_cast<const PlanHandoffError *>(&error)) {
        using K = PlanHandoffError::Kind;
        switch (e->kind()) {
        case K::changedOwner: return bare("changedOwner");
        case K::turnBusy: return bare("turnBusy");
        case K::runtimeUnavailable: return bare("runtimeUnavailable");
        case K::ownerInUse: return bare("ownerInUse");
        case K::missingPlan: return bare("missingPlan");
        }
    }
    if (dynamic_cast<const GoalAcceptanceError *>(&error))
        return bare("workStillActive");
    // A choice of two: any kind other than chatInUse reads as projectInUse, so a third kind would
    // need a case of its own here.
    if (const auto *e = dynamic_cast<const RoutineOwnershipError *>(&error))
        return bare(e->kind() == RoutineOwnershipError::Kind::chatInUse ? "chatInUse" : "projectInUse");
    if (dynamic_cast<const ProjectTerminalLifecycleError *>(&error))
        return bare("shellMustCloseBeforeRemoval");
    if (const auto *e = dynamic_cast<const PRPublicationError *>(&error)) {
        using K = PRPublicationError::Kind;
        switch (e->kind()) {
        case K::alreadyRunning: return bare("alreadyRunning");
        case K::projectInUse: return bare("projectInUse");
        case K::unreadableStore: return bare("unreadableStore");
        case K::erasureRecoveryPending: return bare("erasureRecoveryPending");
        case K::stateBeingErased: return bare("stateBeingErased");
        }
    }
    // Tells describe that the error is not one of the typed ones, and textualForm to fall back on
    // the error's own description.
    return std::nullopt;
}

// A thread pool's future wraps an error it does not know in a
// QUnhandledException whose own text is only "std::exception"; the error
// inside is the one to word.
std::exception_ptr wrappedError(const std::exception &error)
{
    // The pointer returned can itself be null when the wrapper holds nothing; callers test it and
    // then go on with the wrapper as an ordinary exception.
    if (const auto *e = dynamic_cast<const QUnhandledException *>(&error))
        return e->exception();
    return nullptr;
}

// Prefers the description of the application's own Error base class; any other exception gives its
// what() text, read as UTF-8. The result may be empty, which describe checks for.
QString ownDescription(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->description();
    return QString::fromUtf8(error.what());
}

// --- character classes ------------------------------------------------------

bool singleScalarHas(const QString &g, UProperty property)
{
    // ICU defines these properties for single code points, so a character made of several, such as
    // a letter followed by a combining accent, answers false here. Its callers then compare case
    // mappings instead.
    const QList<uint> scalars = g.toUcs4();
    return scalars.size() == 1 && u_hasBinaryProperty(UChar32(scalars.front()), property);
}

bool isUpperCharacter(const QString &g)
{
    if (singleScalarHas(g, UCHAR_UPPERCASE))
        return true;
    // Catches what the property test misses. A letter with a combining accent counts as upper case
    // if upper-casing leaves it alone and lower-casing changes it. A digit such as 7 is changed by
    // neither and is not cased, so it is not upper case and starts no new word in humanize.
    return text::upper(g) == g && (singleScalarHas(g, UCHAR_CASED) || text::lower(g) != g);
}

bool isLowerCharacter(const QString &g)
{
    if (singleScalarHas(g, UCHAR_LOWERCASE))
        return true;
    // The mirror image of the upper-case test: a digit or a punctuation mark is unchanged by both
    // mappings and has no case, so it is not lower case either.
    return text::lower(g) == g && (singleScalarHas(g, UCHAR_CASED) || text::upper(g) != g);
}

bool isHorizontalBlank(QChar c)
{
    // isSpace is also true for line breaks, so each of them is ruled out by hand: line feed,
    // carriage return, vertical tab, form feed, next line, and the line and paragraph separators.
    // Spaces, tabs and no-break spaces remain.
    return c == QLatin1Char('\t') || (c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r')
                                      && c != QChar(0x0B) && c != QChar(0x0C) && c != QChar(0x85)
                                      && c != QChar(0x2028) && c != QChar(0x2029));
}

QString trimBlanks(const QString &s)
{
    // The range from..to is half open. For a text of blanks alone the first loop runs until from
    // meets to, the second does not start, and the result is empty.
    qsizetype from = 0, to = s.size();
    while (from < to && isHorizontalBlank(s[from]))
        ++from;
    while (to > from && isHorizontalBlank(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

// --- fixed tables -----------------------------------------------------------

// A quoted value of the person's own, cut to a readable length. It comes
// from a file: a control or direction character shows as its mark, or an
// override in it would turn the rest of the sentence around.
QString quotedForUser(const QString &value)
{
    // Cuts at 80 whole characters as a reader sees them, so no accent or surrogate pair is split.
    // The ellipsis test compares this prefix with the raw value, before visibleName can change the
    // length.
    const QString shown = text::graphemePrefix(value, 80);
    return QStringLiteral("\u201C") + VudavCommandText::visibleName(shown)
         + (shown.size() < value.size() ? QStringLiteral("\u2026") : QString()) + QStringLiteral("\u201D");
}

// The import's errors carry only a case and a reason; each reads as what is
// wrong with the folder, its reason kept.
QString skillImportSentence(const SkillImportError &e)
{
    using K = SkillImportError::Kind;
    // For the two frontmatter and reading kinds the text is matched word for word against fixed
    // reasons, so these literals must stay equal to those the import reports. A reason that
    // matches none still gets a general sentence that includes it.
    const QString &t = e.text();
    switch (e.kind()) {
    case K::Unreadable:
        if (t == QLatin1String("SKILL.md"))
            return QStringLiteral("SKILL.md is not UTF-8 text.");
        return QStringLiteral("Could not read ") + VudavCommandText::visibleName(t) + QLatin1Char('.');
    case K::MalformedFrontmatter:
        if (t == QLatin1String("missing SKILL.md"))
            return QStringLiteral("The folder has no SKILL.md at its top level.");
        if (t == QLatin1String("missing opening ---"))
            return QStringLiteral("SKILL.md has no front matter: it must begin with a line of three hyphens (---).");
        if (t == QLatin1String("missing closing ---"))
            return QStringLiteral("SKILL.md's front matter is not closed: a line of three hyphens (---) must end it.");
        if (t == QLatin1String("missing description"))
            return QStringLiteral("SKILL.md's front matter has no description.");
        // mid(10) drops the prefix "bad line: ", which is ten characters long: "bad line: foo"
        // leaves foo to be quoted. If the prefix changes, the number must change with it.
        if (t.startsWith(QLatin1String("bad line: ")))
            return QStringLiteral("SKILL.md's front matter has a line that is not \u201Ckey: value\u201D: ")
                 + quotedForUser(t.mid(10)) + QLatin1Char('.');
        // The same cut with a prefix of fifteen characters: "duplicate key: name" leaves name.
        if (t.startsWith(QLatin1String("duplicate key: ")))
            return QStringLiteral("SKILL.md's front matter names ") + quotedForUser(t.mid(15)) + QStringLiteral(" twice.");
        // Any reason not matched above is kept in the message, and sentence supplies the full
        // stop.
        return sentence(QStringLiteral("SKILL.md's front matter is malformed: ") + t);
    case K::MissingName: return QStringLiteral("SKILL.md's front matter has no name.");
    case K::InvalidName:
        return quotedForUser(t)
             + QStringLiteral(" is not a valid skill name: use lower-case letters, digits and hyphens, at most 64.");
    case K::DisallowedCharacters:
        return quotedForUser(t) + QStringLiteral(" holds a control or text-direction character, which a skill may not use.");
    case K::PathTraversal:
        return QStringLiteral("Refused a path outside the skill folder (") + VudavCommandText::visibleName(t) + QStringLiteral(").");
    case K::SymlinkEscape: return VudavCommandText::visibleName(t) + QStringLiteral(" is a link that leads outside the skill folder.");
    case K::Oversized: return QStringLiteral("Too large to import: ") + t + QLatin1Char('.');
    }
    return kFallback;
}

// Payloads taken from a skill's name go through quotedForUser, while UnknownRevision,
// MismatchedRevision and NewerSchema leave the payload out because their sentences stand without
// it.
QString skillStoreSentence(const SkillStoreError &e)
{
    using K = SkillStoreError::Kind;
    switch (e.kind()) {
    case K::CorruptLibrary: return QStringLiteral("The skill library could not be read (") + e.text() + QStringLiteral(").");
    case K::UnknownSkill: return QStringLiteral("The library holds no skill named ") + quotedForUser(e.text()) + QLatin1Char('.');
    case K::UnknownRevision: return QStringLiteral("That skill revision is no longer in the library.");
    case K::InvalidDigest: return QStringLiteral("That skill revision's folder name is malformed (") + e.text() + QStringLiteral(").");
    case K::UntrustedSkill:
        return quotedForUser(e.text()) + QStringLiteral(" is marked untrusted \u2014 mark it reviewed or trusted first.");
    case K::MismatchedRevision: return QStringLiteral("That revision belongs to another skill.");
    case K::NewerSchema: return QStringLiteral("The skill library was written by a newer Corvel \u2014 update to open it.");
    }
    return kFallback;
}

// Holds the hand-written sentences, which describe tries before anything else. An error type
// absent from here, such as those of the objective and team task stores, returns nullopt and is
// worded from its own description or its case name.
std::optional<QString> fixedSentence(const std::exception &error)
{
    // The cast pointer matters: *e has the static type LiveTurnError and so selects the overload
    // with the switch over kinds. Passing error instead would select describe(const std::exception
    // &), which calls this function again without end.
    if (const auto *e = dynamic_cast<const LiveTurnError *>(&error))
        return describe(*e);
    if (const auto *e = dynamic_cast<const SkillImportError *>(&error))
        return skillImportSentence(*e);
    if (const auto *e = dynamic_cast<const SkillStoreError *>(&error))
        return skillStoreSentence(*e);
    if (const auto *e = dynamic_cast<const ProjectStore::StoreError *>(&error)) {
        using K = ProjectStore::StoreError::Kind;
        switch (e->kind()) {
        case K::DuplicateRoot: return QStringLiteral("That folder is already a project.");
        case K::UnknownProject: return QStringLiteral("That project is no longer available.");
        case K::ActiveWorkMustBeResolved:
            return QStringLiteral("This project still has open objectives — resolve or delete them first.");
        case K::EmptyDisplayName: return QStringLiteral("A project needs a name.");
        }
    }
    if (const auto *e = dynamic_cast<const RoutineStore::StoreError *>(&error)) {
        if (e->kind() == RoutineStore::StoreError::Kind::LiveSendNotAccepted)
            return QStringLiteral("Muse did not accept this run. Connect the runtime and try again.");
        // The optional is dereferenced unchecked, which relies on caseForm having a case for each
        // kind of this store. An UnknownWorktree error gives unknownWorktree("x") and then
        // "Unknown worktree."
        return humanize(*caseForm(error));
    }
    if (const auto *e = dynamic_cast<const CheckpointStore::StoreError *>(&error)) {
        using C = CheckpointStore::StoreError::Case;
        switch (e->errorCase()) {
        case C::UnknownCheckpoint: return QStringLiteral("That checkpoint no longer exists.");
        case C::ProjectMismatch: return QStringLiteral("That checkpoint belongs to another project.");
        case C::PathTraversal: return QStringLiteral("Refused a path outside the project (") + e->text() + QStringLiteral(").");
        case C::TooManyFiles: return QStringLiteral("Too many files to checkpoint (%1).").arg(e->number());
        case C::FileTooLarge: return e->text() + QStringLiteral(" is too large to checkpoint.");
        case C::TotalTooLarge:
            // Decimal megabytes, truncated.
            return QStringLiteral("%1 files (%2 MB) is too much to checkpoint.").arg(e->number()).arg(e->secondNumber() / 1000000);
        // The text is a message rather than a path, so it is only tidied into a sentence; a blank
        // one becomes the fallback.
        case C::IoError: return sentence(e->text());
        }
    }
    if (dynamic_cast<const SnapshotStore::StoreError *>(&error))
        return QStringLiteral("That snapshot isn't available — capture changes again.");
    if (const auto *e = dynamic_cast<const ConversationStoreError *>(&error)) {
        using K = ConversationStoreError::Kind;
        switch (e->kind()) {
        case K::CorruptStore: return QStringLiteral("Chat history could not be read.");
        case K::UnknownThread: return QStringLiteral("That chat no longer exists.");
        case K::UnknownMessage: return QStringLiteral("That message no longer exists.");
        case K::NewerSchema: return QStringLiteral("Chat history was written by a newer Corvel — update to open it.");
        case K::InvalidTitle: return QStringLiteral("A chat needs a title.");
        }
    }
    if (const auto *e = dynamic_cast<const DispatchError *>(&error)) {
        switch (e->kind()) {
        case DispatchError::Kind::StaleRevision: return QStringLiteral("Something changed meanwhile — try again.");
        case DispatchError::Kind::Unauthorized: return sentence(e->detail());
        case DispatchError::Kind::DuplicateCommandIgnored: return QStringLiteral("That action already ran.");
        }
    }
    return std::nullopt;
}

} // namespace

// Two kinds share one sentence, since the person has the same thing to do after either: send the
// turn again. The payload is left out of the wording and can be had from textualForm.
QString describe(const LiveTurnError &error)
{
    using K = LiveTurnError::Kind;
    switch (error.kind()) {
    case K::unverifiedCLI: return QStringLiteral("The Dora VEZ didn't report a readable version — check Settings → Setup.");
    case K::hostRetiredDuringStart:
    case K::hostReconnectedBeforeDispatch:
        return QStringLiteral("The runtime restarted while the turn was starting — send it again.");
    case K::alreadyStarting: return QStringLiteral("A turn is already starting.");
    case K::redactionUnavailable:
        return QStringLiteral("Credentials could not be read for safe reply redaction — unlock the keyring and retry. "
                              "Nothing was sent.");
    case K::restoreInProgress: return QStringLiteral("A checkpoint restore is running — wait for it.");
    case K::rootChangedDuringStart: return QStringLiteral("The project folder moved while the turn started.");
    case K::deleteDuringLiveTurn: return QStringLiteral("A turn is running in this chat — stop it first.");
    case K::deleteDuringStartingTurn: return QStringLiteral("A turn is starting in this chat — wait for it to settle first.");
    case K::removeDuringLiveTurn:
        return QStringLiteral("A turn is running in this project — stop it or wait for it to settle first.");
    case K::originGoneDuringStart: return QStringLiteral("The chat or project went away while the turn started.");
    }
    return kFallback;
}

QString describe(const std::exception &error)
{
    // Must come first. The wrapper matches none of the typed casts, so without this step its
    // meaningless own text would be worded. The call goes through the exception_ptr overload and
    // back here, so a wrapper inside a wrapper is opened as well.
    if (const std::exception_ptr inner = wrappedError(error))
        return describe(inner);
    // A fixed sentence wins even when the error also has a description of its own.
    if (auto fixed = fixedSentence(error))
        return *fixed;
    // A description may carry what another program printed (a git hook's
    // verdict, often coloured whether or not a terminal reads it): the
    // window shows its words, not its escape codes.
    const QString own = ProcessLineAssembler::stripANSI(ownDescription(error));
    // Asked separately because a typed error need not derive from Error; either one is enough for
    // a non-empty description to be used as a sentence.
    const bool isTyped = caseForm(error).has_value();
    // A typed error's description, when it has one, is its user sentence.
    if (!own.isEmpty() && (isTyped || dynamic_cast<const Error *>(&error)))
        return sentence(scrubCocoaDump(own));
    // Reached by untyped exceptions and by errors whose description is empty. A what() text of
    // "diskFull" looks like a case name and reads "Disk full.", while "could not open" has spaces
    // and is only capitalized and closed with a full stop.
    const QString form = scrubCocoaDump(ProcessLineAssembler::stripANSI(textualForm(error)));
    if (looksLikeEnumCase(form))
        return humanize(form);
    return sentence(form);
}

// Rethrowing is how the object behind the pointer is reached as a std::exception reference with
// its real type intact, which the dynamic_casts need. A null pointer is not rethrown, and
// something thrown that is no std::exception is swallowed; both end in the fallback.
QString describe(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
    }
    return kFallback;
}

// Follows the same order as describe but skips the fixed sentences: unwrap, then the case form
// with its payload, then the error's own text just as it is, neither trimmed nor punctuated.
QString textualForm(const std::exception &error)
{
    if (const std::exception_ptr inner = wrappedError(error))
        return textualForm(inner);
    if (auto form = caseForm(error))
        return *form;
    return ownDescription(error);
}

QString textualForm(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return textualForm(e);
    } catch (...) {
    }
    // A null pointer or a non-standard exception ends here. The word differs from describe's
    // fallback because this is the technical form, not a sentence.
    return QStringLiteral("unknown");
}

// Trims the text, capitalizes its first character and adds a full stop unless it already ends in a
// full stop, an exclamation mark or a question mark: " disk full " becomes "Disk full." and
// "Done!" stays. Text that already has this shape comes back unchanged, so applying it twice does
// no harm.
QString sentence(const QString &input)
{
    const QString t = text::trimmed(input);
    if (t.isEmpty())
        return kFallback;
    // Takes a whole visible character, since a single QChar could be half of a surrogate pair. The
    // remainder is cut by the length of the original character, which stays right even if its
    // upper-case form is longer.
    const QString first = text::graphemePrefix(t, 1);
    QString result = text::upper(first) + t.mid(first.size());
    const QChar last = result.back();
    if (last != QLatin1Char('.') && last != QLatin1Char('!') && last != QLatin1Char('?'))
        result += QLatin1Char('.');
    return result;
}

// Turns a case name into a sentence in three cuts: drop the payload, keep the part after the last
// dot, start a word at each capital. Thus Store.Kind.unknownPreset("a.b") becomes unknownPreset,
// then unknown and Preset, and finally "Unknown preset."
QString humanize(const QString &input)
{
    // The payload has to go before the split on dots; otherwise a dot inside it, as in "a.b",
    // would make part of the payload look like the case name.
    QString head = input.left(input.indexOf(QLatin1Char('(')) < 0 ? input.size() : input.indexOf(QLatin1Char('(')));
    const QStringList pieces = head.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        head = pieces.back();

    QStringList words;
    QString current;
    for (const QString &g : text::graphemes(head)) {
        // The test for an empty current keeps a leading capital from adding an empty word:
        // NotFound gives Not and Found. Each capital starts a word, so initials would be spelled
        // out letter by letter, and unverifiedCLI depends on its fixed sentence.
        if (isUpperCharacter(g) && !current.isEmpty()) {
            words.append(current);
            current.clear();
        }
        current += g;
    }
    // The loop stores a word only when the next one begins, so the last word is added here.
    if (!current.isEmpty())
        words.append(current);
    for (QString &w : words)
        w = text::lower(w);
    const QString joined = words.join(QLatin1Char(' '));
    // An input with nothing before its parenthesis, or an empty one, leaves no words and gives the
    // fallback.
    return joined.isEmpty() ? kFallback : sentence(joined);
}

bool looksLikeEnumCase(const QString &input)
{
    if (input.isEmpty())
        return false;
    // Ordinary prose usually starts with a capital, and a case name with a lower-case letter; a
    // digit or a sign in front is refused as well.
    if (!isLowerCharacter(text::graphemePrefix(input, 1)))
        return false;
    const qsizetype paren = input.indexOf(QLatin1Char('('));
    // Only the part before the first parenthesis may not hold a space, because payloads often do:
    // illegalTransition(from: nil, to: nil) passes, "could not open (denied)" does not.
    return !input.left(paren < 0 ? input.size() : paren).contains(QLatin1Char(' '));
}

// Replaces the printed form of a Cocoa error with the quoted message inside it. Given Save failed:
// Error Domain=X Code=4 "No such file" UserInfo={}, the head is "Save failed:", the quoted text is
// No such file, and the result is "Save failed: No such file". Text without the marker comes back
// untouched.
QString scrubCocoaDump(const QString &input)
{
    static const QString marker = QStringLiteral("Error Domain=");
    const qsizetype at = input.indexOf(marker);
    if (at < 0)
        return input;
    const QString head = trimBlanks(input.left(at));
    QString quotedText;
    // The search starts at the marker, so quotes in the words before it are not mistaken for the
    // message. Without a closing quote the message stays empty and only the head is used.
    const qsizetype open = input.indexOf(QLatin1Char('"'), at);
    if (open >= 0) {
        const qsizetype close = input.indexOf(QLatin1Char('"'), open + 1);
        if (close >= 0)
            quotedText = input.mid(open + 1, close - open - 1);
    }
    QString result;
    if (head.isEmpty())
        result = quotedText;
    else if (head.endsWith(QLatin1Char(':')) || !quotedText.isEmpty())
        result = head + QLatin1Char(' ') + quotedText;
    else
        result = head;
    // Cutting off the dump's tail can also remove the parenthesis that closed a case's payload. As
    // many are added as are missing; a surplus of closing ones gives a negative count and is left
    // alone.
    const qsizetype missing = result.count(QLatin1Char('(')) - result.count(QLatin1Char(')'));
    if (missing > 0)
        result += QString(missing, QLatin1Char(')'));
    // A dump with neither a head nor a quoted message would leave nothing, so the raw input is
    // returned in its place.
    return result.isEmpty() ? input : result;
}

// Takes off a single full stop, such as the one sentence adds; an exclamation or question mark
// stays, and an empty text comes back empty.
QString withoutFinalFullStop(const QString &s)
{
    return s.endsWith(QLatin1Char('.')) ? s.chopped(1) : s;
}

} // namespace corvel::VudavUserMessage
