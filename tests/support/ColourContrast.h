#pragma once

#include <QtGui/QColor>

#include <algorithm>
#include <cmath>

namespace corvel::test {

// Relative luminance and contrast ratio as the accessibility guidelines
// define them, worked out here rather than taken from the palette code the
// tests check.
inline double relativeLuminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace corvel::test
