#pragma once

#include "core/util/Errors.h"

namespace corvel {

// Refusals around pull-request publication and its saved state; each carries
// the user's sentence.
class PRPublicationError : public Error
{
public:
    enum class Kind { alreadyRunning, projectInUse, unreadableStore, erasureRecoveryPending, stateBeingErased };
    explicit PRPublicationError(Kind kind);
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const PRPublicationError &a, const PRPublicationError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// Why "pr-publication.json" could not be read or written.
class PRStoreFileError : public Error
{
public:
    enum class Kind {
        fileReadCorruptFile,  // not a regular file, or another schema
        fileReadTooLarge,     // larger than the store's limit
        fileWriteUnknown,     // a newer snapshot was accepted but never reached the disk
        fileWriteOutOfSpace,  // the snapshot is larger than the store's limit
    };
    explicit PRStoreFileError(Kind kind);
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const PRStoreFileError &a, const PRStoreFileError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

} // namespace corvel
