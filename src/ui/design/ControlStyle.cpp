#include "ControlStyle.h"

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
    given.insert(given.end(), { option, basic, nullptr });
    argc = int(given.size()) - 1;
    withStyle = std::move(given);
    argv = withStyle.data();
}

} // namespace corvel::ControlStyle
