#pragma once

#include "ui/shell/VudavRailDestination.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// The four connection states the rail's footer shows.
enum class VudavRuntimeState { connected, connecting, sleeping, offline };

namespace VudavRail {

// The first true flag, in the order connected, connecting, sleeping; offline
// when none is set.
VudavRuntimeState runtimeState(bool connected, bool connecting, bool sleeping);
// "Connected", "Connecting…", "Sleeping", "Offline".
QString label(VudavRuntimeState state);
// The token of the footer's dot: "successFill", "accentFill" or "tertiaryText".
QString dotToken(VudavRuntimeState state);
// "1 item needs attention", "3 items need attention".
QString badgeValue(qint64 count);
// "Runtime: Offline", "Runtime: Connected, Muse 1.3.0".
QString runtimeAccessibilityLabel(VudavRuntimeState state, const std::optional<QString> &line);
// The three-number version a CLI version line carries, if it carries one.
std::optional<QString> cliVersion(const std::optional<QString> &versionLine);
// "Muse 1.1.4" for a line that reads as version 1.1.4, whether or not that
// version is supported; none for an absent or unreadable line.
std::optional<QString> shortVersion(const std::optional<QString> &versionLine);

} // namespace VudavRail

// Captions of the screens the window hosts inside its common chrome.
namespace VudavHostedScreens {

QString connectorCountCaption(qint64 count);
QString routineCountCaption(qint64 count);
QString taskCountCaption(qint64 count);
// "1 revisions · 0 host": no singular forms.
QString skillsCountCaption(qint64 revisions, qint64 host);
// The settings page's connection line.
QString settingsCaption(bool connected, bool connecting, bool sleeping, const std::optional<QString> &versionLine);

} // namespace VudavHostedScreens

} // namespace corvel
