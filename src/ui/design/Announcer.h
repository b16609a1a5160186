#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * Speaks a short text to assistive technologies, for changes a user cannot
 * see happen (a new error banner text, a copied link). Qt 6.4 has no
 * announcement event, so the window holds one hidden alert element
 * (VudavAnnouncementRegion) whose name takes each announced text; screen
 * readers read it as it changes. Views call `Announcer.announce(text)`;
 * tests read `announcements()`. One instance per QML engine.
 */
class Announcer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /** @brief The text most recently announced; empty before the first. */
    Q_PROPERTY(QString lastAnnouncement READ lastAnnouncement NOTIFY announced)
    /** @brief Grows by one on every announcement, also of a repeated text. */
    Q_PROPERTY(int serial READ serial NOTIFY announced)

public:
    explicit Announcer(QObject *parent = nullptr);

    QString lastAnnouncement() const { return m_announcements.isEmpty() ? QString() : m_announcements.last(); }
    int serial() const { return m_serial; }
    // The texts announced, oldest first (the latest 200).
    const QStringList &announcements() const { return m_announcements; }

    // Empty or blank texts are not announced.
    Q_INVOKABLE void announce(const QString &text);

Q_SIGNALS:
    void announced(const QString &text);

private:
    QStringList m_announcements;
    int m_serial = 0;
};

} // namespace corvel
