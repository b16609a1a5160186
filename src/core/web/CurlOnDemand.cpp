// libcurl, opened the first time a download or a connector's bridge makes a
// request. Linked into the executable, it and the libraries under it (two TLS
// stacks, Kerberos, LDAP, SSH, RTMP, IDN...) were loaded, relocated and
// mapped at every start of the window, which makes no request of its own.
//
// The entry points Corvel calls are defined here and hand each call to the
// library's own, so the code that uses them is written against curl.h as
// usual. They are not exported (the executable exports nothing the library
// would bind to), and the library resolves its own calls within itself.
//
// Compiled on its own (see src/CMakeLists.txt): the definitions below need
// curl.h without its type-checking macros, which other files keep.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "core/util/OnDemandLibrary.h"

#include <cstdarg>

namespace {

struct CurlEntryPoints
{
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_socket_action) multiSocketAction = nullptr;
    decltype(&::curl_multi_timeout) multiTimeout = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
};

const CurlEntryPoints &curlLibrary()
{
    using corvel::OnDemandLibrary::resolve;
    static const CurlEntryPoints entries = [] {
        CurlEntryPoints e;
        void *library = corvel::OnDemandLibrary::open("libcurl.so.4");
        if (!library)
            return e;
        bool complete = true;
        resolve(library, "curl_global_init", e.globalInit, complete);
        resolve(library, "curl_easy_init", e.easyInit, complete);
        resolve(library, "curl_easy_setopt", e.easySetopt, complete);
        resolve(library, "curl_easy_perform", e.easyPerform, complete);
        resolve(library, "curl_easy_cleanup", e.easyCleanup, complete);
        resolve(library, "curl_easy_getinfo", e.easyGetinfo, complete);
        resolve(library, "curl_easy_strerror", e.easyStrerror, complete);
        resolve(library, "curl_slist_append", e.slistAppend, complete);
        resolve(library, "curl_slist_free_all", e.slistFreeAll, complete);
        resolve(library, "curl_multi_init", e.multiInit, complete);
        resolve(library, "curl_multi_setopt", e.multiSetopt, complete);
        resolve(library, "curl_multi_add_handle", e.multiAddHandle, complete);
        resolve(library, "curl_multi_remove_handle", e.multiRemoveHandle, complete);
        resolve(library, "curl_multi_socket_action", e.multiSocketAction, complete);
        resolve(library, "curl_multi_timeout", e.multiTimeout, complete);
        resolve(library, "curl_multi_info_read", e.multiInfoRead, complete);
        resolve(library, "curl_multi_cleanup", e.multiCleanup, complete);
        if (!complete) {
            corvel::OnDemandLibrary::reportIncomplete("libcurl.so.4");
            return CurlEntryPoints{};
        }
        return e;
    }();
    return entries;
}

// Hands an option and the value that follows it to libcurl, the value read
// as libcurl itself reads it: the option's number says its type. `missing`
// is the answer when the library could not be opened.
template<typename Code, typename Option, typename Handle>
Code forwardCurlOption(Code (*set)(Handle *, Option, ...), Code missing, Handle *handle, Option option, va_list args)
{
    if (!set)
        return missing;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return set(handle, option, va_arg(args, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT)
        return set(handle, option, va_arg(args, void *));
    if (option < CURLOPTTYPE_OFF_T)
        return set(handle, option, va_arg(args, void (*)()));
    if (option < CURLOPTTYPE_BLOB)
        return set(handle, option, va_arg(args, curl_off_t));
    return set(handle, option, va_arg(args, void *));
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    const auto f = curlLibrary().globalInit;
    return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init(void)
{
    const auto f = curlLibrary().easyInit;
    return f ? f() : nullptr;
}

CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    va_list args;
    va_start(args, option);
    const CURLcode code = forwardCurlOption(curlLibrary().easySetopt, CURLE_FAILED_INIT, curl, option, args);
    va_end(args);
    return code;
}

CURLcode curl_easy_perform(CURL *curl)
{
    const auto f = curlLibrary().easyPerform;
    return f ? f(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL *curl)
{
    if (const auto f = curlLibrary().easyCleanup)
        f(curl);
}

CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...)
{
    const auto f = curlLibrary().easyGetinfo;
    if (!f)
        return CURLE_FAILED_INIT;
    // Every piece of information is written through a pointer.
    va_list args;
    va_start(args, info);
    const CURLcode code = f(curl, info, va_arg(args, void *));
    va_end(args);
    return code;
}

const char *curl_easy_strerror(CURLcode code)
{
    const auto f = curlLibrary().easyStrerror;
    return f ? f(code) : "libcurl could not be loaded";
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text)
{
    const auto f = curlLibrary().slistAppend;
    return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist *list)
{
    if (const auto f = curlLibrary().slistFreeAll)
        f(list);
}

CURLM *curl_multi_init(void)
{
    const auto f = curlLibrary().multiInit;
    return f ? f() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...)
{
    va_list args;
    va_start(args, option);
    const CURLMcode code = forwardCurlOption(curlLibrary().multiSetopt, CURLM_INTERNAL_ERROR, multi, option, args);
    va_end(args);
    return code;
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *curl)
{
    const auto f = curlLibrary().multiAddHandle;
    return f ? f(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *curl)
{
    const auto f = curlLibrary().multiRemoveHandle;
    return f ? f(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int mask, int *running)
{
    const auto f = curlLibrary().multiSocketAction;
    return f ? f(multi, socket, mask, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM *multi, long *milliseconds)
{
    const auto f = curlLibrary().multiTimeout;
    return f ? f(multi, milliseconds) : CURLM_INTERNAL_ERROR;
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *left)
{
    const auto f = curlLibrary().multiInfoRead;
    return f ? f(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM *multi)
{
    const auto f = curlLibrary().multiCleanup;
    return f ? f(multi) : CURLM_INTERNAL_ERROR;
}

} // extern "C"
