#pragma once

#include <QtCore/QString>

namespace corvel::test {

// Names the scenario a re-run of the suite's executable plays as a Corvel window.
inline constexpr char windowScenarioVariable[] = "CORVEL_APP_TEST_WINDOW";
// The draft the "draftThenTerm" scenario types.
inline const QString scenarioDraft = QStringLiteral("typed just before the signal");

// Runs the window application; when its window is shown, plays `scenario`:
// "draftThenTerm" starts the agent host through the model, types a draft
// into a new chat once the host is ready, then sends itself SIGTERM;
// "voiceOnDemand" prints the voice libraries mapped then, makes the
// recognizer dictation on this computer starts with, prints them again and
// quits.
int runWindowScenario(int argc, char **argv, const QString &scenario);

} // namespace corvel::test
