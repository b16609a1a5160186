#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvel {

// What the voice features ask of this computer's sound server, speech
// synthesizer and on-device recognizer. These are served by a module of
// their own (corvel-voice, see VoiceDeviceModule) that is opened the first
// time something speaks, listens or lists the system voices: Qt Multimedia,
// Qt TextToSpeech, PocketSphinx, mpg123 and PulseAudio are large, and a
// window that never speaks or dictates should not load or map them.
//
// Nothing but calls through the interfaces below crosses between the module
// and the window: no exception and no Corvel type with code of its own, so
// the module links none of Corvel's libraries.

// The layout of raw microphone samples as the device delivers them.
struct AudioSampleFormat
{
    enum class Sample { int16, int32, float32 };
    int sampleRate = 0;
    int channels = 0;
    Sample sample = Sample::int16;

    bool isUsable() const { return sampleRate > 0 && channels > 0; }
    int bytesPerFrame() const { return channels * (sample == Sample::int16 ? 2 : 4); }
};

// What a recognizer made of the audio so far: the whole transcript, whether
// it is final, whether recognition failed.
struct RecognitionResult
{
    std::optional<QString> text;
    bool isFinal = false;
    bool failed = false;
};

/**
 * An on-device recognizer fed 16 kHz mono signed 16-bit samples. feed()
 * answers only when the transcript changed.
 */
class SpeechRecognizer
{
public:
    static constexpr int sampleRate = 16000;
    virtual ~SpeechRecognizer() = default;
    virtual std::optional<RecognitionResult> feed(const QByteArray &samples) = 0;
};

// One loaded audio clip.
class ElevenLabsAudioPlayer
{
public:
    virtual ~ElevenLabsAudioPlayer() = default;
    virtual bool isPlaying() const = 0;
    // False when the clip fails to start.
    virtual bool play() = 0;
    virtual void stop() = 0;
};

/**
 * The default audio input, or with echo reduction asked for an
 * echo-cancelling one where the sound server offers it. start() hands every
 * buffer, in the device's own format, to the sink on the main thread, and
 * answers false when no input has a usable format or the input would not
 * start; stop() ends the delivery at once and may be called from inside the
 * sink. cancelsEcho() tells what the last start() got.
 */
class MicrophoneDevice
{
public:
    using Sink = std::function<void(const QByteArray &samples, const AudioSampleFormat &format)>;
    virtual ~MicrophoneDevice() = default;
    virtual bool start(bool echoCancelling, Sink sink) = 0;
    virtual void stop() = 0;
    virtual bool cancelsEcho() const = 0;
};

/**
 * The system's speech synthesizer. say() speaks in the installed voice
 * `name` of `language`, or in the system's default voice when language is
 * empty;
 * the `ended` callback it was made with then runs once the utterance is
 * over, finished or failed (at once, later, when no synthesizer answers).
 * stop() cuts the utterance off without that callback.
 */
class SynthesizerDevice
{
public:
    virtual ~SynthesizerDevice() = default;
    virtual void say(const QString &text, const QString &language, const QString &name) = 0;
    virtual void stop() = 0;
};

// One installed system voice: its language tag and its name.
struct SystemVoice
{
    QString language;
    QString name;
};

// The module's services. Main thread only.
class VoiceDevices
{
public:
    virtual ~VoiceDevices() = default;
    virtual std::unique_ptr<MicrophoneDevice> microphone() = 0;
    // PocketSphinx with its US English model; none when the model is not installed.
    virtual std::unique_ptr<SpeechRecognizer> onDeviceRecognizer() = 0;
    // A clip of MP3 audio decoded for the default output; none when the data holds no MP3 audio.
    virtual std::unique_ptr<ElevenLabsAudioPlayer> mp3Clip(const QByteArray &mp3) = 0;
    virtual std::unique_ptr<SynthesizerDevice> synthesizer(std::function<void()> ended) = 0;
    // The synthesizer's voices in its own order; none when no synthesizer answers.
    virtual QList<SystemVoice> systemVoices() = 0;
};

} // namespace corvel

// The plugin's metadata names the same identifier (moc reads it as written).
Q_DECLARE_INTERFACE(corvel::VoiceDevices, "dev.corvel.Corvel.VoiceDevices/1")
