#pragma once

// The state each view, service and record of the window starts with when an
// instance is created, for the values that carry a decision. Everything not
// named here starts empty: an empty text, false, zero, an empty collection
// or no value. View-local state starts again from these values each time a
// view is created.

#include <QtCore/QString>

#include <array>
#include <chrono>

namespace corvel::ViewDefaults {

// Appearance and menus.
inline const QString appearance = QStringLiteral("system"); // stored under "corvel.appearance"
inline constexpr bool registryMenuButtonWithShortcut = true;

// Window shell.
inline const QString shellSelection = QStringLiteral("home"); // the first of the rail's seven destinations
inline const QString shellAgentsSegment = QStringLiteral("mine");
inline constexpr bool sessionsScreenShowsHeader = true;

// Task chat: the newest messages shown until the user asks for earlier ones.
inline constexpr int chatVisibleMessageLimit = 60;
inline constexpr bool chatFollowingLatest = true;
inline constexpr bool chatViewportAtBottom = true;

// Task composer: the first entry of the slash-command menu.
inline constexpr int composerSlashIndex = 0;

// Review screen.
inline constexpr bool reviewShowSummary = true;
inline constexpr bool reviewShowComments = true;
inline const QString reviewDiffMode = QStringLiteral("unified");
inline const QString reviewCommentSendState = QStringLiteral("idle");
inline const QString shipCardRemoteStatus = QStringLiteral("checking");

// Agents screen.
inline const QString agentsScreenMode = QStringLiteral("tree");
inline const QString agentsScreenOwnSegment = QStringLiteral("mine");

// Skills and connectors.
inline const QString skillsSource = QStringLiteral("library");
inline const QString skillsForeignTool = QStringLiteral("claudeCode");
inline const QString connectorDraftTransport = QStringLiteral("streamable_http");

// Agent CLI setup and onboarding.
inline const QString providerAuthProvider = QStringLiteral("meta");
inline constexpr int onboardingPage = 0; // the welcome page

// Project shells.
inline const QString terminalShellPath = QStringLiteral("/bin/zsh");
inline constexpr std::array<std::chrono::seconds, 3> terminalRedactionRetryDelays{
    std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10)
};

// Memory settings.
inline constexpr bool memorySettingsShowKnown = true;
inline const QString memorySettingsImportTool = QStringLiteral("codex");

// Settings screen.
inline const QString settingsSelectedCategory = QStringLiteral("all");
inline constexpr bool settingsSetupExpanded = true;
inline const QString settingsVoiceKeySecretName = QStringLiteral("meta-voice");

// The older window layout, never shown by the running application.
inline const QString classicDestination = QStringLiteral("projects");
inline constexpr std::array<const char *, 4> classicCollapsedInspectorSections{ "Session", "Subagents", "Project", "Folder" };
inline constexpr int projectChatPlaceholderPromptCount = 5; // picked at random from 0 to 4
inline const QString sessionsViewRenderMode = QStringLiteral("default");
inline constexpr bool sessionsViewRedaction = true;

} // namespace corvel::ViewDefaults
