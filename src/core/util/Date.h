#pragma once

#include <QtCore/QDateTime>

#include <chrono>
#include <compare>

namespace corvel {

// A point in time as the stores keep it: seconds since 2001-01-01 00:00:00 UTC,
// held as a double so that every stored value reads back bit for bit.
class Date
{
public:
    static constexpr double unixOffset = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double s) { Date d; d.m_seconds = s; return d; }
    static constexpr Date fromUnixSeconds(double s) { return fromReferenceSeconds(s - unixOffset); }
    static Date fromSystemTime(std::chrono::system_clock::time_point tp);
    static Date fromQDateTime(const QDateTime &dt);

    constexpr double referenceSeconds() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + unixOffset; }
    QDateTime toQDateTime() const;

    constexpr Date addingSeconds(double s) const { return fromReferenceSeconds(m_seconds + s); }
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    constexpr auto operator<=>(const Date &) const = default;

private:
    double m_seconds = 0.0;
};

} // namespace corvel
