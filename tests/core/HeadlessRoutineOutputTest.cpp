/*
 * Feeds lines of program output to HeadlessRoutineOutput one at a time and checks what it makes of
 * them. Each line counts either as a JSON event or as raw text, and accept adds it to the state
 * that answer, reportedTerminalFailure and failureDetail read afterwards. The order of the lines
 * matters, since deltas are joined and a reported failure outlasts a later completion. The last
 * test looks at the stored buffers directly to check their size limits.
 */
#include "core/routines/HeadlessRoutineOutput.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

namespace corvel {
namespace {

// The payload goes in as JSON text, without quoting or escaping, so callers pass a complete value
// such as {}. The two-argument arg() fills both places in one pass, so a "%1" inside the payload
// would stay as it is.
QString headlessEvent(const QString &type, const QString &payload)
{
    return QStringLiteral("{\"payload_type\":\"%1\",\"payload\":%2}").arg(type, payload);
}

// Starts from an empty object on each call, so no state carries over between cases.
HeadlessRoutineOutput readHeadless(const QStringList &lines)
{
    HeadlessRoutineOutput output;
    for (const QString &line : lines)
        output.accept(line);
    return output;
}

struct HeadlessAnswerCase
{
    const char *name;
    QStringList lines;
    QString answer;
};

TEST(HeadlessRoutineOutput, AnswerPrefersCompletedThenDeltasThenRawOutput)
{
    // A completed text wins whatever its length, and " done " comes back trimmed. Deltas are
    // joined without a separator, raw lines with a newline. One event is enough to drop the raw
    // lines before and after it, even if it adds no text: the delta with 42 leads to "(no
    // output)", not to its own JSON. A line with a missing payload or a numeric payload_type is
    // not an event and is kept word for word.
    const QList<HeadlessAnswerCase> cases = {
        { "completed wins over longer deltas",
          { headlessEvent("run.output.delta", R"({"text":"a much longer stream of deltas"})"),
            headlessEvent("run.terminal.completed", R"({"text":" done "})") },
          "done" },
        { "deltas joined when nothing completed",
          { headlessEvent("run.output.delta", R"({"text":"Hel"})"), headlessEvent("run.output.delta", R"({"text":"lo"})") },
          "Hello" },
        { "raw lines ignored once an event came",
          { "plain text", headlessEvent("run.output.delta", R"({"text":"answer"})"), "more plain" },
          "answer" },
        { "only raw lines: the raw output, trimmed", { "first", "second" }, "first\nsecond" },
        { "a delta whose text is a number is an event that adds nothing",
          { headlessEvent("run.output.delta", R"({"text":42})") },
          "(no output)" },
        { "JSON without payload is raw", { R"({"payload_type":"run.output.delta"})" },
          R"({"payload_type":"run.output.delta"})" },
        { "a numeric payload_type is raw", { R"({"payload_type":3,"payload":{}})" }, R"({"payload_type":3,"payload":{}})" },
        { "nothing at all", {}, "(no output)" },
    };
    for (const HeadlessAnswerCase &c : cases)
        EXPECT_EQ(readHeadless(c.lines).answer(), c.answer) << c.name;
}

TEST(HeadlessRoutineOutput, TerminalFailureAndFailureDetail)
{
    // A failure is not cleared by a later completion.
    HeadlessRoutineOutput failedThenCompleted = readHeadless({ headlessEvent("run.terminal.failed", R"({"reason":"disk full"})"),
                                                               headlessEvent("run.terminal.completed", R"({"text":"ok"})") });
    // Stops the test here if no failure was recorded, before the next lines read through the
    // result.
    ASSERT_TRUE(failedThenCompleted.reportedTerminalFailure());
    // The kind is the last part of the event type: "run.terminal.failed" gives "failed".
    EXPECT_EQ(failedThenCompleted.reportedTerminalFailure()->kind, "failed");
    EXPECT_EQ(failedThenCompleted.reportedTerminalFailure()->detail, "disk full");

    // No reason: the outcome says so; "text" stands in for a missing reason.
    HeadlessRoutineOutput cancelled = readHeadless({ headlessEvent("run.terminal.cancelled", "{}") });
    EXPECT_EQ(cancelled.reportedTerminalFailure()->kind, "cancelled");
    EXPECT_EQ(cancelled.reportedTerminalFailure()->detail, "No reason supplied");
    EXPECT_EQ(readHeadless({ headlessEvent("run.terminal.errored", R"({"text":"boom"})") }).reportedTerminalFailure()->detail,
              "boom");

    // Blank reason: trimmed for the outcome, kept whole for the chat.
    HeadlessRoutineOutput blank = readHeadless({ headlessEvent("run.terminal.failed", R"({"reason":"   "})") });
    EXPECT_EQ(blank.reportedTerminalFailure()->detail, "No reason supplied");
    EXPECT_EQ(blank.failureDetail("fallback"), "   ");

    // Without a reported failure the detail comes from the first source that has something: delta
    // text, then the last raw line, then a fixed sentence. Unlike answer(), this still uses a raw
    // line after events have come. The caller's fallback is used when no event was seen, even
    // though raw text exists.
    const struct
    {
        const char *name;
        QStringList lines;
        QString detail;
    } details[] = {
        { "deltas before exit",
          { headlessEvent("run.output.delta", R"({"text":" partial "})") },
          "Muse stopped before completing. Output before exit:\npartial" },
        { "events without text, then a raw line",
          { headlessEvent("run.started", "{}"), "segfault at 0x0" },
          "Muse stopped before completing: segfault at 0x0" },
        { "events without text and no raw line", { headlessEvent("run.started", "{}") },
          "Muse stopped before completing the routine." },
        { "only raw output: the runner's error", { "just text" }, "fallback" },
    };
    for (const auto &c : details)
        EXPECT_EQ(readHeadless(c.lines).failureDetail("fallback"), c.detail) << c.name;
}

TEST(HeadlessRoutineOutput, BuffersStopAtTheCapWithOneMarker)
{
    const QString marker = HeadlessRoutineOutput::truncationMarker;
    EXPECT_EQ(HeadlessRoutineOutput::characterCount(marker), 19);

    HeadlessRoutineOutput output;
    // Exactly 20000 characters fit, so no marker is added yet.
    output.accept(headlessEvent("run.output.delta", QStringLiteral("{\"text\":\"%1\"}").arg(QString(20000, u'a'))));
    EXPECT_EQ(output.outputText.size(), 20000);
    // The first character past the cap is dropped and the marker takes its place.
    output.accept(headlessEvent("run.output.delta", R"({"text":"b"})"));
    EXPECT_EQ(output.outputText, QString(20000, u'a') + marker);
    // A full buffer takes neither more text nor a second marker: 20000 + 19 = 20019.
    output.accept(headlessEvent("run.output.delta", R"({"text":"c"})"));
    EXPECT_EQ(HeadlessRoutineOutput::characterCount(output.outputText), 20019);

    // A completed text is capped on its own.
    HeadlessRoutineOutput completed;
    completed.accept(headlessEvent("run.terminal.completed", QStringLiteral("{\"text\":\"%1\"}").arg(QString(25000, u'z'))));
    EXPECT_EQ(*completed.completedText, QString(20000, u'z') + marker);

    // Characters, not code units: an emoji with a skin tone counts once.
    const QString wave = QStringLiteral("\U0001F44B\U0001F3FD");
    // Each wave is two code points and four UTF-16 units, so size() would give 12 here instead of
    // 3. Cutting by units could split an emoji from its skin tone.
    EXPECT_EQ(HeadlessRoutineOutput::characterCount(wave.repeated(3)), 3);
    EXPECT_EQ(HeadlessRoutineOutput::firstCharacters(wave.repeated(3), 2), wave.repeated(2));

    // The last raw line keeps 500 characters, also once the raw buffer is full.
    HeadlessRoutineOutput raw;
    // This line alone passes the raw cap, so the buffer is already closed when the next one
    // arrives.
    raw.accept(QString(20050, u'r'));
    raw.accept(QString(600, u's'));
    // The last line is tracked apart from the buffer: the 600 characters are cut to 500 here,
    // while rawOutput still ends with its marker.
    EXPECT_EQ(*raw.lastRawLine, QString(500, u's'));
    EXPECT_TRUE(raw.rawOutput.endsWith(marker));
}

} // namespace
} // namespace corvel
