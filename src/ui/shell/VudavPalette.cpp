#include "ui/shell/VudavPalette.h"

#include "core/conversation/ConversationStore.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"

#include <algorithm>

namespace corvel::VudavPalette {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

struct PaletteSettingsRow
{
    SettingsCategory category;
    QString title;
    // Section titles, then every section's keywords, in section order.
    QStringList keywords;
};

// The settings screen's own table, so a category found here is the one the screen shows.
const QList<PaletteSettingsRow> &paletteSettingsRows()
{
    static const QList<PaletteSettingsRow> rows = [] {
        QList<PaletteSettingsRow> built;
        for (const SettingsCategory category : SettingsIA::allCategories()) {
            if (category == SettingsCategory::all)
                continue;
            const QList<SettingsSectionID> sections = SettingsIA::sections(category);
            QStringList keywords;
            for (const SettingsSectionID section : sections)
                keywords << SettingsIA::title(section);
            for (const SettingsSectionID section : sections)
                keywords << SettingsIA::keywords(section);
            built.append({ category, SettingsIA::title(category), keywords });
        }
        return built;
    }();
    return rows;
}

const QStringList &screenKeywords(VudavRailDestination destination)
{
    static const QStringList home{ "dashboard", "overview", "activity", "usage", "tokens" };
    static const QStringList projects{ "chats", "folders", "repositories", "conversations" };
    static const QStringList agents{ "subagents", "helpers", "sessions", "worktrees", "team" };
    static const QStringList routines{ "saved prompts", "automation", "run", "schedule" };
    static const QStringList skills{ "import", "instructions", "claude code", "codex" };
    static const QStringList mcp{ "connectors", "integrations", "linear", "github", "tools", "servers", "oauth",
                                  "tokens" };
    static const QStringList settings{ "preferences", "options", "configuration" };
    switch (destination) {
    case VudavRailDestination::home: return home;
    case VudavRailDestination::projects: return projects;
    case VudavRailDestination::agents: return agents;
    case VudavRailDestination::routines: return routines;
    case VudavRailDestination::skills: return skills;
    case VudavRailDestination::mcp: return mcp;
    case VudavRailDestination::settings: break;
    }
    return settings;
}

QString withShortcut(const QString &kind, const std::optional<QString> &shortcut)
{
    return shortcut && !shortcut->isEmpty() ? kind + kDot + *shortcut : kind;
}

Item screenRow(VudavRailDestination destination, bool withKeywords, const Catalog &catalog)
{
    return { ScreenTarget{ destination }, QStringLiteral("Go to ") + title(destination),
             withShortcut(QStringLiteral("Screen"), catalog.screenShortcut ? catalog.screenShortcut(destination)
                                                                           : std::nullopt),
             withKeywords ? screenKeywords(destination) : QStringList() };
}

Item guideRow(bool withKeywords, const Catalog &catalog)
{
    static const QStringList keywords{ "help", "documentation", "docs", "manual", "shortcuts", "keyboard", "glossary" };
    return { GuideTarget{}, QStringLiteral("Open the Guide"), withShortcut(QStringLiteral("Command"), catalog.guideShortcut),
             withKeywords ? keywords : QStringList() };
}

Item chatRow(const ChatEntry &chat)
{
    return { ChatTarget{ chat.id }, chat.title, QStringLiteral("Chat") + kDot + chat.project, {} };
}

struct PaletteCandidate
{
    int rank;
    Item item;
};

// Adds the row when its title or a keyword holds the query.
void considerPaletteRow(QList<PaletteCandidate> &candidates, const QString &query, int kind, Item item)
{
    const QString title = normalized(item.title);
    if (title.contains(query)) {
        candidates.append({ kind + (title.startsWith(query) ? 0 : 10), std::move(item) });
        return;
    }
    for (const QString &keyword : item.keywords)
        if (normalized(keyword).contains(query)) {
            candidates.append({ kind + 20, std::move(item) });
            return;
        }
}

QList<ProjectEntry> paletteProjects(const CorvelModel &model)
{
    QList<ProjectEntry> entries;
    for (const ProjectRecord &project : model.projects())
        entries.append({ project.id, project.displayName });
    return entries;
}

struct DatedPaletteThread
{
    ChatThread thread;
    QString project;
};

QList<DatedPaletteThread> paletteThreads(const CorvelModel &model)
{
    QList<DatedPaletteThread> threads;
    const auto &store = model.conversationStore();
    if (!store)
        return threads;
    for (const ProjectRecord &project : model.projects())
        for (const ChatThread &thread : store->threads(project.id.text()))
            threads.append({ thread, project.displayName });
    return threads;
}

} // namespace

const QList<WorkspaceCommandID> &commands()
{
    using enum WorkspaceCommandID;
    static const QList<WorkspaceCommandID> list{
        newChat, openProject, revealProject, openTerminalHere, copyProjectPath, reviewChanges, runChecks, reviewPlan,
        nextAttention, stopTurn, nextChat, previousChat, focusComposer, toggleSidebar, toggleInspector, toggleTerminal,
        resetLayout, removeProject,
    };
    return list;
}

const QList<VudavRailDestination> &allScreens()
{
    static const QList<VudavRailDestination> list(allRailDestinations().cbegin(), allRailDestinations().cend());
    return list;
}

QString normalized(const QString &text)
{
    // Decompose, drop the combining marks, then fold the case.
    const QString decomposed = text::trimmed(text).normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            stripped.append(c);
    return text::folded(stripped).normalized(QString::NormalizationForm_C);
}

QList<Item> results(const QString &query, const QList<ProjectEntry> &projects, const QList<ChatEntry> &chats,
                    const QList<WorkspaceCommandID> &commandIDs, const QList<VudavRailDestination> &screens,
                    const QList<MessageHit> &messageHits, int limit, const Catalog &catalog)
{
    const QString needle = normalized(query);
    if (needle.isEmpty())
        return {};
    QList<PaletteCandidate> candidates;
    for (const VudavRailDestination destination : screens)
        considerPaletteRow(candidates, needle, 0, screenRow(destination, true, catalog));
    if (screens.contains(VudavRailDestination::settings))
        for (const PaletteSettingsRow &row : paletteSettingsRows())
            considerPaletteRow(candidates, needle, 1,
                               { SettingsTarget{ row.category },
                                 QStringLiteral("Settings \u203A ") + row.title,
                                 QStringLiteral("Settings"), row.keywords });
    if (screens.contains(VudavRailDestination::agents)) {
        considerPaletteRow(candidates, needle, 0,
                           { SegmentTarget{ AgentsSegment::mine }, QStringLiteral("Go to Agents") + kDot + u"Mine"_qs,
                             QStringLiteral("Screen") + kDot + u"Subagents of your turns"_qs, {} });
        considerPaletteRow(candidates, needle, 0,
                           { SegmentTarget{ AgentsSegment::sessions }, QStringLiteral("Go to Agents") + kDot + u"Sessions"_qs,
                             QStringLiteral("Screen") + kDot + u"Other sessions in this project"_qs, {} });
    }
    considerPaletteRow(candidates, needle, 1, guideRow(true, catalog));
    for (const WorkspaceCommandID id : commandIDs)
        considerPaletteRow(candidates, needle, 1,
                           { CommandTarget{ id }, catalog.commandTitle ? catalog.commandTitle(id) : rawValue(id),
                             withShortcut(QStringLiteral("Command"),
                                          catalog.commandShortcut ? catalog.commandShortcut(id) : std::nullopt),
                             {} });
    for (const ProjectEntry &project : projects)
        considerPaletteRow(candidates, needle, 2, { ProjectTarget{ project.id }, project.name, QStringLiteral("Project"), {} });
    for (const ChatEntry &chat : chats)
        considerPaletteRow(candidates, needle, 3, chatRow(chat));

    // A chat that matched by itself is not listed again for its messages.
    QList<Target> matched;
    for (const PaletteCandidate &candidate : candidates)
        matched.append(candidate.item.target);
    for (const MessageHit &hit : messageHits) {
        if (matched.contains(Target(ChatTarget{ hit.chat })))
            continue;
        candidates.append({ 30, { MessageTarget{ hit.chat }, hit.snippet, hit.title + kDot + hit.project, {} } });
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PaletteCandidate &a, const PaletteCandidate &b) { return a.rank < b.rank; });
    QList<Item> items;
    for (qsizetype i = 0; i < candidates.size() && i < limit; ++i)
        items.append(candidates[i].item);
    return items;
}

QList<Item> results(const QString &query, const CorvelModel &model, const Catalog &catalog)
{
    if (normalized(query).isEmpty())
        return {};
    QList<ChatEntry> chats;
    for (const DatedPaletteThread &entry : paletteThreads(model))
        chats.append({ entry.thread.id, entry.thread.title, entry.project });
    QList<WorkspaceCommandID> available;
    for (const WorkspaceCommandID id : commands())
        if (catalog.isAvailable && catalog.isAvailable(id))
            available.append(id);
    return results(query, paletteProjects(model), chats, available, allScreens(), messageHits(query, model, messageHitCap),
                   limit, catalog);
}

QList<MessageHit> messageHits(const QString &query, const CorvelModel &model, int cap)
{
    const QString needle = normalized(query);
    if (text::graphemeCount(needle) < minimumMessageQuery)
        return {};
    struct DatedHit
    {
        MessageHit hit;
        Date updatedAt;
    };
    QList<DatedHit> hits;
    for (const DatedPaletteThread &entry : paletteThreads(model)) {
        const QList<ChatMessage> &messages = entry.thread.messages;
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            const QString folded = normalized(messages[i].text);
            const qsizetype at = folded.indexOf(needle);
            if (at < 0)
                continue;
            const qsizetype start = text::graphemeCount(folded.left(at));
            hits.append({ { entry.thread.id, entry.thread.title, entry.project, snippet(folded, messages[i].text, start) },
                          entry.thread.updatedAt });
            break;
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const DatedHit &a, const DatedHit &b) { return a.updatedAt > b.updatedAt; });
    QList<MessageHit> result;
    for (qsizetype i = 0; i < hits.size() && i < cap; ++i)
        result.append(hits[i].hit);
    return result;
}

QString snippet(const QString &folded, const QString &original, qsizetype start)
{
    const QStringList characters = text::graphemes(original);
    const qsizetype count = characters.size();
    auto joined = [&](qsizetype from, qsizetype to) {
        QString text;
        for (qsizetype i = from; i < to; ++i)
            text += characters[i];
        text.replace(u'\n', u' ');
        return text;
    };
    // The stored text had white space at an end, or folding changed its
    // length: positions no longer line up, so show its beginning.
    if (count != text::graphemeCount(folded))
        return joined(0, std::min<qsizetype>(80, count));

    QString text = joined(std::max<qsizetype>(0, start - 30), std::min<qsizetype>(start + 60, count));
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    text = text.mid(from, to - from);
    if (start - 30 >= 1)
        text.prepend(u'\u2026');
    if (start + 60 < count)
        text.append(u'\u2026');
    return text;
}

QList<Item> suggestions(const QList<ChatEntry> &chats, const QList<VudavRailDestination> &screens, int recentChats,
                        int limit, const Catalog &catalog)
{
    QList<Item> items;
    for (qsizetype i = 0; i < chats.size() && i < recentChats; ++i)
        items.append(chatRow(chats[i]));
    for (const VudavRailDestination destination : screens)
        items.append(screenRow(destination, false, catalog));
    items.append(guideRow(false, catalog));
    if (items.size() > limit)
        items.resize(limit);
    return items;
}

QList<Item> suggestions(const CorvelModel &model, const Catalog &catalog)
{
    QList<DatedPaletteThread> threads = paletteThreads(model);
    std::stable_sort(threads.begin(), threads.end(), [](const DatedPaletteThread &a, const DatedPaletteThread &b) {
        return a.thread.updatedAt > b.thread.updatedAt;
    });
    QList<ChatEntry> chats;
    for (const DatedPaletteThread &entry : threads)
        chats.append({ entry.thread.id, entry.thread.title, entry.project });
    return suggestions(chats, allScreens(), recentChatLimit, limit, catalog);
}

std::optional<int> step(std::optional<int> current, int by, int count)
{
    if (count <= 0)
        return std::nullopt;
    if (!current)
        return by > 0 ? 0 : count - 1;
    return ((*current + by) % count + count) % count;
}

QVariantMap rowForView(const Item &item)
{
    return { { QStringLiteral("title"), item.title },
             { QStringLiteral("detail"), item.detail },
             { QStringLiteral("accessibleName"), item.title + QStringLiteral(", ") + item.detail } };
}

} // namespace corvel::VudavPalette
