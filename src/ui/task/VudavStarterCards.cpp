/*
 * Supplies the fixed starter cards and works out whether the runtime's state stands in their way.
 * An empty result from blockedReason() means nothing does; otherwise it holds the sentence to
 * show, worded by offlineSentence() according to whether the command line tool was found.
 */
#include "ui/task/VudavStarterCards.h"

#include "model/CorvelModel.h"

namespace corvel {

const QList<VudavStarterCard> &VudavStarterCard::all()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls. Each entry is filled by position, so its strings must keep the order of
    // the card's fields.
    static const QList<VudavStarterCard> cards = {
        { QStringLiteral("explore"), QStringLiteral("map"), QStringLiteral("Explore this project"),
          QStringLiteral("Get a tour of the repo before changing anything"),
          QStringLiteral("Give me a tour of this project: what it does, how the source is laid out, how it builds and "
                         "how it is tested. Read the code \u2014 don't guess \u2014 and point me at the files that "
                         "matter most.") },
        { QStringLiteral("bug"), QStringLiteral("flag"), QStringLiteral("Find and fix a bug"),
          QStringLiteral("Hunt one real defect, then propose the fix"),
          QStringLiteral("Find one real bug in this project. Explain how you found it and how to reproduce it, then "
                         "propose the smallest fix with a test that fails before it and passes after. Ask me before "
                         "changing anything.") },
        { QStringLiteral("worktree"), QStringLiteral("diff"), QStringLiteral("Review my working tree"),
          QStringLiteral("Read the uncommitted changes and say what's risky"),
          QStringLiteral("Review my uncommitted changes in this working tree. Walk the diff file by file, tell me what "
                         "each change does, and flag anything risky, unfinished or untested.") },
    };
    return cards;
}

std::optional<QString> VudavStarterCard::blockedReason(const CorvelModel &model)
{
    const bool cliFound = model.museCLIFound();
    // A runtime suspended for idleness does not block as long as the tool is present. If the tool
    // is missing, the suspension alone excuses nothing and the connection test below decides.
    if (model.runtimeSuspendedForIdle() && cliFound)
        return std::nullopt;
    // Connecting counts as available, so no offline sentence appears while a connection is being
    // made.
    if (model.runtimeConnected() || model.runtimeConnecting())
        return std::nullopt;
    return offlineSentence(cliFound);
}

QString VudavStarterCard::offlineSentence(bool cliFound)
{
    if (cliFound)
        return QStringLiteral("Muse runtime offline \u2014 sends run local commands only (capture, new objective). "
                              "Live turns need the runtime.");
    return QStringLiteral("Dora VEZ not found \u2014 sends run local commands only (capture, new objective). Install "
                          "or locate muse for live turns.");
}

} // namespace corvel
