#pragma once

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * What the window's own Quick Look sheet shows of one file when the desktop
 * has no previewer: the start of a text file, an image, or a line saying
 * there is nothing to show. It only reads: nothing the file names is opened
 * or run, and only a regular file is read, so a pipe or a device left in a
 * project cannot hold the window. Main thread only.
 */
class QuickLookPreviewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The absolute path of the file to show; "" for none. */
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    /** @brief The file's size as people read it ("12 KB"); "" when it was not read. */
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    /** @brief "text", "image" or "none". */
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY changed)
    /** @brief The image's own size in pixels; invalid when its header does not say. */
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY changed)
    /** @brief Under the content: why nothing shows, or that the text was cut. */
    Q_PROPERTY(QString note READ note NOTIFY changed)

public:
    // The most of a text file the sheet shows.
    static constexpr qint64 textLimit = 256 * 1024;

    explicit QuickLookPreviewModel(QObject *parent = nullptr);
    ~QuickLookPreviewModel() override;

    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString title() const;
    QString detail() const { return m_detail; }
    QString kind() const { return m_kind; }
    QString text() const { return m_text; }
    QUrl imageSource() const { return m_image; }
    QSize imageSize() const { return m_imageSize; }
    QString note() const { return m_note; }

    // The image failed to load in the view: nothing to show after all.
    Q_INVOKABLE void imageFailed();

Q_SIGNALS:
    void changed();

private:
    void load();

    QString m_path;
    QString m_detail;
    QString m_kind = QStringLiteral("none");
    QString m_text;
    QUrl m_image;
    QSize m_imageSize;
    QString m_note;
};

} // namespace corvel
