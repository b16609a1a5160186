/*
 * Checks how a retry notice is read from a JSON payload and how it is worded for the user. Parsing
 * looks for each field under several spellings and in several places, and leaves a field empty
 * when no usable value turns up. The wording then depends on which of the fields are filled.
 */
#include "core/turn/TurnRetryNotice.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

using RN = TurnRetryNotice;

// The second argument is the attempt about to be made, not the one that failed: a payload with
// "attempt":1 is expected here as 2.
RN retryOf(std::optional<QString> turn, std::optional<qint64> next, std::optional<qint64> max,
           std::optional<qint64> status, std::optional<QString> kind)
{
    return RN { std::move(turn), next, max, status, std::move(kind) };
}

} // namespace

TEST(TurnRetryNotice, FieldsAreFoundAcrossTheSourcesInOrder)
{
    const auto none = std::nullopt;
    struct Case
    {
        const char *payload;
        std::optional<RN> expected;
    };
    // The top level is searched before retry, and retry before error; objects nested deeper, as
    // under details, are not searched. A stated next attempt, even one inside retry, beats attempt
    // plus one. Numbers may be strings, but only whole ones: "+7" works, while " 503" and "503.0"
    // are passed over. Real JSON numbers lose their fraction towards zero, so -2.5 gives -2. An
    // object without known fields still makes a notice, whereas an array, a bare number or broken
    // JSON makes none.
    const QList<Case> cases = {
        { "{}", retryOf(none, none, none, none, none) },
        { R"({"attempt":1,"maxAttempts":3})", retryOf(none, 2, 3, none, none) },
        { R"({"attempt":1,"retry":{"nextAttempt":5}})", retryOf(none, 5, none, none, none) },
        { R"({"nextAttempt":4,"retry":{"nextAttempt":5}})", retryOf(none, 4, none, none, none) },
        { R"({"next_attempt":7,"attempt":1})", retryOf(none, 7, none, none, none) },
        { R"({"retry":{"kind":"a","status":1},"error":{"kind":"b","status":2,"http_status":9}})",
          retryOf(none, none, none, 1, "a") },
        { R"({"error":{"kind":"overloaded","status":529}})", retryOf(none, none, none, 529, "overloaded") },
        { R"({"attempt":{"max_attempts":6}})", retryOf(none, none, 6, none, none) },
        { R"({"details":{"retry":{"turnId":"deep"}}})", retryOf(none, none, none, none, none) },
        { R"({"status":"503"})", retryOf(none, none, none, 503, none) },
        { R"({"status":" 503","httpStatus":null})", retryOf(none, none, none, none, none) },
        { R"({"status":"503.0"})", retryOf(none, none, none, none, none) },
        { R"({"status":""})", retryOf(none, none, none, none, none) },
        { R"({"status":"+7"})", retryOf(none, none, none, 7, none) },
        { R"({"status":503.9})", retryOf(none, none, none, 503, none) },
        { R"({"status":-2.5})", retryOf(none, none, none, -2, none) },
        { R"({"status":true})", retryOf(none, none, none, none, none) },
        { R"({"turnId":"","turn_id":"t2"})", retryOf("t2", none, none, none, none) },
        { R"({"turnId":""})", retryOf(none, none, none, none, none) },
        { R"({"attempt":-1,"maxAttempts":3})", retryOf(none, 0, 3, none, none) },
        { R"({"errorKind":"rate","error_kind":"x"})", retryOf(none, none, none, none, "rate") },
        // Numbers past the 64-bit range never wrap: they are passed over.
        { R"({"attempt":9223372036854775807})", retryOf(none, none, none, none, none) },
        { R"({"attempt":"9223372036854775807"})", retryOf(none, none, none, none, none) },
        { R"({"attempt":9223372036854775806})", retryOf(none, 9223372036854775807LL, none, none, none) },
        { R"({"status":9223372036854775808})", retryOf(none, none, none, none, none) },
        { R"({"status":"-9223372036854775808"})", retryOf(none, none, none, std::numeric_limits<qint64>::min(), none) },
        { R"({"status":"-9223372036854775809"})", retryOf(none, none, none, none, none) },
        { R"({"status":1e300})", retryOf(none, none, none, none, none) },
        { R"({"status":-9.3e18,"httpStatus":"x"})", retryOf(none, none, none, none, none) },
        { "[1]", std::nullopt },
        { "7", std::nullopt },
        { "not json", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(RN::parse(QByteArray(c.payload)), c.expected) << c.payload;
}

TEST(TurnRetryNotice, TheLineNamesTheStatusAndTheAttempt)
{
    const auto none = std::nullopt;
    // The attempt appears only when both its number and the maximum are known, and the status
    // whenever there is one. Values are printed as they are, even zero or negative ones. The turn
    // and the kind do not show in the line.
    const std::pair<RN, const char *> cases[] = {
        { retryOf(none, none, none, none, none), "The model service didn't respond. Retrying." },
        { retryOf("t", 2, 3, none, "k"), "The model service didn't respond. Retrying, attempt 2 of 3." },
        { retryOf(none, 2, none, 503, none), "The model service didn't respond (HTTP 503). Retrying." },
        { retryOf(none, none, 3, none, none), "The model service didn't respond. Retrying." },
        { retryOf(none, 0, -1, -5, none), "The model service didn't respond (HTTP -5). Retrying, attempt 0 of -1." },
    };
    for (const auto &[notice, line] : cases)
        EXPECT_EQ(notice.line(), QString::fromUtf8(line));
    // The order of the keys in the payload makes no difference to the notice.
    EXPECT_EQ(RN::parse(QByteArray(R"({"attempt":2,"maxAttempts":5,"turnId":"a"})")),
              RN::parse(QByteArray(R"({"turnId":"a","maxAttempts":5,"attempt":2})")));
}
