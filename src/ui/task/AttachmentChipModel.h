#pragma once

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * One attached file: its name and path for the chip, and a thumbnail when
 * the file is a picture this computer can read. The thumbnail is asked for
 * each time the chip comes on screen until one is held; once held it stays.
 */
class AttachmentChipModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY urlChanged)
    // The name as the chip draws it, on one line: a file name may hold tabs
    // and line breaks.
    Q_PROPERTY(QString shownName READ shownName NOTIFY urlChanged)
    Q_PROPERTY(QString path READ path NOTIFY urlChanged)
    Q_PROPERTY(QString removeLabel READ removeLabel NOTIFY urlChanged)
    Q_PROPERTY(QUrl thumbnail READ thumbnail NOTIFY thumbnailChanged)
    Q_PROPERTY(qreal thumbnailPixels READ thumbnailPixels NOTIFY thumbnailChanged)
    Q_PROPERTY(qreal thumbnailPoints READ thumbnailPoints CONSTANT)

public:
    using QObject::QObject;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    QString fileName() const;
    QString shownName() const;
    QString path() const { return m_url.path(); }
    QString removeLabel() const { return QStringLiteral("Remove attachment ") + fileName(); }
    QUrl thumbnail() const { return m_thumbnail; }
    // Twice the 20-point preview, times the screen scale.
    qreal thumbnailPixels() const { return thumbnailPoints() * m_scale; }
    // The same in points, as an image's source size is given: the view
    // decodes it at its window's scale, which makes it thumbnailPixels.
    static qreal thumbnailPoints() { return 40.0; }

    // The chip came on screen at this scale (0 when there is no screen: 2).
    Q_INVOKABLE void requestThumbnail(qreal scale);
    int thumbnailRequests() const { return m_requests; }

Q_SIGNALS:
    void urlChanged();
    void thumbnailChanged();

private:
    QUrl m_url;
    QUrl m_thumbnail;
    qreal m_scale = 2.0;
    int m_requests = 0;
};

} // namespace corvel
