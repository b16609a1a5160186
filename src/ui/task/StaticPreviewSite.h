#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

class QQuickWebEngineProfile;

namespace corvel {

class StaticPreviewSchemeHandler;

/**
 * The web side of one static site preview: an off-the-record profile (no
 * disk cache, no persistent cookies or storage) whose only source of pages is
 * a handler serving the staged copy's files, and which refuses every request
 * to any other address. The WebPreviewView binds its web view to `profile`
 * and loads `pageUrl`. It is the Corvel.Web module's one type: the module is a
 * plugin of its own, so Qt WebEngine is loaded with the first preview.
 */
class StaticPreviewSite : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The staged copy the pages come from. */
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    /** @brief The preview's web profile (a WebEngineProfile). */
    Q_PROPERTY(QObject *profile READ profile CONSTANT)
    /** @brief The address of the copy's index.html. */
    Q_PROPERTY(QUrl pageUrl READ pageUrl CONSTANT)

public:
    explicit StaticPreviewSite(QObject *parent = nullptr);
    ~StaticPreviewSite() override;

    QString folder() const { return m_folder; }
    void setFolder(const QString &folder);
    QObject *profile() const;
    QUrl pageUrl() const;

Q_SIGNALS:
    void folderChanged();

private:
    QString m_folder;
    QQuickWebEngineProfile *m_profile = nullptr;
    StaticPreviewSchemeHandler *m_handler = nullptr;
};

} // namespace corvel
