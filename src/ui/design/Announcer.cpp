#include "ui/design/Announcer.h"

namespace corvel {

Announcer::Announcer(QObject *parent) : QObject(parent) {}

void Announcer::announce(const QString &text)
{
    const QString spoken = text.trimmed();
    if (spoken.isEmpty())
        return;
    // Bounded: a long session of banners must not grow without end.
    constexpr qsizetype kKept = 200;
    if (m_announcements.size() >= kKept)
        m_announcements.removeFirst();
    m_announcements << spoken;
    ++m_serial;
    Q_EMIT announced(spoken);
}

} // namespace corvel
