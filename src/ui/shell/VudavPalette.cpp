#include "ui/shell/VudavPalette.h"

#include "core/conversation/ConversationStore.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvel::VudavPalette {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// A run of text beyond ASCII as normalized() folds it: decomposed, stripped
// of its combining marks, folded and composed again.
QString foldedRun(QStringView run)
{
    const QString decomposed = run.toString().normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar mark : decomposed)
        if (mark.category() != QChar::Mark_NonSpacing)
            stripped.append(mark);
    return text::folded(stripped).normalized(QString::NormalizationForm_C);
}

// Stored texts folded from their UTF-8 into one reused buffer: the UTF-8 of
// what normalized() gives their QStrings. The command bar folds every
// message of the history on every search, so this is one pass over the
// bytes that keeps nothing: ASCII is lowered as it is copied, and each run
// beyond ASCII is folded once per search, since a history repeats its few
// accented letters, dashes and quotes.
class Utf8Folder
{
public:
    std::string_view fold(const QByteArray &utf8)
    {
        const auto *data = reinterpret_cast<const uint8_t *>(utf8.constData());
        qsizetype b = 0, e = utf8.size();
        while (b < e) {
            qsizetype next = b;
            UChar32 c;
            U8_NEXT_UNSAFE(data, next, c);
            if (!text::isTrimmedSpace(char32_t(c)))
                break;
            b = next;
        }
        while (e > b) {
            qsizetype start = e;
            UChar32 c;
            U8_PREV_UNSAFE(data, start, c);
            if (!text::isTrimmedSpace(char32_t(c)))
                break;
            e = start;
        }
        m_size = 0;
        reserve(size_t(e - b));
        // Room for what is left of the text is kept ahead: an ASCII byte
        // writes one.
        for (qsizetype i = b; i < e;) {
            char *out = m_buffer.get() + m_size;
            while (i < e && data[i] < 0x80) {
                const unsigned char c = data[i++];
                *out++ = char(unsigned(c - 'A') < 26u ? c + ('a' - 'A') : c);
            }
            m_size = size_t(out - m_buffer.get());
            if (i == e)
                break;
            qsizetype end = i + 1;
            while (end < e && data[end] >= 0x80)
                ++end;
            appendRun(std::string_view(utf8.constData() + i, size_t(end - i)), size_t(e - end));
            i = end;
        }
        return std::string_view(m_buffer.get(), m_size);
    }

private:
    void reserve(size_t size)
    {
        if (size <= m_capacity)
            return;
        const size_t capacity = std::max(size, 2 * m_capacity);
        auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
        std::copy_n(m_buffer.get(), m_size, buffer.get());
        m_buffer = std::move(buffer);
        m_capacity = capacity;
    }

    void append(std::string_view bytes, size_t rest)
    {
        reserve(m_size + bytes.size() + rest);
        std::copy(bytes.begin(), bytes.end(), m_buffer.get() + m_size);
        m_size += bytes.size();
    }

    void appendRun(std::string_view run, size_t rest)
    {
        // Only short runs repeat; a paragraph in another script is folded as it comes.
        constexpr size_t kRememberedRun = 32;
        constexpr size_t kRememberedRuns = 4096;
        // Most runs are one letter of the first two-byte block, looked up by
        // that letter.
        const bool letter = run.size() == 2;
        size_t index = 0;
        if (letter) {
            qsizetype at = 0;
            UChar32 c;
            U8_NEXT_UNSAFE(reinterpret_cast<const uint8_t *>(run.data()), at, c);
            index = size_t(c - 0x80);
        }
        if (letter && m_letterKnown[index]) {
            append(m_letters[index], rest);
            return;
        }
        if (!letter && run.size() <= kRememberedRun) {
            if (const auto found = m_runs.find(run); found != m_runs.end()) {
                append(found->second, rest);
                return;
            }
        }
        const QByteArray folded = foldedRun(QString::fromUtf8(run.data(), qsizetype(run.size()))).toUtf8();
        const std::string_view bytes(folded.constData(), size_t(folded.size()));
        append(bytes, rest);
        if (letter) {
            m_letters[index] = std::string(bytes);
            m_letterKnown[index] = true;
        } else if (run.size() <= kRememberedRun && m_runs.size() < kRememberedRuns) {
            m_runs.emplace(std::string(run), std::string(bytes));
        }
    }

    std::unique_ptr<char[]> m_buffer;
    size_t m_size = 0;
    size_t m_capacity = 0;
    std::array<std::string, 0x800 - 0x80> m_letters;
    std::bitset<0x800 - 0x80> m_letterKnown;
    std::map<std::string, std::string, std::less<>> m_runs;
};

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
    // A row is one line: a break in the title would hide what follows it.
    return { ChatTarget{ chat.id }, text::onOneLine(chat.title), QStringLiteral("Chat") + kDot + chat.project, {} };
}

struct PaletteCandidate
{
    int rank;
    Item item;
};

// The rank of a row whose title or a keyword holds the query.
std::optional<int> paletteRank(const QString &query, int kind, const QString &rowTitle, const QStringList &keywords)
{
    const QString title = normalized(rowTitle);
    if (title.contains(query))
        return kind + (title.startsWith(query) ? 0 : 10);
    for (const QString &keyword : keywords)
        if (normalized(keyword).contains(query))
            return kind + 20;
    return std::nullopt;
}

// Adds the row when its title or a keyword holds the query.
void considerPaletteRow(QList<PaletteCandidate> &candidates, const QString &query, int kind, Item item)
{
    if (const auto rank = paletteRank(query, kind, item.title, item.keywords))
        candidates.append({ *rank, std::move(item) });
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
    ChatThreadHead thread;
    QString project;
};

QList<DatedPaletteThread> paletteThreads(const CorvelModel &model)
{
    QList<DatedPaletteThread> threads;
    const auto &store = model.conversationStore();
    if (!store)
        return threads;
    // One walk of the history for all projects, not one per project.
    const QHash<QString, QList<ChatThreadHead>> heads = store->threadHeadsByProject();
    for (const ProjectRecord &project : model.projects())
        for (const ChatThreadHead &thread : heads.value(project.id.text()))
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
    // ASCII folds by itself; any other run of text is folded on its own.
    // Doing it run by run gives what doing it to the whole text would: an
    // ASCII character is a starter that no mark reorders across and that
    // composes with nothing once the marks are gone.
    const QString trimmed = text::trimmed(text);
    const QChar *data = trimmed.constData();
    const qsizetype size = trimmed.size();
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < size;) {
        const char16_t c = data[i].unicode();
        if (c < 0x80) {
            out.append(QChar(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c));
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && data[end].unicode() >= 0x80)
            ++end;
        out.append(foldedRun(QStringView(data + i, end - i)));
        i = end;
    }
    return out;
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
    // Of a long history most chats do not match: a chat's row is made only
    // when it does.
    for (const ChatEntry &chat : chats)
        if (const auto rank = paletteRank(needle, 3, chat.title, {}))
            candidates.append({ *rank, chatRow(chat) });

    // A chat that matched by itself is not listed again for its messages.
    QList<Target> matched;
    for (const PaletteCandidate &candidate : candidates)
        matched.append(candidate.item.target);
    for (const MessageHit &hit : messageHits) {
        if (matched.contains(Target(ChatTarget{ hit.chat })))
            continue;
        candidates.append(
                { 30, { MessageTarget{ hit.chat }, hit.snippet, text::onOneLine(hit.title) + kDot + hit.project, {} } });
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PaletteCandidate &a, const PaletteCandidate &b) { return a.rank < b.rank; });
    QList<Item> items;
    for (qsizetype i = 0; i < candidates.size() && i < limit; ++i)
        items.append(candidates[i].item);
    return items;
}

RankingInputs rankingInputs(const CorvelModel &model, const Catalog &catalog)
{
    RankingInputs inputs;
    inputs.projects = paletteProjects(model);
    // Only what ranking reads: with a long history, copying whole threads
    // was most of a keystroke's ranking.
    if (const auto &store = model.conversationStore()) {
        const QHash<QString, QList<ChatThreadHead>> heads = store->threadHeadsByProject();
        for (const ProjectEntry &project : inputs.projects)
            for (const ChatThreadHead &thread : heads.value(project.id.text()))
                inputs.chats.append({ thread.id, thread.title, project.name });
    }
    for (const WorkspaceCommandID id : commands())
        if (catalog.isAvailable && catalog.isAvailable(id))
            inputs.commands.append(id);
    return inputs;
}

QList<Item> results(const QString &query, const RankingInputs &inputs, const QList<MessageHit> &messageHits,
                    const Catalog &catalog)
{
    return results(query, inputs.projects, inputs.chats, inputs.commands, allScreens(), messageHits, limit, catalog);
}

QList<Item> results(const QString &query, const CorvelModel &model, const Catalog &catalog)
{
    if (normalized(query).isEmpty())
        return {};
    return results(query, rankingInputs(model, catalog), messageHits(query, model, messageHitCap), catalog);
}

QList<MessageHit> messageHits(const QString &query, const CorvelModel &model, int cap)
{
    const auto &store = model.conversationStore();
    if (!store)
        return {};
    return messageHits(query, paletteProjects(model), *store, cap, [] { return true; }).value_or(QList<MessageHit>());
}

std::optional<QList<MessageHit>> messageHits(const QString &query, const QList<ProjectEntry> &projects,
                                             const ConversationStore &store, int cap,
                                             const std::function<bool()> &stillWanted)
{
    const QString needle = normalized(query);
    if (text::graphemeCount(needle) < minimumMessageQuery || cap <= 0)
        return QList<MessageHit>();
    // Well-formed texts hold a folded query where their UTF-8 holds its
    // UTF-8. Half a surrogate pair has no UTF-8: a text ending in one (a
    // reply caught mid-stream), or a query holding one, is searched as
    // QStrings.
    const bool byBytes = needle.isValidUtf16();
    const QByteArray needleUtf8 = needle.toUtf8();
    const std::boyer_moore_horspool_searcher searcher(needleUtf8.cbegin(), needleUtf8.cend());
    Utf8Folder folder;
    const auto holds = [&](const MessageText &text) {
        if (byBytes && !text.trailingHighSurrogate()) {
            const std::string_view folded = folder.fold(text.utf8());
            return std::search(folded.begin(), folded.end(), searcher) != folded.end();
        }
        return normalized(text.toString()).contains(needle);
    };
    struct Found
    {
        Uuid chat;
        QString title;
        QString project;
        Date updatedAt;
        QString text;
        QString folded;
        qsizetype at;
    };
    QList<Found> found;
    // The dates of the `cap` newest hits so far, newest first. A chat no
    // newer than all of them cannot make the list: it would sort after them
    // (a tie keeps the order found), so its messages are not looked at.
    QList<Date> newest;
    // One walk of the history for all projects, not one per project.
    const QHash<QString, QList<ChatThread>> byProject = store.threadsByProject();
    for (const ProjectEntry &project : projects) {
        for (const ChatThread &thread : byProject.value(project.id.text())) {
            if (!stillWanted())
                return std::nullopt;
            if (newest.size() == cap && newest.last() >= thread.updatedAt)
                continue;
            const QList<ChatMessage> &messages = thread.messages;
            for (qsizetype i = messages.size() - 1; i >= 0; --i) {
                if (!holds(messages[i].text))
                    continue;
                // Where the match lies, for its snippet, in the text's own units.
                QString text = messages[i].text.toString();
                QString folded = normalized(text);
                const qsizetype at = folded.indexOf(needle);
                if (at < 0)
                    continue;
                found.append({ thread.id, thread.title, project.name, thread.updatedAt, std::move(text), std::move(folded), at });
                newest.insert(std::upper_bound(newest.begin(), newest.end(), thread.updatedAt, std::greater<>()),
                              thread.updatedAt);
                if (newest.size() > cap)
                    newest.removeLast();
                break;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.updatedAt > b.updatedAt; });
    // Snippets count characters through the whole message: only for the hits shown.
    QList<MessageHit> hits;
    for (qsizetype i = 0; i < found.size() && i < cap; ++i) {
        const Found &hit = found[i];
        hits.append({ hit.chat, hit.title, hit.project,
                      snippet(hit.folded, hit.text, text::graphemeCount(hit.folded.left(hit.at))) });
    }
    return hits;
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

QList<ViewRow> viewRows(const QList<Item> &items)
{
    QList<ViewRow> rows;
    rows.reserve(items.size());
    for (const Item &item : items)
        rows.append({ int(rows.size()), item.title, item.detail, item.title + QStringLiteral(", ") + item.detail });
    return rows;
}

} // namespace corvel::VudavPalette
