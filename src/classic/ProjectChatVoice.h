#pragma once

#include "model/CorvelModel.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace corvel {

/**
 * What the project chat screen reads of the voice conversation and of
 * dictation, and how it asks for them. The capture engines belong to the
 * voice feature: the state is read from the model's voice fields by name
 * (idle values while the model has none), and the requests run the engines'
 * entries once the voice feature installs them. Until then the screen still
 * asks the transcription question, records the answer and says why nothing
 * started.
 */
class ProjectChatVoice
{
public:
    enum class Mode { talk, dictation };

    explicit ProjectChatVoice(CorvelModel *model = nullptr) : m_model(model) { }
    void setModel(CorvelModel *model) { m_model = model; }

    // The model's voice fields; false or empty while the model has none.
    bool flag(const char *field) const;
    QString text(const char *field) const;
    // "who" and "text" of every line of the conversation's transcript.
    QList<std::pair<QString, QString>> transcript() const;

    bool talkActive() const;
    bool talkMuted() const { return flag("talkMuted"); }
    bool talkSpeaking() const { return flag("talkSpeaking"); }
    bool talkWorking() const { return flag("talkWorking"); }
    bool voiceIsDictation() const { return flag("voiceIsDictation"); }
    bool dictationActive() const;
    QString talkTranscript() const { return text("talkTranscript"); }
    QString dictationText() const { return text("dictationText"); }
    // The caption of the current capture's recognition path; none before
    // the capture chose one.
    std::optional<QString> transcriptionCaption() const;

    void requestTalk();
    void requestDictation();
    void confirmChoice(bool useServers);
    void cancelChoice();
    // Only while a conversation runs.
    void setMuted(bool muted);
    void stopSpeaking();

    // The voice feature's entries; each empty one does the least described above.
    std::function<void(CorvelModel &, Mode)> start;
    std::function<void(CorvelModel &)> stopDictation;
    std::function<void(CorvelModel &, bool muted)> mute;
    // True when a spoken reply was playing.
    std::function<bool(CorvelModel &)> silence;
    std::function<std::optional<QString>(const CorvelModel &)> caption;

    static const QString unavailableSentence;

private:
    void startMode(Mode mode);

    QPointer<CorvelModel> m_model;
    std::optional<Mode> m_waiting;
};

} // namespace corvel
