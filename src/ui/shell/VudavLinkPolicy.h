#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

/**
 * Which links the window hands to the desktop: web links with a host and
 * e-mail links. Every other link (files, other applications' schemes, links
 * without a scheme) is refused: its full text goes to the clipboard and the
 * user gets one sentence saying what was blocked.
 *
 * Every link of every view opens through `LinkPolicy.open(url)`; no view
 * calls the desktop's URL handler itself. A view inside a modal sheet opens
 * through `LinkPolicy.openInSheet(url)` instead: the shell's banner lies
 * behind the sheet, so the window presents that refusal over it.
 */
namespace VudavLinkPolicy {

// The refusal sentence, or none when the link may open.
std::optional<QString> refusal(const QUrl &url);
// The sentence for an address the desktop could not open.
QString openFailure(const QUrl &url);
// What the desktop is handed for an allowed link: an e-mail link without the
// fields some mail apps read as files of this computer to attach.
QUrl handedToDesktop(const QUrl &url);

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
    // The same, reporting a refusal with refusedInSheet().
    Q_INVOKABLE void openInSheet(const QUrl &url);
    // An opening the window did itself (a file of Corvel's own) that the
    // desktop did not take: reported as a failed link is.
    Q_INVOKABLE void reportOpenFailure(const QString &sentence, const QString &address);
    // Puts an address on the clipboard, as the person asked after a failed opening.
    Q_INVOKABLE void copyAddress(const QString &address);

Q_SIGNALS:
    void refused(const QString &sentence);
    // Announced and shown in a "Link not opened" alert over the sheet.
    void refusedInSheet(const QString &sentence);
    // An allowed address the desktop had no app for: said in an alert that
    // offers to copy `address`.
    void openFailed(const QString &sentence, const QString &address);

private:
    // The refusal sentence when the link was refused, after copying it.
    std::optional<QString> openOrCopy(const QUrl &url);
};

} // namespace corvel
