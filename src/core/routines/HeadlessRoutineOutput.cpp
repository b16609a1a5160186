/*
 * Collects a routine run's output line by line and turns it into an answer or a failure text.
 * accept sorts each line: a JSON object with a string payload_type and an object payload is an
 * event and updates the reported texts, while other lines go to the raw buffer. The closing
 * methods only read that state, so they reflect the lines accepted so far. Lengths are counted in
 * graphemes, so a cut never splits a visible character.
 */
#include "core/routines/HeadlessRoutineOutput.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTextBoundaryFinder>

namespace corvel {

const QString HeadlessRoutineOutput::truncationMarker = QStringLiteral("\u2026(output truncated)");

qsizetype HeadlessRoutineOutput::characterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString HeadlessRoutineOutput::firstCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    if (text.size() <= count)
        return text; // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        // Moves only after a boundary was found, so position ends the last character counted.
        position = next;
        ++seen;
    }
    return text.left(position);
}

QString HeadlessRoutineOutput::capped(const QString &text)
{
    if (text.size() <= outputCap)
        return text;
    const QString head = firstCharacters(text, outputCap);
    // The head is a prefix of the text, so equal sizes mean nothing was cut. This happens when a
    // text has more code units than the cap but not more characters.
    return head.size() == text.size() ? text : head + truncationMarker;
}

void HeadlessRoutineOutput::addCapped(QString &buffer, qsizetype &count, const QString &piece)
{
    // The count passes the cap only once the marker has been added, so later pieces are dropped
    // and the marker appears once.
    if (count > outputCap)
        return;
    const qsizetype room = outputCap - count;
    const qsizetype pieceCount = characterCount(piece);
    if (pieceCount <= room) {
        buffer += piece;
        count += pieceCount;
        return;
    }
    // With room for 2 characters, a piece of 5 adds its first 2 and then the marker. At a room of
    // 0 only the marker is added.
    buffer += firstCharacters(piece, room) + truncationMarker;
    // Counting the marker lifts the total above the cap, which is what closes the buffer to later
    // calls.
    count = outputCap + characterCount(truncationMarker);
}

void HeadlessRoutineOutput::accept(const QString &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    const bool isEvent = error.error == QJsonParseError::NoError && document.isObject()
                         && document.object().value(u"payload_type").isString()
                         && document.object().value(u"payload").isObject();
    // Applied before any capping below, so that a cut can't split a hidden value before it is
    // looked for.
    const auto hidden = [this](const QString &text) { return SecretReference::redacted(text, hiddenValues); };
    if (!isEvent) {
        const QString shown = hidden(line);
        addCapped(rawOutput, m_rawCount, shown + QLatin1Char('\n'));
        lastRawLine = firstCharacters(shown, rawLineKept);
        return;
    }
    sawEvent = true;
    const QJsonObject object = document.object();
    const QString type = object.value(u"payload_type").toString();
    const QJsonObject payload = object.value(u"payload").toObject();
    if (type == u"run.output.delta") {
        if (payload.value(u"text").isString())
            addCapped(outputText, m_outputCount, hidden(payload.value(u"text").toString()));
    } else if (type == u"run.terminal.completed") {
        if (payload.value(u"text").isString())
            completedText = capped(hidden(payload.value(u"text").toString()));
    } else if (type == u"run.terminal.failed" || type == u"run.terminal.errored" || type == u"run.terminal.cancelled") {
        // The prefix "run.terminal." has 13 characters, which leaves "failed", "errored" or
        // "cancelled".
        terminalKind = type.mid(13);
        // A reason is preferred to a text. With neither, the field is cleared, so a reason from an
        // earlier event is not paired with this kind.
        if (payload.value(u"reason").isString())
            terminalReason = hidden(payload.value(u"reason").toString());
        else if (payload.value(u"text").isString())
            terminalReason = hidden(payload.value(u"text").toString());
        else
            terminalReason = std::nullopt;
    }
}

std::optional<HeadlessRoutineOutput::TerminalFailure> HeadlessRoutineOutput::reportedTerminalFailure() const
{
    if (!terminalKind)
        return std::nullopt;
    const QString trimmed = terminalReason ? terminalReason->trimmed() : QString();
    return TerminalFailure{ *terminalKind, trimmed.isEmpty() ? QStringLiteral("No reason supplied") : capped(trimmed) };
}

QString HeadlessRoutineOutput::answer() const
{
    // Raw lines count only when no event was seen. Among events, the completed text replaces the
    // collected deltas instead of being added to them.
    const QString chosen = !sawEvent ? rawOutput : completedText ? *completedText : outputText;
    const QString trimmed = chosen.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("(no output)") : trimmed;
}

QString HeadlessRoutineOutput::failureDetail(const QString &fallback) const
{
    if (terminalReason && !terminalReason->isEmpty())
        return capped(*terminalReason);
    // Without events the stream explains nothing, so the caller's own description is used.
    if (!sawEvent)
        return fallback;
    const QString text = (completedText ? *completedText : outputText).trimmed();
    if (!text.isEmpty())
        return QStringLiteral("Muse stopped before completing. Output before exit:\n") + capped(text);
    // Events came but carried no output, so the last line that was not an event is the best hint
    // left.
    if (lastRawLine)
        return QStringLiteral("Muse stopped before completing: ") + *lastRawLine;
    return QStringLiteral("Muse stopped before completing the routine.");
}

} // namespace corvel
