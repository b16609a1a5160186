#include "AppWindowScenarios.h"

#include "agent/RuntimeService.h"
#include "app/CorvelApp.h"
#include "core/conversation/ConversationStore.h"
#include "model/CorvelModel.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QUuid>

#include <csignal>
#include <cstdio>

namespace corvel::test {

int runWindowScenario(int argc, char **argv, const QString &scenario)
{
    return CorvelApp::runWithHook(argc, argv, [scenario](CorvelModel &model) {
        if (scenario != QLatin1String("draftThenTerm"))
            return;
        auto *watcher = new QFutureWatcher<ModelList>(&model);
        QObject::connect(watcher, &QFutureWatcherBase::finished, &model, [&model, watcher] {
            watcher->deleteLater();
            try {
                (void)watcher->result();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "scenario: the host did not start: %s\n", e.what());
            }
            const ChatThread thread = model.conversationStore()->newThread(QUuid::createUuid().toString(QUuid::WithoutBraces));
            // A draft is saved about a second later, unless the quit writes it first.
            model.conversationStore()->setDraft(thread.id, scenarioDraft);
            std::raise(SIGTERM);
        });
        watcher->setFuture(model.runtime()->connect());
    });
}

} // namespace corvel::test
