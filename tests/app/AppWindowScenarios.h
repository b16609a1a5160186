#pragma once

#include <QtCore/QString>

namespace corvel::test {

// Names the scenario a re-run of the suite's executable plays as a Corvel window.
inline constexpr char windowScenarioVariable[] = "CORVEL_APP_TEST_WINDOW";
// The draft the "draftThenTerm" scenario types.
inline const QString scenarioDraft = QStringLiteral("typed just before the signal");

// The folder the "replyThenHold" scenario registers as its project.
inline constexpr char scenarioProjectVariable[] = "CORVEL_APP_TEST_PROJECT";
// The `muse` that "signOutThenTerm" signs out with and "updateThenTerm"
// updates, quitting once a "muse.pids" file appears beside it; and that
// "updateWhileQuitting" updates and "signInWhileQuitting" signs in with
// once the quit stops the host.
inline constexpr char scenarioMuseVariable[] = "CORVEL_APP_TEST_MUSE";

// What "replyThenHold" sends, and how the reply its agent is to give begins.
inline const QString scenarioRequest = QStringLiteral("Count slowly");
inline const QString scenarioReplyStart = QStringLiteral("Counting: one.");

// Runs the window application; when its window is shown, plays `scenario`:
// "draftThenTerm" starts the agent host through the model, types a draft
// into a new chat once the host is ready, then sends itself SIGTERM;
// "voiceOnDemand" prints the voice libraries mapped then, makes the
// recognizer dictation on this computer starts with, prints them again and
// quits.
// "openingSize" prints the size the window opened at, its screen's free
// area and the window's least size without and with its frame, and quits.
// "stylesAtFirstFrame" prints which of Qt's control style libraries are
// mapped then, and quits.
// "replyThenHold" sends into a new project and reports on standard error
// once its reply has begun on disk, then waits to be killed.
// "replyThenDisplayLost" sends the same, and once the reply has begun in
// memory leaves with exit(1), as the loss of the display ends a window, saying
// on standard error whether the reply was still unsaved.
// "quitWhileLoading" asks the application to quit, and "termWhileLoading"
// sends itself SIGTERM, at the first turn of the event loop, while the
// window loads; each says on standard error whether the window was made by then.
int runWindowScenario(int argc, char **argv, const QString &scenario);

} // namespace corvel::test
