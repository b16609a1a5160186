#pragma once

#include "classic/ClassicWindowModel.h"
#include "support/TestSupport.h"

namespace corvel::test {

// The window's work awaits the model's own operations, and the model goes
// with the fixture just after the window. The window lets its work end only
// within a bound, which a loaded machine under a sanitizer can pass; a
// fixture waits as long as the work runs, so none of it resumes into a model
// already gone (the application's model outlives its windows).
inline void letClassicWorkEnd(const ClassicWindowModel &window)
{
    spinEventsUntil([&] { return window.runningWork() == 0; });
}

} // namespace corvel::test
