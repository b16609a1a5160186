/*
 * Converts Date to and from the system clock's and Qt's time types by way of Unix seconds.
 */
#include "core/util/Date.h"

namespace corvel {

Date Date::fromSystemTime(std::chrono::system_clock::time_point tp)
{
    using namespace std::chrono;
    return fromUnixSeconds(duration_cast<duration<double>>(tp.time_since_epoch()).count());
}

Date Date::fromQDateTime(const QDateTime &dt)
{
    return fromUnixSeconds(double(dt.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::toQDateTime() const
{
    // The cast drops fractions of a millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds() * 1000.0), Qt::UTC);
}

} // namespace corvel
