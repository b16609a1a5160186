#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace corvel {

// The site preview's web view and its profile live in a QML module of their
// own (Corvel.Web), a plugin the engine loads when a preview first opens:
// Qt WebEngine's libraries stay out of the window's start. What the window
// itself needs of the preview is here.
namespace StaticPreviewWeb {

// The pages of a staged copy are served under "corvel-preview://site/".
inline constexpr char scheme[] = "corvel-preview";
inline constexpr char host[] = "site";

// Readies the process for a web view made later: an OpenGL scene graph whose
// contexts share with the engine's, and the engine's own switches. Call once
// with the process's arguments before the application object is made, and
// make that object with the arguments as they are afterwards: they may have
// gained the engine's switches. Later calls do nothing.
void prepare(int &argc, char **&argv);

// Lets engine find the modules the window loads on demand, beside the
// executable's folder. Call before adding "qrc:/qt/qml", which then keeps
// precedence for every module built into the executable.
void addOnDemandImportPath(QQmlEngine &engine);

// Whether a page of the preview may load or navigate to url: only the
// staged copy's own addresses.
inline bool allowsInView(const QUrl &url)
{
    return url.scheme() == QLatin1String(scheme) && url.host() == QLatin1String(host) && url.userInfo().isEmpty()
           && url.port() == -1;
}

// Whether a new window the user asked for (by a real click, never a
// script) that leaves the copy goes to the desktop's browser instead: web
// links only, and only the ones the window's link policy lets open.
bool offersExternally(const QUrl &url, bool userClicked);

} // namespace StaticPreviewWeb

/**
 * What the WebPreviewView lets its pages do: stay on the staged copy, and
 * hand a web link the user opens in a new window to the desktop's browser.
 */
class StaticPreviewPolicy : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE bool allowsNavigation(const QUrl &url) const { return StaticPreviewWeb::allowsInView(url); }
    Q_INVOKABLE bool offersExternally(const QUrl &url, bool userClicked) const
    {
        return StaticPreviewWeb::offersExternally(url, userClicked);
    }
};

} // namespace corvel
