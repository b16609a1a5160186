/*
 * Sets up a model that is ready to send, with its project registered and selected before the chat
 * is refreshed and its memory, custom command and clip folders pointed into the test's data
 * folder. The send helpers run sendChat to its end on the test's event loop and return its answer;
 * the others read the conversation store or write a project's command file.
 */
#pragma once

// A model with one selected project in its own folder, for the tests of
// sending, slash commands and chats.

#include "CommandTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "core/util/Text.h"
#include "model/secrets/SecretRedactionSource.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>

namespace corvel::test {

struct ConversationFixture : CommandFixture
{
    ConversationFixture()
    {
        project = addOutsideRepository(u"alpha"_qs);
        model->setSelectedID(project.id);
        model->refreshChat();
        model->setMemoryPersonalRootOverrideBox(data->file(u"personal"_qs));
        model->setCustomCommandsUserRootOverrideBox(data->file(u"user-commands"_qs));
        model->setClipsDirectoryOverrideBox(data->file(u"clips"_qs));
        secrets = std::make_shared<FakeSavedSecrets>();
        // The fixture keeps its own share of the fake, so a test can still change it after the
        // model has it.
        model->setSecretRedaction(secrets);
    }

    ConversationStore &chats() { return *model->conversationStore(); }
    QString key() const { return project.id.text(); }

    // A thread the store does not have reads as an empty list, so a test that cares about the
    // difference must look the thread up itself.
    QList<ChatMessage> messagesOf(const Uuid &thread) { return chats().thread(thread).value_or(ChatThread{}).messages; }

    // Counts over the projects loaded into the model; one that is registered in the store but not
    // loaded yet adds nothing.
    int storedMessageCount()
    {
        int n = 0;
        for (const ProjectRecord &p : model->projects())
            for (const ChatThread &t : chats().threads(p.id.text()))
                n += int(t.messages.size());
        return n;
    }

    QString send(const QString &text, ChatSendOptions options = {})
    {
        return wait(model->sendChat(text, std::move(options)));
    }
    QString slash(const QString &text)
    {
        ChatSendOptions options;
        options.parseSlash = true;
        return send(text, std::move(options));
    }

    void writeProjectCommand(const QString &name, const QByteArray &text)
    {
        const QString folder = project.canonicalRoot + u"/.corvel/commands"_qs;
        QDir().mkpath(folder);
        writeFile(folder + u"/"_qs + name, text);
    }

    ProjectRecord project;
    std::shared_ptr<FakeSavedSecrets> secrets;
};

} // namespace corvel::test
