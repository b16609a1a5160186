#pragma once

#include <QtCore/QString>

#include <exception>
#include <optional>

namespace corvel {
class LiveTurnError;
}

/**
 * The one way an error reaches the user: as one short sentence.
 *
 * Errors the stores, the dispatcher, the conversation store and the live turn
 * raise map to fixed sentences; an error with a readable description of its
 * own is shown as that description made into a sentence; anything else is
 * cleaned into a sentence from its textual form.
 *
 * Pure functions without state; safe on any thread.
 */
namespace corvel::VudavUserMessage {

QString describe(const std::exception &error);
QString describe(std::exception_ptr error);
QString describe(const LiveTurnError &error);

// "someCaseName(payload)" or "Type.someCaseName" becomes "Some case name."
QString humanize(const QString &text);
// Replaces a system error dump ('… Error Domain=… Code=… "text" UserInfo=…')
// by the text it quotes.
QString scrubCocoaDump(const QString &text);

// The sentence with exactly one final "." removed, for use inside a longer
// sentence.
QString withoutFinalFullStop(const QString &sentence);

// The error's textual form as the program itself writes it: the case and its
// payload for the typed errors that carry no text of their own, else the
// error's description. Status lines use this, never the user's sentence.
QString textualForm(const std::exception &error);
QString textualForm(std::exception_ptr error);

// Exposed for tests of the text rules.
QString sentence(const QString &text);
bool looksLikeEnumCase(const QString &text);

} // namespace corvel::VudavUserMessage
