#include "core/conversation/ConversationStore.h"

#include <algorithm>

namespace corvel {

// Secret values can reach every text the history stores, not only message
// texts: a title made from the first request, a draft, the steps and plan the
// agent reported. Scan and redaction cover all of them (identifiers such as
// ids, session ids, folders and preference values are not text and are left
// alone), including the older per-project records kept for migration.

namespace {

class Redactor
{
public:
    explicit Redactor(const QList<NamedSecret> &usable) : m_usable(usable) { }

    bool holds(const QString &text) const { return SecretReference::containsAnyUsable(text, m_usable); }
    bool holds(const std::optional<QString> &text) const { return text && holds(*text); }

    // Redacts in place; true when the text changed.
    bool apply(QString &text) const
    {
        if (!holds(text))
            return false;
        QString out = SecretReference::redactedWithUsable(text, m_usable);
        if (out == text)
            return false;
        text = std::move(out);
        return true;
    }
    bool apply(std::optional<QString> &text) const { return text && apply(*text); }

    bool holds(const ChatMessage &m) const
    {
        if (holds(m.text) || holds(m.author))
            return true;
        if (m.steps)
            for (const TurnStep &s : *m.steps)
                if (holds(s.label) || holds(s.detail) || holds(s.outcome))
                    return true;
        return false;
    }
    bool apply(ChatMessage &m) const
    {
        bool changed = apply(m.text);
        changed |= apply(m.author);
        if (m.steps) {
            for (TurnStep &s : *m.steps) {
                changed |= apply(s.label);
                changed |= apply(s.detail);
                changed |= apply(s.outcome);
            }
        }
        return changed;
    }

    // The thread's own texts besides its messages.
    bool holdsOwnTexts(const ChatThread &t) const
    {
        if (holds(t.title))
            return true;
        if (t.reportedPlanSteps)
            for (const StoredPlanStep &s : *t.reportedPlanSteps)
                if (holds(s.text) || holds(s.status) || holds(s.activeForm))
                    return true;
        return false;
    }
    bool applyOwnTexts(ChatThread &t) const
    {
        bool changed = apply(t.title);
        if (t.reportedPlanSteps) {
            for (StoredPlanStep &s : *t.reportedPlanSteps) {
                changed |= apply(s.text);
                changed |= apply(s.status);
                changed |= apply(s.activeForm);
            }
        }
        return changed;
    }

    // Redacts a message list, copying it only when something changes; adds
    // the ids of changed messages.
    bool applyMessages(QList<ChatMessage> &messages, QSet<Uuid> &changedIDs) const
    {
        bool changed = false;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (!holds(std::as_const(messages)[i]))
                continue;
            if (apply(messages[i])) {
                changed = true;
                changedIDs.insert(messages[i].id);
            }
        }
        return changed;
    }

private:
    const QList<NamedSecret> &m_usable;
};

} // namespace

QList<SecretScanRow> ConversationStore::scanForSecretValues(const QList<NamedSecret> &secrets) const
{
    auto lock = lockForChange();
    const QList<NamedSecret> usable = SecretReference::usableSecrets(secrets);
    if (usable.isEmpty())
        return {};
    const Redactor redactor(usable);

    QMap<QString, SecretScanRow> rows;
    for (auto it = m_state.threads.cbegin(); it != m_state.threads.cend(); ++it) {
        const ChatThread &t = it.value();
        const int count = int(std::count_if(t.messages.cbegin(), t.messages.cend(),
                                             [&](const ChatMessage &m) { return redactor.holds(m); }));
        auto draft = m_state.drafts.constFind(it.key());
        const bool elsewhere = redactor.holdsOwnTexts(t) || (draft != m_state.drafts.cend() && redactor.holds(draft->text));
        if (count > 0 || elsewhere)
            rows.insert(it.key(), SecretScanRow{ t.id, t.projectID, t.title, count });
    }
    for (auto it = m_state.conversations.cbegin(); it != m_state.conversations.cend(); ++it) {
        const Conversation &c = it.value();
        const int count = int(std::count_if(c.messages.cbegin(), c.messages.cend(),
                                             [&](const ChatMessage &m) { return redactor.holds(m); }));
        if (count == 0)
            continue;
        // The older record is usually a copy of the thread it was migrated to.
        const QString key = c.id.text();
        if (auto row = rows.find(key); row != rows.end()) {
            row->messages = std::max(row->messages, count);
        } else if (auto thread = m_state.threads.constFind(key); thread != m_state.threads.cend()) {
            rows.insert(key, SecretScanRow{ thread->id, thread->projectID, thread->title, count });
        } else {
            rows.insert(key, SecretScanRow{ c.id, it.key(), QStringLiteral("Main"), count });
        }
    }

    QList<SecretScanRow> out = rows.values();
    // QString's ordering compares UTF-16 units, which differs from code point
    // order only beyond the Basic Multilingual Plane.
    std::stable_sort(out.begin(), out.end(), [](const SecretScanRow &a, const SecretScanRow &b) {
        const QList<uint> x = a.title.toUcs4(), y = b.title.toUcs4();
        return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
    });
    return out;
}

int ConversationStore::redactSecretValues(const QList<NamedSecret> &secrets)
{
    auto lock = lockForChange();
    const QList<NamedSecret> usable = SecretReference::usableSecrets(secrets);
    if (usable.isEmpty())
        return 0;
    const Redactor redactor(usable);
    const State before = m_state;
    const Date time = now();
    QSet<Uuid> changedMessages;
    bool anything = false;

    for (const QString &key : before.threads.keys()) {
        const ChatThread &current = before.threads[key];
        auto draft = before.drafts.constFind(key);
        const bool draftHit = draft != before.drafts.cend() && redactor.holds(draft->text);
        const bool messageHit = std::any_of(current.messages.cbegin(), current.messages.cend(),
                                            [&](const ChatMessage &m) { return redactor.holds(m); });
        if (!draftHit && !messageHit && !redactor.holdsOwnTexts(current))
            continue;
        ChatThread thread = current;
        bool changed = redactor.applyOwnTexts(thread);
        changed |= redactor.applyMessages(thread.messages, changedMessages);
        if (draftHit) {
            ChatDraft d = *draft;
            if (redactor.apply(d.text)) {
                d.updatedAt = time;
                m_state.drafts.insert(key, d);
                changed = true;
            }
        }
        if (changed) {
            thread.updatedAt = time;
            m_state.threads.insert(key, thread);
            anything = true;
        }
    }
    // Drafts whose thread is gone are not listed, but must not keep a value either.
    for (auto it = before.drafts.cbegin(); it != before.drafts.cend(); ++it) {
        if (before.threads.contains(it.key()) || !redactor.holds(it->text))
            continue;
        ChatDraft d = it.value();
        if (redactor.apply(d.text)) {
            d.updatedAt = time;
            m_state.drafts.insert(it.key(), d);
            anything = true;
        }
    }
    for (auto it = before.conversations.cbegin(); it != before.conversations.cend(); ++it) {
        Conversation c = it.value();
        if (redactor.applyMessages(c.messages, changedMessages)) {
            m_state.conversations.insert(it.key(), c);
            anything = true;
        }
    }

    if (!anything)
        return 0;
    try {
        // On this thread whatever the store's mode: nothing may look
        // redacted that is still in the clear on disk.
        saveNowLocked();
    } catch (...) {
        m_state = before;
        throw;
    }
    return int(changedMessages.size());
}

} // namespace corvel
