#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// What one headless run of a routine ("muse exec --json") wrote, read one
// line at a time. Event lines are JSON objects with a string "payload_type"
// and an object "payload"; every other line is raw output. Lengths count
// user-perceived characters (grapheme clusters), and the two growing buffers
// stop at outputCap characters plus the truncation marker.
struct HeadlessRoutineOutput
{
    static constexpr qsizetype outputCap = 20000;
    static constexpr qsizetype rawLineKept = 500;
    static const QString truncationMarker; // "…(output truncated)"

    QString outputText;
    std::optional<QString> completedText;
    QString rawOutput;
    std::optional<QString> terminalReason;
    std::optional<QString> terminalKind; // "failed", "errored" or "cancelled"
    std::optional<QString> lastRawLine;
    bool sawEvent = false;
    // Saved values redacted in every text kept, before it is capped or cut:
    // cut first, a value the cut went through would keep its start.
    QList<NamedSecret> hiddenValues;

    void accept(const QString &line);

    struct TerminalFailure
    {
        QString kind;
        QString detail;
    };
    // The kind and trimmed reason of the last failed, errored or cancelled
    // event ("No reason supplied" when it gave none).
    std::optional<TerminalFailure> reportedTerminalFailure() const;
    // The completed text, else the deltas, else (no event read) the raw
    // output; trimmed, "(no output)" when empty.
    QString answer() const;
    // What to tell the user when the run failed after it started.
    QString failureDetail(const QString &fallback) const;

    // The text whole up to outputCap characters, else its first outputCap
    // characters and the marker.
    static QString capped(const QString &text);
    static qsizetype characterCount(const QString &text);
    static QString firstCharacters(const QString &text, qsizetype count);

private:
    // Appends under the cap; the counts spare recounting the buffers.
    static void addCapped(QString &buffer, qsizetype &count, const QString &piece);
    qsizetype m_outputCount = 0;
    qsizetype m_rawCount = 0;
};

} // namespace corvel
