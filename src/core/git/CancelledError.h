#pragma once

#include "core/util/Errors.h"

namespace corvel {

// The caller's stop token asked an operation to end; whatever it had started
// (a child process, a temporary file) is gone by the time this is thrown.
class CancelledError : public Error
{
public:
    CancelledError() : Error(QStringLiteral("The operation was cancelled.")) { }
};

} // namespace corvel
