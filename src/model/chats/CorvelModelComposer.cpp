#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"

#include <QtCore/QSet>

#include <qcoro/qcorofuture.h>

namespace corvel {

namespace {
const QString kDraftSave = QStringLiteral("Composer draft save");
}

std::optional<QString> CorvelModel::ensureActiveTaskKey()
{
    if (const auto chat = activeChatID())
        return chat->text();
    const auto project = selectedID();
    if (!project)
        return std::nullopt;
    // Until the model has taken the history in, the composer shows no chat:
    // what is typed meanwhile waits with the state of no chat and moves in
    // once the history is in. Written to the remembered chat now, it would
    // replace the unsent text that chat kept, unseen.
    if (chatHistoryLoading())
        return std::nullopt;
    if (const auto remembered = m_stores.conversationStore->activeThreadID(project->text())) {
        refreshChat();
        return remembered->text();
    }
    // The chat exists in memory at once; its write runs on the store's queue.
    // A failed write stays in memory and is retried, and the store's save
    // status (conversationSaveError) reports it.
    (void)m_stores.conversationStore->newThreadQueued(project->text());
    refreshChat();
    return activeChatID() ? std::optional(activeChatID()->text()) : std::nullopt;
}

QString CorvelModel::composerDraftHolder() const
{
    const auto project = selectedID();
    const auto chat = activeChatID();
    return (project ? project->text() : QString()) + QLatin1Char('/') + (chat ? chat->text() : QString());
}

QString CorvelModel::composerDraft() const
{
    (void)composerDraftRevision();
    if (const auto chat = activeChatID())
        return m_stores.conversationStore->draft(*chat);
    return ephemeralComposerDraft();
}

void CorvelModel::setComposerDraft(const QString &text)
{
    const auto key = ensureActiveTaskKey();
    if (!key) {
        setEphemeralComposerDraft(text);
        return;
    }
    persist(kDraftSave, [&] { m_stores.conversationStore->setDraft(*Uuid::parse(*key), text); });
    setComposerDraftRevision(composerDraftRevision() + 1);
}

UrlList CorvelModel::composerAttachments() const
{
    if (const auto chat = activeChatID())
        return composerAttachmentsByTask().value(chat->text());
    return ephemeralComposerAttachments();
}

void CorvelModel::setComposerAttachments(const UrlList &urls)
{
    const auto key = ensureActiveTaskKey();
    if (!key) {
        setEphemeralComposerAttachments(urls);
        return;
    }
    modifyComposerAttachmentsByTask([&](TaskAttachments &all) { all.insert(*key, urls); });
}

void CorvelModel::addComposerAttachments(const UrlList &urls)
{
    // Written once: a list written again after each file, with each file
    // searched for in it, held the window for seconds when a folder's
    // thousand files were attached at once.
    UrlList current = composerAttachments();
    QSet<QUrl> listed(current.cbegin(), current.cend());
    const qsizetype before = current.size();
    for (const QUrl &url : urls) {
        if (listed.contains(url))
            continue;
        listed.insert(url);
        current.append(url);
    }
    if (current.size() != before)
        setComposerAttachments(current);
}

void CorvelModel::removeComposerAttachment(const QUrl &url)
{
    UrlList current = composerAttachments();
    current.removeAll(url);
    setComposerAttachments(current);
}

QCoro::Task<void> CorvelModel::clearComposerDraft()
{
    const auto chat = activeChatID();
    if (!chat) {
        setEphemeralComposerDraft(QString());
        co_return;
    }
    // Cleared in memory before the first wait, so the composer empties at
    // once; the task ends once the cleared draft is on disk.
    auto saved = m_stores.conversationStore->clearDraftQueued(*chat);
    setComposerDraftRevision(composerDraftRevision() + 1);
    try {
        co_await saved;
    } catch (...) {
        notePersistFailure(kDraftSave, std::current_exception());
        co_return;
    }
    setPersistenceError(std::nullopt);
}

void CorvelModel::clearComposerAttachments()
{
    setComposerAttachments({});
}

QStringList CorvelModel::stagedSecretNames() const
{
    if (const auto chat = activeChatID())
        return stagedSecretsByTask().value(chat->text());
    return ephemeralStagedSecrets();
}

void CorvelModel::setStagedSecretNames(const QStringList &names)
{
    const auto key = ensureActiveTaskKey();
    if (!key) {
        setEphemeralStagedSecrets(names);
        return;
    }
    modifyStagedSecretsByTask([&](TaskSecretNames &all) { all.insert(*key, names); });
}

void CorvelModel::adoptEphemeralComposerState()
{
    if (ephemeralComposerAttachments().isEmpty() && ephemeralStagedSecrets().isEmpty() && ephemeralComposerDraft().isEmpty())
        return;
    const auto key = ensureActiveTaskKey();
    if (!key)
        return;

    UrlList attachments = composerAttachmentsByTask().value(*key);
    for (const QUrl &url : ephemeralComposerAttachments())
        if (!attachments.contains(url))
            attachments.append(url);
    modifyComposerAttachmentsByTask([&](TaskAttachments &all) { all.insert(*key, attachments); });

    QStringList names = stagedSecretsByTask().value(*key);
    for (const QString &name : ephemeralStagedSecrets())
        if (!names.contains(name))
            names.append(name);
    modifyStagedSecretsByTask([&](TaskSecretNames &all) { all.insert(*key, names); });

    setEphemeralComposerAttachments({});
    setEphemeralStagedSecrets({});

    const QString pending = ephemeralComposerDraft();
    if (!pending.isEmpty()) {
        const Uuid chat = *Uuid::parse(*key);
        // The chat's own unsent text is the user's newer intent for it.
        if (m_stores.conversationStore->draft(chat).isEmpty())
            persist(kDraftSave, [&] { m_stores.conversationStore->setDraft(chat, pending); });
    }
    setEphemeralComposerDraft(QString());
}

} // namespace corvel
