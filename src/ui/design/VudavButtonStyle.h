#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel::VudavButtonStyle {

// In this order.
enum class Kind { primary, secondary, dangerGhost };

std::optional<Kind> kindFromRaw(const QString &raw);

// 0.45 when disabled whatever the pressed state, else 0.75 when pressed, else 1.
double opacity(bool enabled, bool pressed);

// Colour names of the VudavTheme singleton; `border` empty for none.
struct Look
{
    QString foreground;
    QString fill;
    double fillOpacity = 1;
    QString border;
};
Look look(Kind kind);

} // namespace corvel::VudavButtonStyle
