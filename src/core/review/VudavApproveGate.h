#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// What the approve card decides before an approval may be recorded: the one
// blocker shown on its disabled button, and the reviewer's acknowledgement
// of files the review showed only in part. Pure, so the card's view-model
// and its task check the same rules.

namespace corvel {

namespace VudavApproveGate {

// The reviewer's tick: which partially shown files of which snapshot.
struct Acknowledgement
{
    Uuid snapshotID;
    QSet<QString> paths;

    bool operator==(const Acknowledgement &) const = default;
};

// The last live-tree comparison, for the snapshot it was made for.
struct LiveMatch
{
    Uuid id;
    bool matches = false;
};

// True only for a comparison of the current snapshot that found it differing.
bool liveMismatch(const std::optional<Uuid> &currentSnapshot, const std::optional<LiveMatch> &live);
bool acknowledges(const std::optional<Uuid> &currentSnapshot, const std::optional<Acknowledgement> &acknowledged,
                  const QSet<QString> &paths);

struct Inputs
{
    std::optional<Uuid> currentSnapshot;
    bool approvalValid = false;
    bool working = false;
    std::optional<LiveMatch> live;
    QString reviewerName;
    QSet<QString> partialPaths;
    std::optional<Acknowledgement> acknowledged;
};

// The first reason approval is blocked, or none when it may proceed.
std::optional<QString> blocker(const Inputs &inputs);

QString partialWarning(qint64 count);
QString partialAcknowledgeLabel(qint64 count);

} // namespace VudavApproveGate

} // namespace corvel
