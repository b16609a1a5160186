/*
 * Computes what the views need from the observed fields, mostly by narrowing a map or list to the
 * current selection. Drafts and worktree texts are looked up under the pair of selected project
 * and active chat, so switching either one switches the text without copying anything. Checkpoint
 * and snapshot state instead carries the id of the project it was read for, which is compared with
 * the selection.
 */
#include "model/CorvelModel.h"

namespace corvel {

std::optional<ProjectRecord> CorvelModel::selected() const
{
    const auto id = selectedID();
    if (!id)
        return std::nullopt;
    // A selected id that is not in the list gives nullopt, just as no selection does, so callers
    // must test the result even when selectedID() is set.
    for (const ProjectRecord &p : projects())
        if (p.id == *id)
            return p;
    return std::nullopt;
}

bool CorvelModel::liveTurnActive() const
{
    return liveTurnId().has_value();
}

PRDraftKey CorvelModel::currentDraftKey() const
{
    return { selectedID(), activeChatID() };
}

QString CorvelModel::prTitleDraft() const
{
    const PRDraftKey key = currentDraftKey();
    // A key without a draft reads as a default PRDraft, and reading it adds no entry to the map.
    return prDrafts().value(key).title;
}

QString CorvelModel::prBodyDraft() const
{
    const PRDraftKey key = currentDraftKey();
    return prDrafts().value(key).body;
}

void CorvelModel::setPrTitleDraft(const QString &title)
{
    const PRDraftKey key = currentDraftKey();
    // Every assignment notifies and saves, even of the same text.
    modifyPrDrafts([&](PRDraftMap &drafts) { drafts[key] = PRDraft{ title, drafts.value(key).body }; });
    schedulePRDraftSave();
}

void CorvelModel::setPrBodyDraft(const QString &body)
{
    const PRDraftKey key = currentDraftKey();
    // The title is taken back from the same entry, because the assignment replaces the whole
    // draft; without it, typing a body would wipe the title.
    modifyPrDrafts([&](PRDraftMap &drafts) { drafts[key] = PRDraft{ drafts.value(key).title, body }; });
    schedulePRDraftSave();
}

std::optional<QString> CorvelModel::worktreeError() const
{
    const PRDraftKey key = currentDraftKey();
    const auto &map = worktreeErrors();
    auto it = map.constFind(key);
    // Keeps a missing entry apart from a stored empty text: only the former becomes nullopt.
    return it == map.cend() ? std::nullopt : std::optional<QString>(*it);
}

void CorvelModel::setWorktreeError(const std::optional<QString> &text)
{
    // The key is taken at the time of the call, so the error lands on whichever project and chat
    // are current then.
    setWorktreeError(text, currentDraftKey());
}

std::optional<QString> CorvelModel::worktreeNotice() const
{
    const PRDraftKey key = currentDraftKey();
    const auto &map = worktreeNotices();
    auto it = map.constFind(key);
    return it == map.cend() ? std::nullopt : std::optional<QString>(*it);
}

void CorvelModel::setWorktreeNotice(const std::optional<QString> &text)
{
    const PRDraftKey key = currentDraftKey();
    // A nullopt removes the entry, which is what makes worktreeNotice() return nullopt again.
    modifyWorktreeNotices([&](PRKeyedTexts &map) {
        if (text)
            map.insert(key, *text);
        else
            map.remove(key);
    });
}

std::optional<QString> CorvelModel::checkpointNoticeForSelection() const
{
    // A receipt made while nothing was selected belongs to no project, so no
    // selection, not even none, shows it.
    if (!checkpointNoticeProjectID() || checkpointNoticeProjectID() != selectedID())
        return std::nullopt;
    return checkpointNotice();
}

bool CorvelModel::checkpointsListedForSelection() const
{
    // Before a first listing both ids can be empty and would compare equal, so the selection is
    // tested first.
    return selectedID() && checkpointsListedFor() == selectedID();
}

bool CorvelModel::changeSnapshotsReadForSelection() const
{
    return selectedID() && changeSnapshotsReadFor() == selectedID();
}

namespace {

bool reportsFinishedWork(const AttentionItem &item)
{
    return item.kind == AttentionItem::Kind::CompletedWork || item.kind == AttentionItem::Kind::CancelledWork;
}

} // namespace

QList<AttentionItem> CorvelModel::needsAttentionItems() const
{
    // Filters a local copy, so the list it came from keeps its finished items for
    // recentActivityItems().
    QList<AttentionItem> items = attentionItems();
    items.removeIf(reportsFinishedWork);
    return items;
}

QList<AttentionItem> CorvelModel::recentActivityItems() const
{
    QList<AttentionItem> items = attentionItems();
    // Negates the predicate needsAttentionItems() removes by, so an item falls into exactly one of
    // the two lists.
    items.removeIf([](const AttentionItem &item) { return !reportsFinishedWork(item); });
    return items;
}

} // namespace corvel
