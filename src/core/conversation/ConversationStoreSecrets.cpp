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
    bool holds(const MessageText &text) const { return holds(text.toString()); }
    bool apply(MessageText &text) const
    {
        QString plain = text.toString();
        if (!apply(plain))
            return false;
        text = plain;
        return true;
    }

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
    bool holdsStep(const StoredPlanStep &s) const { return holds(s.text) || holds(s.status) || holds(s.activeForm); }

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

    // The thread's own texts besides its messages: its title and the plan
    // steps the agent reported.
    StoredSecretCounts countOwnTexts(const ChatThread &t) const
    {
        StoredSecretCounts found;
        found.titles = holds(t.title) ? 1 : 0;
        if (t.reportedPlanSteps)
            found.planSteps = int(std::count_if(t.reportedPlanSteps->cbegin(), t.reportedPlanSteps->cend(),
                                                [&](const StoredPlanStep &s) { return holdsStep(s); }));
        return found;
    }
    StoredSecretCounts applyOwnTexts(ChatThread &t) const
    {
        StoredSecretCounts changed;
        changed.titles = apply(t.title) ? 1 : 0;
        if (t.reportedPlanSteps) {
            for (StoredPlanStep &s : *t.reportedPlanSteps) {
                bool step = apply(s.text);
                step |= apply(s.status);
                step |= apply(s.activeForm);
                changed.planSteps += step ? 1 : 0;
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
        StoredSecretCounts found = redactor.countOwnTexts(t);
        found.messages = int(std::count_if(t.messages.cbegin(), t.messages.cend(),
                                           [&](const ChatMessage &m) { return redactor.holds(m); }));
        auto draft = m_state.drafts.constFind(it.key());
        found.drafts = draft != m_state.drafts.cend() && redactor.holds(draft->text) ? 1 : 0;
        if (found.any())
            rows.insert(it.key(), SecretScanRow{ t.id, t.projectID, t.title, found });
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
            row->found.messages = std::max(row->found.messages, count);
        } else if (auto thread = m_state.threads.constFind(key); thread != m_state.threads.cend()) {
            rows.insert(key, SecretScanRow{ thread->id, thread->projectID, thread->title, { .messages = count } });
        } else {
            rows.insert(key, SecretScanRow{ c.id, it.key(), QStringLiteral("Main"), { .messages = count } });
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

StoredSecretCounts ConversationStore::redactSecretValues(const QList<NamedSecret> &secrets)
{
    auto lock = lockForChange();
    const QList<NamedSecret> usable = SecretReference::usableSecrets(secrets);
    if (usable.isEmpty())
        return {};
    const Redactor redactor(usable);
    const State before = m_state;
    const Date time = now();
    QSet<Uuid> changedMessages;
    StoredSecretCounts changed;

    for (const QString &key : before.threads.keys()) {
        const ChatThread &current = before.threads[key];
        auto draft = before.drafts.constFind(key);
        const bool draftHit = draft != before.drafts.cend() && redactor.holds(draft->text);
        const bool messageHit = std::any_of(current.messages.cbegin(), current.messages.cend(),
                                            [&](const ChatMessage &m) { return redactor.holds(m); });
        if (!draftHit && !messageHit && !redactor.countOwnTexts(current).any())
            continue;
        ChatThread thread = current;
        const StoredSecretCounts own = redactor.applyOwnTexts(thread);
        bool threadChanged = own.any();
        changed += own;
        threadChanged |= redactor.applyMessages(thread.messages, changedMessages);
        if (draftHit) {
            ChatDraft d = *draft;
            if (redactor.apply(d.text)) {
                d.updatedAt = time;
                m_state.drafts.insert(key, d);
                changed.drafts += 1;
                threadChanged = true;
            }
        }
        if (threadChanged) {
            thread.updatedAt = time;
            m_state.threads.insert(key, thread);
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
            changed.drafts += 1;
        }
    }
    for (auto it = before.conversations.cbegin(); it != before.conversations.cend(); ++it) {
        Conversation c = it.value();
        if (redactor.applyMessages(c.messages, changedMessages))
            m_state.conversations.insert(it.key(), c);
    }
    // The older records share their messages' ids with the threads they
    // were migrated to, so a message redacted in both counts once.
    changed.messages = int(changedMessages.size());

    if (!changed.any())
        return {};
    try {
        // On this thread whatever the store's mode: nothing may look
        // redacted that is still in the clear on disk.
        saveNowLocked();
    } catch (...) {
        m_state = before;
        throw;
    }
    return changed;
}

} // namespace corvel
