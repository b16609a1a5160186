#pragma once

#include "model/CorvelModel.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <optional>

namespace corvel {

/**
 * What the project chat screen reads of the voice conversation and of
 * dictation, and how it asks for them. The state is read from the model's
 * voice fields; the requests go to the model's talk, dictation and consent
 * operations.
 */
class ProjectChatVoice
{
public:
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

private:
    QPointer<CorvelModel> m_model;
};

} // namespace corvel
