#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Errors.h"
#include "core/util/StandardError.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

namespace corvel {

const QString CorvelModel::quitFlushFailedKey = QStringLiteral("corvel.quit.flushFailed");

namespace {

QString plainQuitFlushDescription(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error); own && !own->description().isEmpty())
        return own->description();
    return QString::fromUtf8(error.what());
}

} // namespace

void CorvelModel::flushForQuit()
{
    // Before the host stops: its end must not read as a lost connection.
    settleTurnForQuit();
    // The quit goes on from here whatever happens: a history still being
    // read (from a pipe that no writer ends) must not hold it up.
    m_stores.conversationStore->stopReading();
    try {
        m_stores.conversationStore->flush();
        m_preferences->remove(quitFlushFailedKey);
    } catch (const std::exception &error) {
        writeStandardError("corvel: quit-time conversation flush failed (" + plainQuitFlushDescription(error).toUtf8()
                           + "); the streaming tail may be lost.\n");
        m_preferences->setString(quitFlushFailedKey, QStringLiteral("Quit-time save failed (")
                                                         + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error))
                                                         + QStringLiteral("); recent streamed text may be missing."));
    }
}

QCoro::Task<bool> CorvelModel::shutdownRuntimeBounded(double seconds)
{
    setRuntimeRefreshEpoch(runtimeRefreshEpoch() + 1);
    const qint64 epoch = runtimeRefreshEpoch();
    retireRuntimeHost();
    const RuntimeRef service = runtime();
    bool stopped = true;
    if (service) {
        try {
            QFuture<bool> disconnected = service->disconnectBounded(seconds);
            stopped = co_await disconnected;
        } catch (const std::exception &) {
            stopped = false;
        }
    }
    // A connection begun during the wait keeps its own state.
    if (runtimeRefreshEpoch() == epoch) {
        clearRuntimeState();
        clearPlanReviewState();
    }
    co_return stopped;
}

} // namespace corvel
