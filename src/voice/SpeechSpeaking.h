#pragma once

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace corvel {

/**
 * A spoken-reply engine. speak() returns when its utterance is over:
 * finished, stopped, or replaced by a newer speak(). stop() silences the
 * engine at once and makes a waiting speak() return. Neither fails.
 * Main thread only.
 */
class SpeechSpeaking
{
public:
    virtual ~SpeechSpeaking() = default;
    virtual QCoro::Task<void> speak(QString text) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual bool isSpeaking() const = 0;
};

// A speaker the voice settings' preview plays through: it also tells why the
// last utterance went to the system voice, if it did.
class PremiumVoicePreviewing : public SpeechSpeaking
{
public:
    virtual std::optional<QString> lastFailure() const = 0;
};

using SpeechSpeakingRef = std::shared_ptr<SpeechSpeaking>;

} // namespace corvel
