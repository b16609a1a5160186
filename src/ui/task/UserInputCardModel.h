#pragma once

#include "agent/MSPModels.h"
#include "model/VariantRowList.h"
#include "model/chats/UserInputDraft.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The card on which the user answers one of the agent's prompts. It keeps
 * only what the user typed and picked; every check of the input is the
 * model's, which reports refusals in its userInputError. While the model is
 * sending a reply for this prompt every control is disabled.
 */
class UserInputCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat's board of pending questions")

    Q_PROPERTY(QString identifier READ identifier CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString headerAccessibleName READ headerAccessibleName NOTIFY changed)
    Q_PROPERTY(QString unanswerableReason READ unanswerableReasonText NOTIFY changed)
    Q_PROPERTY(bool answerable READ answerable NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool clarifying READ clarifying WRITE setClarifying NOTIFY changed)
    Q_PROPERTY(QString clarification READ clarification WRITE setClarification NOTIFY changed)
    Q_PROPERTY(QVariantList questions READ questions NOTIFY changed)
    /** @brief The questions as a list that keeps each question's fields
     * while the card changes, so the next key goes where the last one did. */
    Q_PROPERTY(corvel::RecordListModelBase *questionList READ questionList CONSTANT)

public:
    UserInputCardModel(CorvelModel *model, UserInputPrompt prompt, QObject *parent = nullptr);

    // One card per prompt, in order, as a board shows them: a prompt's card is
    // kept from cards (with what was typed into it) and shows the prompt as
    // the host now words it, one is made for a new prompt (owned by parent),
    // the cards of prompts the model still waits on but the board does not
    // show are kept hidden, and the cards of prompts that went are let go.
    // cards ends holding the board's cards.
    static QVariantList cardsFor(CorvelModel *model, const QList<UserInputPrompt> &prompts,
                                 QHash<QString, UserInputCardModel *> &cards, QObject *parent);

    // The host's newer wording of the same prompt. What was typed and picked
    // stays by question id, so a pick the prompt no longer offers is refused
    // on Answer rather than silently dropped.
    void setPrompt(const UserInputPrompt &prompt);

    QString identifier() const { return QStringLiteral("UserInputCard-") + m_prompt.userInputId; }
    QString subtitle() const;
    QString headerAccessibleName() const { return QStringLiteral("Input needed, ") + subtitle(); }
    std::optional<QString> unanswerableReason() const;
    QString unanswerableReasonText() const { return unanswerableReason().value_or(QString()); }
    bool answerable() const { return !unanswerableReason(); }
    bool busy() const;
    bool clarifying() const { return m_clarifying; }
    void setClarifying(bool on);
    QString clarification() const { return m_clarification; }
    void setClarification(const QString &text);
    // One entry per question: id, header, question, control ("text",
    // "single", "multiple" or "none"), pickHint, options (label, chosen,
    // note, preview), freeText, note.
    QVariantList questions() const;
    RecordListModelBase *questionList() { return &m_questionList; }

    // A single choice: the label alone, or nothing for the empty label.
    Q_INVOKABLE void choose(const QString &questionId, const QString &label);
    Q_INVOKABLE void setTicked(const QString &questionId, const QString &label, bool ticked);
    Q_INVOKABLE void setFreeText(const QString &questionId, const QString &text);
    Q_INVOKABLE void setNote(const QString &questionId, const QString &text);

    // Each starts the model's operation and returns at once.
    Q_INVOKABLE void sendAnswer();
    Q_INVOKABLE void sendClarify();
    Q_INVOKABLE void sendCancel();

    // The drafts Answer would send now: every question, touched or not.
    UserInputDrafts drafts() const;

Q_SIGNALS:
    void changed();
    void busyChanged();

private:
    QPointer<CorvelModel> m_model;
    UserInputPrompt m_prompt;
    QMap<QString, QSet<QString>> m_picks;
    QMap<QString, QString> m_freeTexts;
    QMap<QString, QString> m_notes;
    bool m_clarifying = false;
    QString m_clarification;
    VariantRowList m_questionList{ QStringLiteral("id") };
};

} // namespace corvel
