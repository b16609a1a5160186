#include "core/util/OnDemandLibrary.h"

#include "core/util/Log.h"

namespace corvel::OnDemandLibrary {

void *open(const char *soname)
{
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        qCWarning(Log::lifecycle()) << soname << "could not be loaded:" << ::dlerror();
    return library;
}

void reportIncomplete(const char *soname)
{
    qCWarning(Log::lifecycle()) << soname << "lacks an entry point Corvel calls; it is not used";
}

} // namespace corvel::OnDemandLibrary
