#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

/**
 * Which links the window hands to the desktop: web links with a host and
 * e-mail links. Every other link (files, other applications' schemes, links
 * without a scheme) is refused: its full text goes to the clipboard and the
 * user gets one sentence saying what was blocked.
 *
 * Every link of every view opens through `LinkPolicy.open(url)`; no view
 * calls the desktop's URL handler itself.
 */
namespace VudavLinkPolicy {

// The refusal sentence, or none when the link may open.
std::optional<QString> refusal(const QUrl &url);

} // namespace VudavLinkPolicy

class LinkPolicy : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit LinkPolicy(QObject *parent = nullptr);

    // Opens an allowed link, or copies a refused one and reports it with refused().
    Q_INVOKABLE void open(const QUrl &url);
    // Where allowed links go; the desktop's URL handler by default.
    void setOpener(std::function<void(const QUrl &)> opener) { m_opener = std::move(opener); }

Q_SIGNALS:
    void refused(const QString &sentence);

private:
    std::function<void(const QUrl &)> m_opener;
};

} // namespace corvel
