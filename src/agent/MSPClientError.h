#pragma once

#include "core/json/Json.h"
#include "core/util/Errors.h"

#include <exception>

namespace corvel {

// The one error type of the protocol client. Callers tell failures apart by
// kind and payload; description() is a technical rendering for logs only.
//
// Loss of the host shows as notConnected, transport("host stdout closed") or
// a transport text beginning with "write failed".
class MSPClientError : public Error
{
public:
    enum class Kind {
        userInputAlreadySettled,
        userInputAnswerInvalid,
        userInputNotFound,
        serverError,
        commandRejected,
        timedOut,
        transport,
        frameTooLarge,
        notConnected,
    };

    static MSPClientError userInputAlreadySettled(QString message);
    static MSPClientError userInputAnswerInvalid(QString message);
    static MSPClientError userInputNotFound(QString message);
    static MSPClientError serverError(qint64 code, QString message);
    static MSPClientError commandRejected(QString kind, QString reason, bool retryable);
    static MSPClientError timedOut(QString method);
    static MSPClientError transport(QString message);
    static MSPClientError frameTooLarge(qint64 bytes, qint64 limit);
    static MSPClientError notConnected();

    // Reads a JSON-RPC "error" object of the host; never fails.
    static MSPClientError mapError(const Json &error);

    Kind kind() const { return m_kind; }
    // The text payload: the message of the user-input cases, serverError and
    // transport; the method of timedOut; the reason of commandRejected.
    const QString &message() const { return m_message; }
    qint64 code() const { return m_code; }
    // commandRejected's "kind" text.
    const QString &rejectionKind() const { return m_rejectionKind; }
    const QString &reason() const { return m_message; }
    bool retryable() const { return m_retryable; }
    // frameTooLarge's payload.
    qint64 bytes() const { return m_bytes; }
    qint64 limit() const { return m_limit; }

    bool isHostLoss() const;

    friend bool operator==(const MSPClientError &a, const MSPClientError &b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message && a.m_code == b.m_code
            && a.m_rejectionKind == b.m_rejectionKind && a.m_retryable == b.m_retryable && a.m_bytes == b.m_bytes
            && a.m_limit == b.m_limit;
    }

private:
    MSPClientError(Kind kind, QString description) : Error(std::move(description)), m_kind(kind) { }

    Kind m_kind;
    QString m_message;
    qint64 m_code = 0;
    QString m_rejectionKind;
    bool m_retryable = false;
    qint64 m_bytes = 0;
    qint64 m_limit = 0;
};

// A request that was refused before anything reached the writer: the host
// cannot have seen it, so it may be sent again. Carries the cause.
class MSPRequestNotSent : public Error
{
public:
    explicit MSPRequestNotSent(std::exception_ptr underlying);
    const std::exception_ptr &underlying() const { return m_underlying; }
    // The cause when it is a client error (it nearly always is).
    std::optional<MSPClientError> underlyingClientError() const;
    [[noreturn]] void rethrowUnderlying() const { std::rethrow_exception(m_underlying); }

private:
    std::exception_ptr m_underlying;
};

} // namespace corvel
