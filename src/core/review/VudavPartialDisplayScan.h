#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace corvel::VudavPartialDisplayScan {

// Diffs produced at once while the review looks for files it shows in part.
inline constexpr int defaultWidth = 4;

// The paths whose diff the review shows only in part, in input order. `diff`
// produces one path's diff text exactly as the review would show it; at most
// `width` of them run at a time, started in path order, each on a thread of
// its own. A diff that throws (git failed, timed out, refused the path)
// counts as shown in part. Blocks the calling thread until every diff ended.
QStringList scan(const QStringList &paths, int width, const std::function<QString(const QString &)> &diff);

} // namespace corvel::VudavPartialDisplayScan
