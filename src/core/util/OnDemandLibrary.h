#pragma once

// A library Corvel opens the first time it is used rather than links, so
// that it and the libraries under it cost a launch nothing (libcurl,
// libsecret, libcrypto). Each is opened once, by whichever thread asks first, and
// never closed; its entry points are used all of them or none.

#include <dlfcn.h>

namespace corvel::OnDemandLibrary {

// The library, or null (logged, with the loader's reason) when it cannot be opened.
void *open(const char *soname);
// Logs that `soname` lacks one of the entry points Corvel calls, so it is not used.
void reportIncomplete(const char *soname);

// Looks up `name` in `library` into `entry`; `complete` stays true only
// while every lookup finds its entry point.
template<typename F>
void resolve(void *library, const char *name, F &entry, bool &complete)
{
    entry = reinterpret_cast<F>(::dlsym(library, name));
    complete = complete && entry;
}

} // namespace corvel::OnDemandLibrary
