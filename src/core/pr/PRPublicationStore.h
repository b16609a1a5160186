#pragma once

#include "core/pr/PRPublicationRecords.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QString>

namespace corvel {

// Keeps the pull-request state that must survive a quit or a crash in
// "pr-publication.json": receipts, drafts and the journal of erasures under
// way.
//
// The file is read once, at construction; after that the store only writes
// whole snapshots the model hands it. Every snapshot carries a generation, so
// that an older snapshot reaching the store late never replaces a newer one
// on disk, and a caller whose newer snapshot failed learns that its state is
// not durable.
//
// An actor: saves run one at a time on the store's executor. initialState()
// never changes and may be read from anywhere.
class PRPublicationStore
{
public:
    static inline const QString fileName = QStringLiteral("pr-publication.json");
    static constexpr qint64 maxFileBytes = 8ll * 1024 * 1024;

    // Throws what reading the file threw: PRStoreFileError for a file that is
    // not a regular file, too large or of another schema, DecodingError for
    // JSON of the wrong shape, PosixError when it cannot be read.
    explicit PRPublicationStore(const QString &directory);

    const QString &filePath() const { return m_path; }
    const PRDurableState &initialState() const { return m_initial; }

    QFuture<void> save(PRDurableState state, quint64 generation);

    // Read on the executor; for tests.
    quint64 admittedGeneration();
    quint64 durableGeneration();

private:
    void saveNow(const PRDurableState &state, quint64 generation);

    QString m_path;
    PRDurableState m_initial;
    quint64 m_admitted = 0; // touched only on m_executor
    quint64 m_durable = 0;
    SerialExecutor m_executor;
};

} // namespace corvel
