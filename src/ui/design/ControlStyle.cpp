#include "ControlStyle.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvel::ControlStyle {

void chooseBasic(int &argc, char **&argv)
{
    // Qt keeps the arguments for the application's life.
    static std::vector<char *> withStyle;
    static char option[] = "-style";
    static char basic[] = "Basic";
    // `argv` may be this list itself, from an earlier call.
    std::vector<char *> given(argv, argv + argc);
    const auto engineArguments = std::find_if(given.begin(), given.end(),
                                              [](const char *a) { return std::strcmp(a, "--webEngineArgs") == 0; });
    given.insert(engineArguments, { option, basic });
    argc = int(given.size());
    given.push_back(nullptr);
    withStyle = std::move(given);
    argv = withStyle.data();
}

} // namespace corvel::ControlStyle
