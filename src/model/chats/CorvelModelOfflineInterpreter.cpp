// What a message means while no agent host is connected.

#include "model/CorvelModel.h"

#include "core/store/ProjectStore.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"


namespace corvel {

namespace {

// Maximal runs of letters; digits, spaces and punctuation separate words.
QSet<QString> offlineWords(const QString &lowered)
{
    QSet<QString> words;
    QString current;
    // Walks whole code points, so a letter stored as a surrogate pair is tested as one character.
    // "re-open 2 files" gives "re", "open" and "files".
    for (const char32_t c : lowered.toUcs4()) {
        if (QChar::isLetter(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            words.insert(current);
            current.clear();
        }
    }
    // A word at the very end has no separator after it to store it.
    if (!current.isEmpty())
        words.insert(current);
    return words;
}

QString offlineFailure(const QString &prefix, std::exception_ptr error)
{
    // The description may or may not end in a full stop; removing one and adding one gives a
    // single stop either way.
    return prefix + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error)) + QLatin1Char('.');
}

} // namespace

QCoro::Task<QString> CorvelModel::interpretCommand(QString text, CommandOrigin origin, Uuid commandID)
{
    // Both the id and its record are needed: the id for the commands, the record for the name in
    // the reply.
    const auto project = selected();
    if (!selectedID() || !project)
        co_return QStringLiteral("no project selected.");
    const QString displayName = project->displayName;
    const QString lowered = text::lower(text);

    static const QString objectivePrefix = QStringLiteral("new objective ");
    // Tested before the single words, so "new objective capture logs" drafts an objective and
    // takes no snapshot.
    if (lowered.startsWith(objectivePrefix)) {
        // Cut from the text as typed, not the lowered copy, so "New Objective Fix Login" keeps the
        // title "Fix Login".
        const QString title = text::trimmed(text.mid(objectivePrefix.size()));
        if (title.isEmpty())
            co_return QStringLiteral("give the objective a title.");
        std::exception_ptr failure;
        try {
            const auto now = selectedID();
            if (!now)
                throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject,
                                               QStringLiteral("none-selected"));
            auto drafting = draftObjective(title, title, *now, origin, commandID);
            co_await drafting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return offlineFailure(QStringLiteral("draft failed: "), failure);
        co_return QStringLiteral("objective drafted: ") + title + QLatin1Char('.');
    }

    // Whole words only: "reopen" does not count as "open", nor "captured" as "capture". A message
    // with both words matches neither branch and gets the closing hint.
    const QSet<QString> words = offlineWords(lowered);
    const bool capture = words.contains(QStringLiteral("capture"));
    const bool open = words.contains(QStringLiteral("open"));
    if (capture && !open) {
        std::exception_ptr failure;
        try {
            auto capturing = captureChanges(origin, commandID);
            co_await capturing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return offlineFailure(QStringLiteral("capture failed: "), failure);
        const auto snapshot = currentSnapshot();
        // Without a current snapshot the reply counts 0 files.
        co_return QStringLiteral("snapshot captured (%1 files).").arg(snapshot ? snapshot->files.size() : 0);
    }
    if (open && !capture) {
        std::exception_ptr failure;
        try {
            // Selects the current project again whatever name the message holds, so "open website"
            // stays where it is; the reply says so. The id is present, as it was checked at the
            // top and nothing on this path has waited since.
            auto selecting = select(*selectedID(), origin, commandID);
            co_await selecting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return offlineFailure(QStringLiteral("open failed: "), failure);
        co_return QStringLiteral("re-opened ") + displayName
            + QStringLiteral(" (project switching by name is not supported yet).");
    }
    co_return QStringLiteral("I can't do that yet \u2014 try \u201Ccapture\u201D or \u201Cnew objective <title>\u201D.");
}

} // namespace corvel
