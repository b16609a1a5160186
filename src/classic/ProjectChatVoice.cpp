/*
 * Reads voice state from a model it does not own and passes requests on to it. State comes from Qt
 * properties looked up by name or from the model's own getters. The guarded pointer turns null
 * when the model is destroyed; reads then give false, empty or nothing, and requests do nothing.
 */
#include "classic/ProjectChatVoice.h"

#include <QtCore/QVariant>

namespace corvel {

// A name the model has no property for yields an invalid QVariant, so a misspelt field reads as
// false rather than failing.
bool ProjectChatVoice::flag(const char *field) const
{
    return m_model && m_model->property(field).toBool();
}

QString ProjectChatVoice::text(const char *field) const
{
    return m_model ? m_model->property(field).toString() : QString();
}

QList<std::pair<QString, QString>> ProjectChatVoice::transcript() const
{
    QList<std::pair<QString, QString>> lines;
    if (!m_model)
        return lines;
    const QVariant value = m_model->property("talkTurns");
    // Only this exact list type is accepted; any other value, an unset property included, gives an
    // empty transcript.
    if (value.metaType() != QMetaType::fromType<QList<TalkTurn>>())
        return lines;
    for (const TalkTurn &turn : value.value<QList<TalkTurn>>())
        lines.append({ turn.who, turn.text });
    return lines;
}

bool ProjectChatVoice::talkActive() const
{
    return m_model && m_model->talkActive();
}

bool ProjectChatVoice::dictationActive() const
{
    return m_model && m_model->dictationActive();
}

std::optional<QString> ProjectChatVoice::transcriptionCaption() const
{
    if (!m_model)
        return std::nullopt;
    if (const auto path = m_model->voiceTranscriptionPath())
        return corvel::caption(*path);
    return std::nullopt;
}

void ProjectChatVoice::requestTalk()
{
    if (m_model)
        m_model->requestTalk();
}

void ProjectChatVoice::requestDictation()
{
    if (m_model)
        m_model->requestDictation();
}

void ProjectChatVoice::confirmChoice(bool useServers)
{
    if (m_model)
        m_model->confirmVoiceChoice(useServers);
}

void ProjectChatVoice::cancelChoice()
{
    if (m_model)
        m_model->cancelVoiceConsent();
}

void ProjectChatVoice::setMuted(bool muted)
{
    if (m_model && m_model->talkActive())
        m_model->startViewWork(m_model->setTalkMuting(muted));
}

void ProjectChatVoice::stopSpeaking()
{
    // Unlike muting, this does not ask first whether a conversation runs.
    if (m_model)
        m_model->startViewWork(m_model->stopVoiceSpeaking());
}

} // namespace corvel
