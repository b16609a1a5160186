#include "model/CorvelModel.h"

#include "model/VudavUserMessage.h"

namespace corvel {

QString CorvelModel::saveFailureSentence(const QString &label, const QString &userSentence)
{
    return label + QStringLiteral(" failed: ") + VudavUserMessage::withoutFinalFullStop(userSentence)
        + QStringLiteral(" — reads continue from memory; free space or fix permissions, then retry the action.");
}

void CorvelModel::notePersistFailure(const QString &label, std::exception_ptr error)
{
    setPersistenceError(saveFailureSentence(label, VudavUserMessage::describe(error)));
}

} // namespace corvel
