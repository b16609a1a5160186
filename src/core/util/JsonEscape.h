#pragma once

// Pieces of JSON's string escapes that the hand-written scanners share.
namespace corvel::json_escape {

// The value of one hex digit, or -1.
constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a \u escape from its four hex digits at `at`, or -1 when
// fewer than four hex digits stand before end.
constexpr int codeUnit(const char *at, const char *end)
{
    if (end - at < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(at[i]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

} // namespace corvel::json_escape
