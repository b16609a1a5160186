/*
 * Holds what a person has picked and typed for one prompt of the model and sends it as an answer,
 * a request to clarify or a cancellation. Input is kept by question id, apart from the prompt, so
 * it survives a prompt update. Setters send changed, which rebuilds the question rows from
 * questions(); drafts() gathers the same input for sending. cardsFor keeps the set of cards in
 * step with the prompts on show and those still pending.
 */
#include "ui/task/UserInputCardModel.h"

#include "model/CorvelModel.h"

#include <QtCore/QSet>

#include <algorithm>

namespace corvel {

UserInputCardModel::UserInputCardModel(CorvelModel *model, UserInputPrompt prompt, QObject *parent)
    : QObject(parent), m_model(model), m_prompt(std::move(prompt))
{
    if (m_model)
        connect(m_model, &CorvelModel::answeringUserInputIdsChanged, this, &UserInputCardModel::busyChanged);
    m_questionList.setRows(questions());
    // The rows are a copy, so code that alters the prompt or the input must send changed for them
    // to follow.
    connect(this, &UserInputCardModel::changed, this, [this] { m_questionList.setRows(questions()); });
}

void UserInputCardModel::setPrompt(const UserInputPrompt &prompt)
{
    if (m_prompt == prompt)
        return;
    // Picks, texts and notes are left alone: a question that keeps its id keeps its input, and
    // drafts() passes over the input of questions that are gone.
    m_prompt = prompt;
    Q_EMIT changed();
}

QString UserInputCardModel::subtitle() const
{
    return m_prompt.toolName ? *m_prompt.toolName : QStringLiteral("The model is asking");
}

// Gives the first obstacle found, or nothing when the prompt can be answered. One question of an
// unsupported kind is enough to rule out the whole prompt.
std::optional<QString> UserInputCardModel::unanswerableReason() const
{
    if (!m_prompt.sessionId)
        return QStringLiteral("This prompt names no session and cannot be answered.");
    if (m_prompt.questions.isEmpty())
        return QStringLiteral("This prompt has no answerable questions.");
    for (const UserInputQuestion &q : m_prompt.questions) {
        if (!q.wantsFreeText() && !q.isSingle() && !q.isMultiple())
            return QStringLiteral("A question uses an unsupported selection mode.");
    }
    return std::nullopt;
}

bool UserInputCardModel::busy() const
{
    // Looks for this prompt's id among those being answered, so an answer under way for another
    // prompt does not block this card.
    return m_model && m_model->answeringUserInputIds().contains(m_prompt.userInputId);
}

void UserInputCardModel::setClarifying(bool on)
{
    if (m_clarifying == on)
        return;
    m_clarifying = on;
    Q_EMIT changed();
}

void UserInputCardModel::setClarification(const QString &text)
{
    if (m_clarification == text)
        return;
    m_clarification = text;
    Q_EMIT changed();
}

QVariantList UserInputCardModel::questions() const
{
    QVariantList out;
    for (const UserInputQuestion &q : m_prompt.questions) {
        QString control = QStringLiteral("none");
        // Free text is tested first, so a question that wants it gets a text field even if it also
        // reports a selection mode.
        if (q.wantsFreeText())
            control = QStringLiteral("text");
        else if (q.isSingle())
            control = QStringLiteral("single");
        else if (q.isMultiple())
            control = QStringLiteral("multiple");
        const QSet<QString> picks = m_picks.value(q.id);
        QVariantList options;
        for (const UserInputOption &o : q.options) {
            // In a single choice, an option with an empty label stands for no pick: choose()
            // stores an empty set for it, and the empty set marks that option as chosen.
            const bool chosen = control == QLatin1String("single") ? (picks.isEmpty() ? o.label.isEmpty() : picks.contains(o.label))
                                                                   : picks.contains(o.label);
            options.append(QVariantMap {
                    { QStringLiteral("label"), o.label },
                    { QStringLiteral("chosen"), chosen },
                    { QStringLiteral("note"), o.description && !o.description->isEmpty()
                                                      ? o.label + QStringLiteral(": ") + *o.description
                                                      : QString() },
                    { QStringLiteral("preview"), o.previewContent.value_or(QString()) },
            });
        }
        out.append(QVariantMap {
                { QStringLiteral("id"), q.id },
                { QStringLiteral("header"), q.header },
                { QStringLiteral("question"), q.question },
                { QStringLiteral("control"), control },
                { QStringLiteral("pickHint"), QStringLiteral("Pick between ") + QString::number(q.minSelections)
                                                      + QStringLiteral(" and ") + QString::number(q.maxSelections) + u'.' },
                { QStringLiteral("options"), options },
                { QStringLiteral("freeText"), m_freeTexts.value(q.id) },
                { QStringLiteral("note"), m_notes.value(q.id) },
        });
    }
    return out;
}

void UserInputCardModel::choose(const QString &questionId, const QString &label)
{
    // Replaces the whole set, so a single choice never holds more than one label.
    m_picks[questionId] = label.isEmpty() ? QSet<QString>() : QSet<QString> { label };
    Q_EMIT changed();
}

void UserInputCardModel::setTicked(const QString &questionId, const QString &label, bool ticked)
{
    // Creates an empty set at the first tick of a question. The reference stays good because
    // m_picks itself is not changed again in this method.
    QSet<QString> &picks = m_picks[questionId];
    // A tick no longer offered cannot be seen or unticked: once the person
    // works on the question as it now stands, it goes.
    for (const UserInputQuestion &q : std::as_const(m_prompt.questions)) {
        if (q.id != questionId)
            continue;
        // With options A and B now offered and picks A and C, ticking B first drops C and leaves A
        // and B.
        picks.removeIf([&](const QString &picked) {
            return std::none_of(q.options.cbegin(), q.options.cend(),
                                [&](const UserInputOption &o) { return o.label == picked; });
        });
    }
    if (ticked)
        picks.insert(label);
    else
        picks.remove(label);
    Q_EMIT changed();
}

void UserInputCardModel::setFreeText(const QString &questionId, const QString &text)
{
    // A missing entry also reads as an empty text, so contains() is needed to tell an empty text
    // set before from one never set.
    if (m_freeTexts.value(questionId) == text && m_freeTexts.contains(questionId))
        return;
    m_freeTexts[questionId] = text;
    Q_EMIT changed();
}

void UserInputCardModel::setNote(const QString &questionId, const QString &text)
{
    if (m_notes.value(questionId) == text && m_notes.contains(questionId))
        return;
    m_notes[questionId] = text;
    Q_EMIT changed();
}

UserInputDrafts UserInputCardModel::drafts() const
{
    UserInputDrafts drafts;
    // Each question gets a draft, an empty one if nothing was entered. The options A, B, C with
    // picks C and A give the labels A, C, and a label offered twice is added once.
    for (const UserInputQuestion &q : m_prompt.questions) {
        UserInputQuestionDraft draft;
        // Picks in the options' order, so what is sent does not depend on a hash.
        const QSet<QString> picks = m_picks.value(q.id);
        for (const UserInputOption &o : q.options) {
            if (picks.contains(o.label) && !draft.selectedLabels.contains(o.label))
                draft.selectedLabels.append(o.label);
        }
        // A pick that matches no option of the current prompt is still included, after those that
        // do.
        for (const QString &label : picks) {
            if (!draft.selectedLabels.contains(label))
                draft.selectedLabels.append(label);
        }
        draft.freeText = m_freeTexts.value(q.id);
        draft.note = m_notes.value(q.id);
        drafts.insert(q.id, draft);
    }
    return drafts;
}

void UserInputCardModel::sendAnswer()
{
    // The busy check keeps a second press from sending again while this prompt's id is listed as
    // being answered.
    if (m_model && !busy() && answerable())
        m_model->startViewWork(m_model->answerUserInput(m_prompt, drafts()));
}

void UserInputCardModel::sendClarify()
{
    if (m_model && !busy() && answerable())
        m_model->startViewWork(m_model->clarifyUserInput(m_prompt, m_clarification));
}

void UserInputCardModel::sendCancel()
{
    if (m_model && !busy() && answerable())
        m_model->startViewWork(m_model->cancelUserInput(m_prompt, std::nullopt));
}

QVariantList UserInputCardModel::cardsFor(CorvelModel *model, const QList<UserInputPrompt> &prompts,
                                          QHash<QString, UserInputCardModel *> &cards, QObject *parent)
{
    QVariantList shown;
    QHash<QString, UserInputCardModel *> kept;
    for (const UserInputPrompt &prompt : prompts) {
        // Taking the card out of cards leaves there only those that no prompt on show uses, which
        // the last loop sorts out.
        UserInputCardModel *card = cards.take(prompt.userInputId);
        if (card)
            card->setPrompt(prompt);
        else
            card = new UserInputCardModel(model, prompt, parent);
        kept.insert(prompt.userInputId, card);
        shown.append(QVariant::fromValue<QObject *>(card));
    }
    // A prompt shown in another chat for now still waits for its answer:
    // its card, with what was typed into it, is there when its chat is back.
    QSet<QString> waiting;
    if (model)
        for (const UserInputPrompt &prompt : model->pendingUserInputs())
            waiting.insert(prompt.userInputId);
    // With cards p1, p2 and p3, only p2 on show and p1 still pending, p2 is reused, p1 is kept but
    // not returned, and p3 is deleted. Without a model nothing counts as pending, so every card
    // left over goes.
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        if (waiting.contains(it.key()))
            kept.insert(it.key(), it.value());
        else
            it.value()->deleteLater();
    }
    // The caller's hash now holds the kept cards alone, with no pointer to one about to be
    // deleted.
    cards = kept;
    return shown;
}

} // namespace corvel
