#pragma once

#include <QtCore/QString>

#include <exception>

namespace corvel::VudavUserMessage {

// One sentence for the user about any error: the error's own readable text,
// cleaned of surrounding white space; a fallback for errors that carry none.
QString describe(const std::exception &error);
QString describe(std::exception_ptr error);

// The sentence with exactly one final "." removed when it ends in one, for
// embedding in a longer sentence.
QString withoutFinalFullStop(const QString &sentence);

} // namespace corvel::VudavUserMessage
