/*
 * Builds a model filled with fixed review data, so a view can be drawn without a real project. The
 * sample patch is a constant, and makeModel opens a data folder, creates a snapshot and stores
 * file selection, diff text, check runs and chat in the model through its setters. The parts are
 * tied by values: the selection uses a path from the snapshot's files, and both runs carry the
 * snapshot's digest.
 */
#include "ui/review/VudavReviewPreview.h"

#include "core/util/PrivateTemp.h"

namespace corvel::VudavReviewPreview {

// One hunk with context, removed and added lines together. Its file path is the same as the first
// entry of the file list in makeModel, which is the one selected there, so the two need to change
// together.
const QString diffText = QStringLiteral(
        "diff --git a/Sources/Review/DiffParser.swift b/Sources/Review/DiffParser.swift\n"
        "index 3f1c2aa..9be04d1 100644\n"
        "--- a/Sources/Review/DiffParser.swift\n"
        "+++ b/Sources/Review/DiffParser.swift\n"
        "@@ -41,12 +41,27 @@ struct DiffParser {\n"
        "     func parse(_ text: String) -> DiffFile {\n"
        "         var file = DiffFile()\n"
        "-        for line in text.split(separator: \"\\n\") {\n"
        "+        var hunk: Hunk?\n"
        "+        for line in text.split(separator: \"\\n\", omittingEmptySubsequences: false) {\n"
        "+            if line.hasPrefix(\"@@\") {\n"
        "+                if let done = hunk { file.hunks.append(done) }\n"
        "+                hunk = Hunk(header: String(line))\n"
        "+                continue\n"
        "+            }\n"
        "             file.lines.append(String(line))\n"
        "         }\n"
        "+        if let done = hunk { file.hunks.append(done) }\n"
        "         return file\n"
        "     }\n");

// The caller owns the returned model. Ids and times are made anew on each call, so two models
// never share a snapshot id.
std::unique_ptr<CorvelModel> makeModel()
{
    auto model = CorvelModel::openDataFolder(PrivateTemp::makeFolder(QStringLiteral("vudav-review-preview-store-")));
    const QList<FileDigest> files{
        { QStringLiteral("Sources/Review/DiffParser.swift"), QStringLiteral("d1"), ChangeKind::Modified, 42, 9, false },
        { QStringLiteral("Sources/Review/ReviewScreen.swift"), QStringLiteral("d2"), ChangeKind::Modified, 6, 5, false },
        { QStringLiteral("Tests/Review/DiffParserTests.swift"), QStringLiteral("d3"), ChangeKind::Added, 13, 0, false },
    };
    const ChangeSnapshot snapshot = ChangeSnapshot::make(Uuid::create(), Uuid::create(), QStringLiteral("a41f9c2e19b4c7d0"),
                                                         files, ReviewBoundaryState::Stable, Date::fromSystemTime(std::chrono::system_clock::now()));
    model->setChangeSnapshots({ snapshot });
    // The id must be that of a snapshot in the list set just before, as the current snapshot is
    // named by id alone.
    model->setCurrentSnapshotID(snapshot.id);
    model->setSelectedFilePath(files.front().path);
    model->setDiffText(diffText);
    model->setDiffNotice(std::nullopt);

    VerificationRun passed;
    passed.id = Uuid::create();
    passed.recipeRevision = QStringLiteral("rev-1");
    // Links the run to the snapshot built above by digest, not by id.
    passed.snapshotDigest = snapshot.manifestDigest;
    passed.startedAt = Date::fromSystemTime(std::chrono::system_clock::now());
    passed.result = VerificationResult::Passed;
    passed.testSummary = QStringLiteral("42 tests \u00b7 0 failures");
    // Starts as a copy, so the digest and the start time stay equal to those of the passed run.
    // Whatever has to differ, the id above all, is overwritten below.
    VerificationRun failed = passed;
    failed.id = Uuid::create();
    failed.recipeRevision = QStringLiteral("rev-2");
    failed.result = VerificationResult::Failed;
    failed.output = QStringLiteral("warning: variable 'hunk' was never mutated");
    failed.testSummary = QStringLiteral("2 warnings");
    model->setVerificationRuns({ passed, failed });

    ChatMessage reply;
    reply.id = Uuid::create();
    reply.role = ChatMessage::Role::Assistant;
    reply.text = QStringLiteral("I split the diff parser into hunks, kept empty lines, and added tests for both.");
    reply.createdAt = Date::fromSystemTime(std::chrono::system_clock::now());
    model->setChatMessages({ reply });
    return model;
}

} // namespace corvel::VudavReviewPreview
