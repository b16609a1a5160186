/*
 * Gives each refusal its user-facing sentence, chosen by kind when the error is constructed and
 * handed to the Error base. Code that must tell refusals apart uses kind() or operator==, which
 * look at the kind and not at the text.
 */
#include "core/pr/PRPublicationError.h"

namespace corvel {

namespace {

QString publicationSentence(PRPublicationError::Kind kind)
{
    switch (kind) {
    case PRPublicationError::Kind::alreadyRunning:
        return QStringLiteral("A PR publication is already running for this checkout. Wait for its result before retrying.");
    case PRPublicationError::Kind::projectInUse:
        return QStringLiteral("This project is publishing a pull request. Wait for the result before removing it.");
    case PRPublicationError::Kind::unreadableStore:
        return QStringLiteral("Saved PR state could not be read. Restore access to the data folder and reopen Corvel "
                              "before publishing.");
    case PRPublicationError::Kind::erasureRecoveryPending:
        return QStringLiteral("A task removal needs PR recovery. Retry workspace recovery before publishing.");
    case PRPublicationError::Kind::stateBeingErased:
        return QStringLiteral("This task's saved PR information is being erased with its removal. Wait for the removal "
                              "to finish.");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // without a sentence; only a value outside the enum gets here.
    return {};
}

QString fileSentence(PRStoreFileError::Kind kind)
{
    switch (kind) {
    // Covers more than damaged bytes: the store also throws this for a symbolic link to an
    // existing file and for a schemaVersion other than 1.
    case PRStoreFileError::Kind::fileReadCorruptFile:
        return QStringLiteral("The saved PR state file is damaged or not a regular file.");
    case PRStoreFileError::Kind::fileReadTooLarge:
        return QStringLiteral("The saved PR state file is too large to read.");
    // Thrown for a late, older snapshot: with generation 5 admitted but only 3 durable, a save of
    // 4 ends here.
    case PRStoreFileError::Kind::fileWriteUnknown:
        return QStringLiteral("Newer PR state could not be saved, so this older state was not saved either.");
    case PRStoreFileError::Kind::fileWriteOutOfSpace:
        return QStringLiteral("The PR state is too large to save.");
    }
    return {};
}

} // namespace

// The sentence is built from the parameter, because the base is initialized before m_kind.
PRPublicationError::PRPublicationError(Kind kind) : Error(publicationSentence(kind)), m_kind(kind) { }

PRStoreFileError::PRStoreFileError(Kind kind) : Error(fileSentence(kind)), m_kind(kind) { }

} // namespace corvel
