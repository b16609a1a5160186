#pragma once

// The classic views' module: its plugin is imported by whoever loads them.
namespace corvel::classic {
// The QML import name of the module.
inline constexpr char moduleUri[] = "Corvel.Classic";
}
