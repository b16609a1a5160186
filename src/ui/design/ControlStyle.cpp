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
    withStyle.assign(argv, argv + argc);
    const auto engineArguments = std::find_if(withStyle.begin(), withStyle.end(),
                                              [](const char *a) { return std::strcmp(a, "--webEngineArgs") == 0; });
    withStyle.insert(engineArguments, { option, basic });
    argc = int(withStyle.size());
    withStyle.push_back(nullptr);
    argv = withStyle.data();
}

} // namespace corvel::ControlStyle
