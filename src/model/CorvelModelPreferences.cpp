#include "model/CorvelModel.h"

#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"

namespace corvel {

namespace {

const QString kVoiceProvider = QStringLiteral("corvel.voice.provider");
const QString kReplyProvider = QStringLiteral("corvel.voice.replyProvider");
const QString kElevenLabsModel = QStringLiteral("corvel.voice.elevenLabsModel");
const QString kReaskPending = QStringLiteral("corvel.voice.reaskChoicePending");
const QString kServerChoiceMade = QStringLiteral("corvel.voice.serverChoiceMade");
const QString kOnDeviceOnly = QStringLiteral("corvel.voice.onDeviceOnly");
const QString kMuseExecutable = QStringLiteral("corvel.museExecutable");
const QString kOnboarded = QStringLiteral("corvel.onboarded");

// The case whose raw text matches exactly, else the first case.
template<typename E>
E fromStored(const PreferenceStore &prefs, const QString &key, std::initializer_list<E> cases)
{
    const auto stored = prefs.string(key);
    if (stored)
        for (E e : cases)
            if (CorvelModel::rawValue(e) == *stored)
                return e;
    return *cases.begin();
}

} // namespace

const QString CorvelModel::offlineAuthor = QStringLiteral("Corvel (local)");

QString CorvelModel::rawValue(VoiceProvider value)
{
    return value == VoiceProvider::museVoice ? QStringLiteral("museVoice") : QStringLiteral("apple");
}

QString CorvelModel::rawValue(SpokenReplyProvider value)
{
    return value == SpokenReplyProvider::elevenLabs ? QStringLiteral("elevenLabs") : QStringLiteral("apple");
}

QString CorvelModel::rawValue(ElevenLabsSpeechModel value)
{
    return value == ElevenLabsSpeechModel::fast ? QStringLiteral("eleven_flash_v2_5") : QStringLiteral("eleven_v3");
}

CorvelModel::VoiceProvider CorvelModel::voiceProvider() const
{
    return fromStored(*m_preferences, kVoiceProvider, { VoiceProvider::apple, VoiceProvider::museVoice });
}

void CorvelModel::setVoiceProvider(VoiceProvider value)
{
    m_preferences->setString(kVoiceProvider, rawValue(value));
}

CorvelModel::SpokenReplyProvider CorvelModel::spokenReplyProvider() const
{
    return fromStored(*m_preferences, kReplyProvider, { SpokenReplyProvider::apple, SpokenReplyProvider::elevenLabs });
}

void CorvelModel::setSpokenReplyProvider(SpokenReplyProvider value)
{
    m_preferences->setString(kReplyProvider, rawValue(value));
}

CorvelModel::ElevenLabsSpeechModel CorvelModel::elevenLabsSpeechModel() const
{
    return fromStored(*m_preferences, kElevenLabsModel, { ElevenLabsSpeechModel::expressive, ElevenLabsSpeechModel::fast });
}

void CorvelModel::setElevenLabsSpeechModel(ElevenLabsSpeechModel value)
{
    m_preferences->setString(kElevenLabsModel, rawValue(value));
}

bool CorvelModel::needsVoiceConsent() const
{
    if (m_preferences->boolValue(kReaskPending))
        return true;
    if (m_preferences->boolValue(kServerChoiceMade))
        return false;
    return !m_preferences->boolValue(kOnDeviceOnly);
}

std::optional<QString> CorvelModel::museExecutableOverride() const
{
    return m_preferences->string(kMuseExecutable);
}

void CorvelModel::setMuseExecutableOverride(const std::optional<QString> &value)
{
    const QString trimmed = value ? text::trimmed(*value) : QString();
    if (trimmed.isEmpty())
        m_preferences->remove(kMuseExecutable);
    else
        m_preferences->setString(kMuseExecutable, trimmed);
}

bool CorvelModel::hasOnboarded() const
{
    return m_preferences->boolValue(kOnboarded);
}

void CorvelModel::setHasOnboarded(bool value)
{
    m_preferences->setBool(kOnboarded, value);
}

QString CorvelModel::unsentVoiceTurnSuffix(int count)
{
    if (count == 0)
        return {};
    return QStringLiteral(" %1 queued spoken %2 not sent.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("turn was") : QStringLiteral("turns were"));
}

} // namespace corvel
