#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

class QQuickWebEngineProfile;

namespace corvel {

class StaticPreviewSchemeHandler;

namespace StaticPreviewWeb {

// The pages of a staged copy are served under "corvel-preview://site/".
inline constexpr char scheme[] = "corvel-preview";
inline constexpr char host[] = "site";

// Registers the preview's URL scheme and readies the web engine. Call once
// with the process's arguments before the application object is made, and
// make that object with the arguments as they are afterwards: they may have
// gained the engine's own switches. Later calls do nothing.
void prepare(int &argc, char **&argv);

// Whether a page of the preview may load or navigate to url: only the
// staged copy's own addresses.
bool allowsInView(const QUrl &url);

// Whether a new window the user asked for (by a real click, never a
// script) that leaves the copy goes to the desktop's browser instead: web
// links only, and only the ones the window's link policy lets open.
bool offersExternally(const QUrl &url, bool userClicked);

} // namespace StaticPreviewWeb

/**
 * The web side of one static site preview: an off-the-record profile (no
 * disk cache, no persistent cookies or storage) whose only source of pages is
 * a handler serving the staged copy's files, and which refuses every request
 * to any other address. The WebPreviewView binds its web view to `profile`
 * and loads `pageUrl`.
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

    Q_INVOKABLE bool allowsNavigation(const QUrl &url) const { return StaticPreviewWeb::allowsInView(url); }
    Q_INVOKABLE bool offersExternally(const QUrl &url, bool userClicked) const
    {
        return StaticPreviewWeb::offersExternally(url, userClicked);
    }

Q_SIGNALS:
    void folderChanged();

private:
    QString m_folder;
    QQuickWebEngineProfile *m_profile = nullptr;
    StaticPreviewSchemeHandler *m_handler = nullptr;
};

} // namespace corvel
