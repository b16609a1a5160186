#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A sanitized test process must run with the options and suppressions the
// scripts export from the build's sanitizer-options.env; without them the
// sanitizer falls back to its defaults and reports what the suppressions
// exist to keep out, or lets a report scroll past.
std::string sanitizerOptionsVariable()
{
#if defined(__SANITIZE_THREAD__)
    return "TSAN_OPTIONS";
#elif defined(__SANITIZE_ADDRESS__)
    return "ASAN_OPTIONS";
#else
    return {};
#endif
}

} // namespace

TEST(SanitizerOptions, ASanitizedTestRunsWithTheBuildsOptions)
{
    const std::string name = sanitizerOptionsVariable();
    if (name.empty())
        GTEST_SKIP() << "not a sanitized build";
    const char *value = std::getenv(name.c_str());
    ASSERT_NE(value, nullptr) << name << " is not set: export the build's sanitizer-options.env";
    EXPECT_NE(std::string(value).find("halt_on_error="), std::string::npos) << value;
#if defined(__SANITIZE_THREAD__)
    EXPECT_NE(std::string(value).find("suppressions="), std::string::npos) << value;
#else
    const char *leaks = std::getenv("LSAN_OPTIONS");
    ASSERT_NE(leaks, nullptr);
    EXPECT_NE(std::string(leaks).find("suppressions="), std::string::npos) << leaks;
#endif
}
