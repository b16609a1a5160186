#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel {

/**
 * What a "turn/retryScheduled" notification of the agent host becomes: the
 * retry's details, each absent unless the notification gave it, and one
 * sentence for the user. No field is range-checked; zero and negative
 * numbers pass through as given.
 */
struct TurnRetryNotice
{
    std::optional<QString> turnId;
    std::optional<qint64> nextAttempt;
    std::optional<qint64> maxAttempts;
    std::optional<qint64> httpStatus;
    std::optional<QString> errorKind;

    // The notification's "params" as JSON text; nothing unless it is an object.
    static std::optional<TurnRetryNotice> parse(const QByteArray &payload);
    static std::optional<TurnRetryNotice> parse(const QString &payload) { return parse(payload.toUtf8()); }

    QString line() const;

    friend bool operator==(const TurnRetryNotice &, const TurnRetryNotice &) = default;
};

} // namespace corvel
