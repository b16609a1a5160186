#include "classic/ProjectChatVoice.h"

#include "core/prefs/PreferenceStore.h"

#include <QtCore/QVariant>

#include <utility>

namespace corvel {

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
    if (caption)
        return caption(*m_model);
    if (const auto path = m_model->voiceTranscriptionPath())
        return corvel::caption(*path);
    return std::nullopt;
}

void ProjectChatVoice::requestTalk()
{
    if (!m_model)
        return;
    if (!start) {
        m_model->requestTalk();
        return;
    }
    if (m_model->talkActive()) {
        m_model->endTalk();
        return;
    }
    if (m_model->needsVoiceConsent()) {
        m_waiting = Mode::talk;
        m_model->setVoiceConsentNeeded(true);
        return;
    }
    startMode(Mode::talk);
}

void ProjectChatVoice::requestDictation()
{
    if (!m_model)
        return;
    if (!start) {
        m_model->requestDictation();
        return;
    }
    if (voiceIsDictation()) {
        if (stopDictation)
            stopDictation(*m_model);
        else
            m_model->setDictationActive(false);
        return;
    }
    if (m_model->needsVoiceConsent()) {
        m_waiting = Mode::dictation;
        m_model->setVoiceConsentNeeded(true);
        return;
    }
    startMode(Mode::dictation);
}

void ProjectChatVoice::confirmChoice(bool useServers)
{
    if (!m_model)
        return;
    if (!start) {
        m_model->confirmVoiceChoice(useServers);
        return;
    }
    PreferenceStore &prefs = m_model->preferences();
    prefs.setBool(QStringLiteral("corvel.voice.onDeviceOnly"), !useServers);
    prefs.setBool(QStringLiteral("corvel.voice.serverChoiceMade"), true);
    prefs.setBool(QStringLiteral("corvel.voice.reaskChoicePending"), false);
    m_model->setVoiceConsentNeeded(false);
    const auto waiting = std::exchange(m_waiting, std::nullopt);
    if (waiting)
        startMode(*waiting);
}

void ProjectChatVoice::cancelChoice()
{
    m_waiting.reset();
    if (m_model && !start)
        m_model->cancelVoiceConsent();
    else if (m_model)
        m_model->setVoiceConsentNeeded(false);
}

void ProjectChatVoice::setMuted(bool muted)
{
    if (!m_model || !m_model->talkActive())
        return;
    if (!mute) {
        m_model->startViewWork(m_model->setTalkMuting(muted));
        return;
    }
    mute(*m_model, muted);
    m_model->setLastVoiceReceipt(muted ? QStringLiteral("Voice: muted \u2014 tap again to resume listening.")
                                       : QStringLiteral("Voice: listening\u2026"));
}

void ProjectChatVoice::stopSpeaking()
{
    if (!m_model)
        return;
    if (!silence) {
        m_model->startViewWork(m_model->stopVoiceSpeaking());
        return;
    }
    const bool playing = silence ? silence(*m_model) : talkSpeaking();
    m_model->setLastVoiceReceipt(playing ? QStringLiteral("Voice: stopped.") : QStringLiteral("Voice: nothing playing."));
}

void ProjectChatVoice::startMode(Mode mode)
{
    // Reached only through a stand-in start; without one the model decides.
    if (start)
        start(*m_model, mode);
}

} // namespace corvel
