#pragma once

#include "core/json/Json.h"
#include "core/util/Errors.h"
#include "core/util/Utf8.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>

#include <optional>
#include <string_view>

namespace corvel {

// Cuts the host's standard output into line frames and turns frames into JSON
// values and back. A plain value: the client owns one and only its reader
// touches it.
//
// An overlong line costs exactly one error and never the lines after it: the
// decoder skips to the next line feed and goes on.
class MSPFrameDecoder
{
public:
    // 10 MiB: the largest frame the client accepts, and the largest request it sends.
    static constexpr qint64 maxFrameBytes = 10485760;

    class DecodeError : public Error
    {
    public:
        enum class Kind { frameTooLarge, lineOverrunWithoutTerminator, invalidUTF8 };

        DecodeError(Kind kind, qint64 bytes);
        static DecodeError frameTooLarge(qint64 bytes) { return { Kind::frameTooLarge, bytes }; }
        static DecodeError lineOverrunWithoutTerminator(qint64 bytes) { return { Kind::lineOverrunWithoutTerminator, bytes }; }
        static DecodeError invalidUTF8(qint64 bytes) { return { Kind::invalidUTF8, bytes }; }

        Kind kind() const { return m_kind; }
        qint64 bytes() const { return m_bytes; }
        // The case name with its byte count, as in "frameTooLarge(10485761)".
        QString caseText() const;

        friend bool operator==(const DecodeError &a, const DecodeError &b)
        {
            return a.m_kind == b.m_kind && a.m_bytes == b.m_bytes;
        }

    private:
        Kind m_kind;
        qint64 m_bytes;
    };

    // The frame is UTF-8 but not a JSON object or array; carries the reader's reason.
    class FrameJSONError : public Error
    {
    public:
        static FrameJSONError malformed(QString reason) { return FrameJSONError(std::move(reason)); }
        const QString &reason() const { return description(); }
        friend bool operator==(const FrameJSONError &a, const FrameJSONError &b) { return a.reason() == b.reason(); }

    private:
        explicit FrameJSONError(QString reason) : Error(std::move(reason)) { }
    };

    struct FeedResult
    {
        QList<QByteArray> frames;
        QList<DecodeError> errors;
        friend bool operator==(const FeedResult &, const FeedResult &) = default;
    };

    explicit MSPFrameDecoder(qint64 frameLimitBytes = maxFrameBytes) : m_limit(frameLimitBytes) { }

    qint64 frameLimitBytes() const { return m_limit; }

    // Appends bytes; returns the frames they complete and the errors met on
    // the way. Never fails.
    FeedResult feed(QByteArrayView data);
    qint64 pendingByteCount() const { return m_buffer.size(); }
    void reset();

    // Strict UTF-8, then JSON whose top level is an object or an array.
    // Throws DecodeError or FrameJSONError.
    static Json decodeJSON(QByteArrayView frame);
    // Compact JSON text plus one line feed. Throws DecodingError for a value
    // that cannot be written (text that is not UTF-8).
    static QByteArray encode(const Json &message);
    // The compact JSON text of the top-level member `key` of a frame that
    // decodeJSON() read as `message`, taken from the frame itself where its
    // bytes are exactly what writing the member out would give: a host that
    // writes compact JSON sends it so, and copying it costs a fraction of
    // writing it again. Absent where they may differ (insignificant blanks,
    // escapes or numbers spelled otherwise, repeated keys), and then the
    // member has to be written out.
    static std::optional<QByteArrayView> compactMemberText(QByteArrayView frame, const Json &message, std::string_view key);

private:
    void takeLine(QByteArrayView line, FeedResult &result) const;

    qint64 m_limit;
    // The start of a line whose line feed has not arrived. Every byte in it
    // has already been searched, so a later call only searches new bytes.
    QByteArray m_buffer;
    bool m_discardingOverrun = false;
};

} // namespace corvel
