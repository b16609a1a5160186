/*
 * Builds each client error with two texts, a readable description for the base class and the raw
 * payload that callers compare, and reads failures back into them. mapError() sorts a host's error
 * object into one of the factories above it, while isHostLoss() recognises a lost host from the
 * kind and the payload text. MSPRequestNotSent keeps its cause as an exception pointer, so the
 * cause's own type can still be recovered.
 */
#include "agent/MSPClientError.h"

#include "agent/JsonReading.h"

namespace corvel {

MSPClientError MSPClientError::userInputAlreadySettled(QString message)
{
    // The description is joined before message is moved into the payload; in the other order it
    // would lose the text. The factories below keep the same order.
    MSPClientError e(Kind::userInputAlreadySettled, QStringLiteral("user input already settled: ") + message);
    e.m_message = std::move(message);
    return e;
}

MSPClientError MSPClientError::userInputAnswerInvalid(QString message)
{
    MSPClientError e(Kind::userInputAnswerInvalid, QStringLiteral("user input answer invalid: ") + message);
    e.m_message = std::move(message);
    return e;
}

MSPClientError MSPClientError::userInputNotFound(QString message)
{
    MSPClientError e(Kind::userInputNotFound, QStringLiteral("user input not found: ") + message);
    e.m_message = std::move(message);
    return e;
}

MSPClientError MSPClientError::serverError(qint64 code, QString message)
{
    // The code is filled in first and the message last, so a percent marker inside the host's text
    // is not taken for a place to fill.
    MSPClientError e(Kind::serverError, QStringLiteral("server error %1: %2").arg(code).arg(message));
    e.m_code = code;
    e.m_message = std::move(message);
    return e;
}

MSPClientError MSPClientError::commandRejected(QString kind, QString reason, bool retryable)
{
    MSPClientError e(Kind::commandRejected, QStringLiteral("command rejected: ") + reason);
    e.m_rejectionKind = std::move(kind);
    e.m_message = std::move(reason);
    e.m_retryable = retryable;
    return e;
}

MSPClientError MSPClientError::timedOut(QString method)
{
    MSPClientError e(Kind::timedOut, method + QStringLiteral(" timed out"));
    e.m_message = std::move(method);
    return e;
}

MSPClientError MSPClientError::transport(QString message)
{
    // The text gets no prefix here, and isHostLoss() matches on its exact wording, so callers that
    // report a lost host depend on it.
    MSPClientError e(Kind::transport, message);
    e.m_message = std::move(message);
    return e;
}

MSPClientError MSPClientError::frameTooLarge(qint64 bytes, qint64 limit)
{
    MSPClientError e(Kind::frameTooLarge, QStringLiteral("request of %1 bytes exceeds the limit of %2").arg(bytes).arg(limit));
    e.m_bytes = bytes;
    e.m_limit = limit;
    return e;
}

MSPClientError MSPClientError::notConnected()
{
    return MSPClientError(Kind::notConnected, QStringLiteral("not connected"));
}

MSPClientError MSPClientError::mapError(const Json &error)
{
    // A code that is missing or not an integer counts as 0. The key is checked first because
    // reading an absent key of a const object is undefined.
    const qint64 code = error.is_object() && error.contains("code") && error["code"].is_number_integer()
        ? jsonread::integer(error, "code").value_or(0)
        : 0;
    const QString message = jsonread::string(error, "message").value_or(QStringLiteral("unknown"));
    // The user-input codes win over anything else the object says.
    if (code == -32056)
        return userInputAlreadySettled(message);
    if (code == -32057)
        return userInputAnswerInvalid(message);
    if (code == -32055)
        return userInputNotFound(message);
    // {"code": -32000, "message": "busy", "data": {"kind": "commandRejected"}} becomes a rejection
    // with reason "busy" and retryable false; with another kind it becomes server error -32000.
    if (const Json *data = jsonread::object(error, "data")) {
        auto kind = jsonread::string(*data, "kind");
        if (kind && *kind == QLatin1String("commandRejected")) {
            return commandRejected(*kind, jsonread::string(*data, "reason").value_or(message),
                                   jsonread::boolean(*data, "retryable").value_or(false));
        }
    }
    return serverError(code, message);
}

bool MSPClientError::isHostLoss() const
{
    return m_kind == Kind::notConnected
        || (m_kind == Kind::transport
            && (m_message == QLatin1String("host stdout closed") || m_message.startsWith(QLatin1String("write failed"))));
}

namespace {

QString describe(const std::exception_ptr &p)
{
    return errorText(p).value_or(QStringLiteral("unknown error"));
}

} // namespace

// The base class is initialised before the member, so describe() reads the pointer before it is
// moved from.
MSPRequestNotSent::MSPRequestNotSent(std::exception_ptr underlying)
    : Error(QStringLiteral("request not sent: ") + describe(underlying)), m_underlying(std::move(underlying))
{
}

std::optional<MSPClientError> MSPRequestNotSent::underlyingClientError() const
{
    try {
        // Rethrowing is how the stored type is found again. The pointer must hold an exception,
        // since rethrowing a null one is undefined.
        std::rethrow_exception(m_underlying);
    } catch (const MSPClientError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace corvel
