// Members of CorvelModel for the review's safe access to a snapshot's changed
// files. Included once, inside the class body of CorvelModel (public section).

// The changed files of `snapshot` whose review diff shows only part of the
// file (cut at the review's cap, binary, a link, refused or unavailable).
// Remembered per snapshot; a scan whose `owner` was cancelled is not.
QCoro::Task<QStringList> partiallyShownChangeFiles(ChangeSnapshot snapshot,
                                                   std::optional<TaskHandle> owner = std::nullopt);
