// The composer's voice controls: the talk and dictate buttons, the
// transcription consent row and the talk status block.

#include "ui/task/RidirAravComposerModel.h"

#include "core/command/ShortcutText.h"
#include "model/CorvelModel.h"

namespace corvel {

bool RidirAravComposerModel::talkActive() const
{
    return m_model && m_model->talkActive();
}

// Stays true while a conversation runs, so the same button can also end it; only dictation, a
// missing model or an empty selection turns it off. requestTalk() tests this again before it acts.
bool RidirAravComposerModel::talkEnabled() const
{
    return m_model && !m_model->voiceIsDictation() && m_model->selectedID().has_value();
}

QString RidirAravComposerModel::talkHelp() const
{
    // Dictation is tested first because it disables the button: the help then gives the reason
    // instead of the shortcut.
    if (m_model && m_model->voiceIsDictation())
        return QStringLiteral("Stop dictation before starting a voice conversation.");
    if (talkActive())
        return QStringLiteral("End the voice conversation");
    return QStringLiteral("Talk to Corvel: speak turns and hear replies (") + displayShortcut(talkShortcut())
        + QLatin1Char(')');
}

// The mirror of talkEnabled(): a running conversation blocks dictation, while dictation itself
// does not, so the button still works to stop it.
bool RidirAravComposerModel::dictateEnabled() const
{
    return m_model && !m_model->talkActive() && m_model->selectedID().has_value();
}

QString RidirAravComposerModel::dictateHelp() const
{
    if (talkActive())
        return QStringLiteral("Dictation is unavailable during a voice conversation.");
    if (dictationActive())
        return QStringLiteral("Stop dictation \u2014 keep the text for Send");
    return QStringLiteral("Dictate into the composer");
}

QString RidirAravComposerModel::consentQuestion() const
{
    if (m_model && m_model->voiceProvider() == CorvelModel::VoiceProvider::museVoice)
        return QStringLiteral("Voice transcription: Meta Muse Voice or on-device speech");
    return QStringLiteral("Voice transcription: on-device speech");
}

QString RidirAravComposerModel::consentServersTitle() const
{
    if (m_model && m_model->voiceProvider() == CorvelModel::VoiceProvider::museVoice)
        return QStringLiteral("Use Muse Voice (Meta)");
    return QStringLiteral("Allow remote services");
}

QString RidirAravComposerModel::talkStateLabel() const
{
    // The order is the priority: muted hides speaking, and speaking hides working. With both
    // talkSpeaking() and talkWorking() true the label is "Speaking". "Listening" is what remains
    // when none of the three holds, so it does not prove that a conversation is active.
    if (!m_model)
        return {};
    if (m_model->talkMuted())
        return QStringLiteral("Muted");
    if (m_model->talkSpeaking())
        return QStringLiteral("Speaking");
    if (m_model->talkWorking())
        return QStringLiteral("Thinking");
    return QStringLiteral("Listening");
}

QString RidirAravComposerModel::talkStateIcon() const
{
    return talkSpeaking() ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("waveform");
}

bool RidirAravComposerModel::talkSpeaking() const
{
    return m_model && m_model->talkSpeaking();
}

QString RidirAravComposerModel::talkPathCaption() const
{
    // The path is optional and is dereferenced below, so a conversation without a path yet gets no
    // caption at all, not even the auto-send note.
    if (!m_model || !m_model->talkActive() || !m_model->voiceTranscriptionPath())
        return {};
    return corvel::caption(*m_model->voiceTranscriptionPath()) + QStringLiteral(" \u00b7 speech auto-sends; unsent turns are flagged");
}

QString RidirAravComposerModel::talkTranscript() const
{
    return m_model && m_model->talkActive() ? m_model->talkTranscript() : QString();
}

void RidirAravComposerModel::requestTalk()
{
    // The enabled state is read again at the time of the call, because a click or shortcut can
    // arrive after dictation began or the selection was cleared.
    if (m_model && talkEnabled())
        m_model->requestTalk();
}

void RidirAravComposerModel::requestDictation()
{
    if (m_model && dictateEnabled())
        m_model->requestDictation();
}

void RidirAravComposerModel::confirmVoiceChoice(bool useServers)
{
    if (m_model)
        m_model->confirmVoiceChoice(useServers);
}

void RidirAravComposerModel::cancelVoiceConsent()
{
    if (m_model)
        m_model->cancelVoiceConsent();
}

void RidirAravComposerModel::endTalk()
{
    if (m_model)
        m_model->endTalk();
}

void RidirAravComposerModel::stopSpeaking()
{
    // stopVoiceSpeaking() returns work that has to be started; the model runs it as view work, so
    // this call does not wait for the speech to end.
    if (m_model)
        m_model->startViewWork(m_model->stopVoiceSpeaking());
}

} // namespace corvel
