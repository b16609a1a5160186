/*
 * Reads a retry notification's JSON into optional fields and words them as one sentence. parse()
 * lists the root object and its nested objects as sources, and retryFind() goes through them for
 * each field with a reader that either converts a value or turns it down. Values of the wrong type
 * therefore count as absent and never make the parse fail; only text that is not a JSON object
 * does.
 */
#include "core/turn/TurnRetryNotice.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace corvel {

namespace {

using RetryJson = nlohmann::json;

// Takes an optional sign and then decimal digits to the end; an empty string, a lone sign, a blank
// or a fraction gives nothing.
std::optional<qint64> retryIntegerText(const std::string &s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= s.size())
        return std::nullopt;
    // Accumulated as a negative number so the smallest value fits too.
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. After 922337203685477580 a
        // digit 8 still fits as the smallest value, while a 9 is turned down.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // Without a minus sign 9223372036854775808 gets this far, but its positive form does not
        // fit.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<qint64> retryInteger(const RetryJson &v)
{
    if (v.is_number_integer()) {
        // The library counts unsigned numbers as integers too, so they are told apart here; above
        // the signed maximum the cast would give a negative number.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        // Fractions are dropped toward zero, so 2.9 reads as 2. The range is tested before the
        // cast, which is undefined for a double that does not fit.
        const double d = std::trunc(v.get<double>());
        // Doubles at or past 2^63 do not fit; -2^63 itself does.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    if (v.is_string())
        return retryIntegerText(v.get_ref<const std::string &>());
    return std::nullopt;
}

std::optional<QString> retryText(const RetryJson &v)
{
    // An empty string counts as absent, so the search goes on to the next key or source.
    if (v.is_string() && !v.get_ref<const std::string &>().empty())
        return QString::fromStdString(v.get_ref<const std::string &>());
    return std::nullopt;
}

// Gives the first value that read accepts: all spellings in one source come before the next
// source. A value turned down does not end the search: with
// {"status":"failed","error":{"status":503}} the integer reader refuses "failed" and finds 503.
template <typename Read>
auto retryFind(const std::vector<const RetryJson *> &sources, std::initializer_list<const char *> keys, Read read)
        -> decltype(read(std::declval<const RetryJson &>()))
{
    for (const RetryJson *source : sources) {
        for (const char *key : keys) {
            const auto it = source->find(key);
            if (it == source->end())
                continue;
            if (auto value = read(*it))
                return value;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<TurnRetryNotice> TurnRetryNotice::parse(const QByteArray &payload)
{
    // With exceptions off, malformed text comes back as a discarded value instead of a throw.
    const RetryJson root = RetryJson::parse(payload.constBegin(), payload.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    std::vector<const RetryJson *> sources { &root };
    // The order here is the order of preference after the root. The pointers lead into root, which
    // must outlive them unchanged. "attempt" may be an object, searched as a source, or a number,
    // read further down.
    for (const char *key : { "retry", "details", "attempt", "error" }) {
        const auto it = root.find(key);
        if (it != root.end() && it->is_object())
            sources.push_back(&*it);
    }
    TurnRetryNotice notice;
    notice.turnId = retryFind(sources, { "turnId", "turn_id" }, retryText);
    notice.nextAttempt = retryFind(sources, { "nextAttempt", "next_attempt" }, retryInteger);
    if (!notice.nextAttempt) {
        // The attempt just failed; the next one is one more, when that fits.
        if (const auto attempt = retryFind(sources, { "attempt" }, retryInteger)) {
            qint64 next = 0;
            // An attempt of 2 gives 3; at the largest value the sum overflows and the next attempt
            // stays absent.
            if (!__builtin_add_overflow(*attempt, qint64(1), &next))
                notice.nextAttempt = next;
        }
    }
    notice.maxAttempts = retryFind(sources, { "maxAttempts", "max_attempts" }, retryInteger);
    notice.httpStatus = retryFind(sources, { "httpStatus", "http_status", "status" }, retryInteger);
    notice.errorKind = retryFind(sources, { "errorKind", "error_kind", "kind" }, retryText);
    return notice;
}

QString TurnRetryNotice::line() const
{
    QString out = QStringLiteral("The model service didn't respond");
    if (httpStatus)
        out += QStringLiteral(" (HTTP ") + QString::number(*httpStatus) + u')';
    out += u'.';
    // The count needs both numbers; with status 503, attempt 2 and maximum 5 the line ends "(HTTP
    // 503). Retrying, attempt 2 of 5."
    if (nextAttempt && maxAttempts)
        out += QStringLiteral(" Retrying, attempt ") + QString::number(*nextAttempt) + QStringLiteral(" of ")
                + QString::number(*maxAttempts) + u'.';
    else
        out += QStringLiteral(" Retrying.");
    return out;
}

} // namespace corvel
