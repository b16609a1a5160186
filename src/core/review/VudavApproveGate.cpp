/*
 * Decides whether a snapshot may be approved and words the reasons and labels shown for it.
 * blocker runs down its checks in order and returns the text of the first that fails; it leans on
 * liveMismatch for the working tree and on acknowledges for files shown only in part. No state is
 * kept, so the result depends on the inputs alone.
 */
#include "core/review/VudavApproveGate.h"

namespace corvel::VudavApproveGate {

namespace {

QString approveGateCountPhrase(qint64 count)
{
    return count == 1 ? QStringLiteral("1 file is") : QString::number(count) + QStringLiteral(" files are");
}

} // namespace

bool liveMismatch(const std::optional<Uuid> &currentSnapshot, const std::optional<LiveMatch> &live)
{
    // A missing comparison, or one made for another snapshot, is not a mismatch, so it does not
    // block approval.
    return currentSnapshot && live && live->id == *currentSnapshot && !live->matches;
}

bool acknowledges(const std::optional<Uuid> &currentSnapshot, const std::optional<Acknowledgement> &acknowledged,
                  const QSet<QString> &paths)
{
    if (!currentSnapshot || !acknowledged || acknowledged->snapshotID != *currentSnapshot)
        return false;
    // Each path must be ticked: a tick for {a, b} covers {a} but not {a, c}. An empty set passes
    // once the snapshot matches.
    for (const QString &path : paths)
        if (!acknowledged->paths.contains(path))
            return false;
    return true;
}

std::optional<QString> blocker(const Inputs &in)
{
    if (!in.currentSnapshot)
        return QStringLiteral("Capture a snapshot first \u2014 there is nothing to approve.");
    if (in.approvalValid)
        return QStringLiteral("This snapshot is already approved.");
    if (in.working)
        return QStringLiteral("Approving\u2026");
    if (liveMismatch(in.currentSnapshot, in.live))
        return QStringLiteral("The working tree no longer matches this snapshot \u2014 recapture, then approve.");
    if (in.reviewerName.trimmed().isEmpty())
        return QStringLiteral("Enter a reviewer name \u2014 the approval records who approved it.");
    // A tick made for another snapshot fails here, so a new snapshot id needs a new tick.
    if (!in.partialPaths.isEmpty() && !acknowledges(in.currentSnapshot, in.acknowledged, in.partialPaths))
        return QStringLiteral("Tick the acknowledgement above: ") + approveGateCountPhrase(in.partialPaths.size())
               + QStringLiteral(" only partially shown in this review.");
    return std::nullopt;
}

QString partialWarning(qint64 count)
{
    return approveGateCountPhrase(count)
           + QStringLiteral(" only partially shown in this review (size cap, binary, symlink or no diff). Approval "
                            "covers the whole file, not just what is shown.");
}

QString partialAcknowledgeLabel(qint64 count)
{
    return QStringLiteral("I understand ") + QString::number(count) + QStringLiteral(" file")
           + (count == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) + QStringLiteral(" only partially shown");
}

} // namespace corvel::VudavApproveGate
