#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

class CorvelModel;
struct ComposerSendStart;

/**
 * The composer's send, as the task screen and the classic chat both make it.
 *
 * A turn running in another chat refuses at once and keeps the draft.
 * Otherwise the message goes to the active chat (made when there is none):
 * the draft and the attachments it names empty at once, and the send reads
 * those files into the turn (a slash command leaves the files in the
 * composer). A refused send puts the text and the attachments back into the
 * chat they were written in.
 */
class ComposerSend
{
public:
    // The file name an attachment is shown and sent under.
    static QString attachmentName(const QUrl &url);
    // The draft, then one "[Attached: name]" line per attachment; a slash
    // command alone, as typed.
    static QString outgoingMessage(const QString &text, const QList<QUrl> &attachments);
    // What pressing Send starts with: the draft and attachments taken (the
    // draft emptied), or the sentence that refuses the send (a turn runs in
    // another chat, or no chat can take the message); neither when there is
    // nothing to send.
    using Start = ComposerSendStart;
    static Start start(CorvelModel &model);

    // Sends on the next turn of the event loop; the refusal's sentence
    // ("Send refused: …") when the send was refused and the draft went back.
    static QCoro::Task<std::optional<QString>> run(QPointer<CorvelModel> model, ComposerSend send);

private:
    // The message names the attachments and takes them along (a slash
    // command names none).
    bool carriesAttachments() const { return !m_attachments.isEmpty() && m_message != m_text; }

    QString m_message;
    QString m_text;
    QList<QUrl> m_attachments;
    Uuid m_threadID;
};

struct ComposerSendStart
{
    std::optional<ComposerSend> send;
    std::optional<QString> refusal;
};

} // namespace corvel
