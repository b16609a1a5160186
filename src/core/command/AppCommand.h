#pragma once

#include "core/command/AppAction.h"
#include "core/json/Json.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// The UI element or mode a command came from; its text is the case name.
enum class CommandOrigin {
    Toolbar,
    Menu,
    Keyboard,
    CommandPalette,
    Sidebar,
    VoiceConversation,
    VoiceConfirmation,
    Composer,
    Scheduled,
};

inline constexpr auto commandOriginTexts = json::enumTable<CommandOrigin>(
        std::pair{ CommandOrigin::Toolbar, std::string_view("toolbar") },
        std::pair{ CommandOrigin::Menu, std::string_view("menu") },
        std::pair{ CommandOrigin::Keyboard, std::string_view("keyboard") },
        std::pair{ CommandOrigin::CommandPalette, std::string_view("commandPalette") },
        std::pair{ CommandOrigin::Sidebar, std::string_view("sidebar") },
        std::pair{ CommandOrigin::VoiceConversation, std::string_view("voiceConversation") },
        std::pair{ CommandOrigin::VoiceConfirmation, std::string_view("voiceConfirmation") },
        std::pair{ CommandOrigin::Composer, std::string_view("composer") },
        std::pair{ CommandOrigin::Scheduled, std::string_view("scheduled") });

// Exact, case-sensitive match; any other text is absent.
std::optional<CommandOrigin> commandOriginFromText(const QString &text);
QString commandOriginText(CommandOrigin origin);

inline void to_json(Json &j, CommandOrigin o) { j = std::string(commandOriginTexts.text(o)); }
inline void from_json(const Json &j, CommandOrigin &o) { o = commandOriginTexts.decode(j, "origin"); }

// The window and selection a command was issued in. The application issues
// every command from window "main".
struct CommandContext
{
    QString windowID;
    std::optional<ProjectID> projectID = std::nullopt;
    std::optional<Uuid> objectiveID = std::nullopt;
    std::optional<QString> agentID = std::nullopt;
    std::optional<QString> selectionRevision = std::nullopt;

    Json toJson() const;
    // Throws DecodingError; "windowID" is required, the rest may be missing or null.
    static CommandContext fromJson(const Json &j);
};

// One command as the command gate hands it to the dispatcher. The id is the
// caller's: re-sending an id is how a repeated command is recognised, so none
// is generated here.
struct AppCommandEnvelope
{
    Uuid id;
    CommandOrigin origin;
    CommandContext context;
    AppAction action;
    // When present, the dispatcher accepts the command only if the caller's
    // actual revision equals it.
    std::optional<QString> expectedRevision = std::nullopt;
    // Carried and written, never examined by the dispatcher.
    std::optional<QString> authorizationReference = std::nullopt;

    Json toJson() const;
    // Reads "id", "origin", "context", "action", then the guards, and stops at
    // the first failure with a DecodingError naming the key.
    static AppCommandEnvelope fromJson(const Json &j);
};

} // namespace corvel
