#pragma once

#include "core/conversation/ChatMessage.h"
#include "core/records/ProjectRecord.h"
#include "core/util/Uuid.h"
#include "model/records/WorkspaceCommandID.h"
#include "ui/settings/SettingsIA.h"
#include "ui/shell/VudavRailDestination.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace corvel {

class ConversationStore;
class CorvelModel;

/**
 * The command palette's rows: what a row stands for, the fixed command
 * list, the ranking for a typed query, the rows shown before anything is
 * typed, the search through chat messages and the highlight arithmetic.
 *
 * Pure functions of their arguments and of the model they read (the command
 * bar searches messages on a thread of its own, PaletteMessageSearch).
 * Matching folds case and diacritics the same way for query and text, and
 * counts user-perceived characters.
 */
namespace VudavPalette {

enum class AgentsSegment { mine, sessions };

struct ProjectTarget { ProjectID id; friend bool operator==(const ProjectTarget &, const ProjectTarget &) = default; };
struct ChatTarget { Uuid id; friend bool operator==(const ChatTarget &, const ChatTarget &) = default; };
struct ScreenTarget { VudavRailDestination destination; friend bool operator==(const ScreenTarget &, const ScreenTarget &) = default; };
struct SegmentTarget { AgentsSegment segment; friend bool operator==(const SegmentTarget &, const SegmentTarget &) = default; };
struct GuideTarget { friend bool operator==(const GuideTarget &, const GuideTarget &) = default; };
struct CommandTarget { WorkspaceCommandID id; friend bool operator==(const CommandTarget &, const CommandTarget &) = default; };
struct SettingsTarget { SettingsCategory category; friend bool operator==(const SettingsTarget &, const SettingsTarget &) = default; };
struct MessageTarget { Uuid chat; friend bool operator==(const MessageTarget &, const MessageTarget &) = default; };

// What choosing a row opens or runs; a row's identity.
using Target = std::variant<ProjectTarget, ChatTarget, ScreenTarget, SegmentTarget, GuideTarget, CommandTarget,
                            SettingsTarget, MessageTarget>;

struct Item
{
    Target target;
    QString title;
    QString detail;
    QStringList keywords;
    friend bool operator==(const Item &, const Item &) = default;
};

struct MessageHit
{
    Uuid chat;
    QString title;
    QString project;
    QString snippet;
    friend bool operator==(const MessageHit &, const MessageHit &) = default;
};

struct ProjectEntry { ProjectID id; QString name; };
struct ChatEntry { Uuid id; QString title; QString project; };

// The texts the palette borrows from the window's command registry, and the
// registry's judgement of which commands may run now.
struct Catalog
{
    std::function<QString(WorkspaceCommandID)> commandTitle;
    // The shortcut as this desktop writes it ("Ctrl+N"), when the command has one.
    std::function<std::optional<QString>(WorkspaceCommandID)> commandShortcut;
    std::function<std::optional<QString>(VudavRailDestination)> screenShortcut;
    QString guideShortcut;
    // The command bar's own shortcut, for its button and tooltips.
    QString commandBarShortcut;
    std::function<bool(WorkspaceCommandID)> isAvailable;
};

constexpr int limit = 12;
constexpr int messageHitCap = 6;
constexpr int minimumMessageQuery = 3;
constexpr int recentChatLimit = 4;

// The 18 commands the palette offers, in their fixed order.
const QList<WorkspaceCommandID> &commands();
const QList<VudavRailDestination> &allScreens();

// Trimmed, then folded for case and diacritics without a locale.
QString normalized(const QString &text);

QList<Item> results(const QString &query, const QList<ProjectEntry> &projects, const QList<ChatEntry> &chats,
                    const QList<WorkspaceCommandID> &commandIDs, const QList<VudavRailDestination> &screens,
                    const QList<MessageHit> &messageHits, int limit, const Catalog &catalog);
QList<Item> results(const QString &query, const CorvelModel &model, const Catalog &catalog);

// What a ranking reads of the model besides the message hits: the projects
// in the model's order, their chats in store order and the commands that
// may run now.
struct RankingInputs
{
    QList<ProjectEntry> projects;
    QList<ChatEntry> chats;
    QList<WorkspaceCommandID> commands;
};
RankingInputs rankingInputs(const CorvelModel &model, const Catalog &catalog);
QList<Item> results(const QString &query, const RankingInputs &inputs, const QList<MessageHit> &messageHits,
                    const Catalog &catalog);

QList<MessageHit> messageHits(const QString &query, const CorvelModel &model, int cap);

// The message search over the projects' chats as the store lists them now.
// Safe on any thread: the store answers from any. Before each chat it asks
// stillWanted; once that says no, it stops and returns none.
std::optional<QList<MessageHit>> messageHits(const QString &query, const QList<ProjectEntry> &projects,
                                             const ConversationStore &store, int cap,
                                             const std::function<bool()> &stillWanted);
// One line of the stored text around a match at `start` characters into `folded`.
QString snippet(const QString &folded, const QString &original, qsizetype start);

QList<Item> suggestions(const QList<ChatEntry> &chats, const QList<VudavRailDestination> &screens, int recentChats,
                        int limit, const Catalog &catalog);
QList<Item> suggestions(const CorvelModel &model, const Catalog &catalog);

// Moves the highlight: down from the last row wraps to the first and back.
std::optional<int> step(std::optional<int> current, int by, int count);

// A row as the list view shows it, in its place: the view keeps the row at
// a place and changes only the texts that differ there.
struct ViewRow
{
    int place = 0;
    QString title;
    QString detail;
    QString accessibleName;
};
QList<ViewRow> viewRows(const QList<Item> &items);

} // namespace VudavPalette
} // namespace corvel
