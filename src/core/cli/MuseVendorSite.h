#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace corvel {

/**
 * Where the agent CLI's vendor serves the launcher script and the release
 * channel, and which certificate authorities vouch for it. The shipped value
 * is the vendor's public host on the standard HTTPS port with the system's
 * trust store; tests point it at a TLS server on 127.0.0.1 with a CA of their
 * own. The address checks accept only this one host and port.
 */
struct MuseVendorSite
{
    QString host;
    int port = 443;
    // PEM certificates trusted in addition to the system's; empty when shipped.
    QList<QByteArray> extraCaCertificates;

    // The vendor's site as shipped: the host the shipped install command
    // fetches from, so every address Corvel shows or uses names that one host.
    static MuseVendorSite shipped();
    // The shell command offered for installing the CLI from a terminal: the
    // one configured address of the vendor.
    static QString shippedInstallCommand();
    // The host of the first https address in a shell command; empty when it
    // names none.
    static QString commandHost(const QString &command);
    // The origin of the vendor's voice service on this site.
    QString voiceOrigin() const;
    // Process-wide current value; only tests change it.
    static MuseVendorSite current();
    static void setCurrent(const MuseVendorSite &site);
    static void resetCurrent();

    // https, this host (any letter case), no user or password, no port or
    // this site's port.
    bool allows(const QUrl &url) const;
    // https://host[:port] followed by path.
    QUrl url(const QString &path) const;
};

// The vendor's fixed public links, and the rule for a page that may be opened
// as a sign-in page.
namespace MuseConnectLinks {

QUrl installDocs();
QUrl manageSubscription();
QUrl apiKeys();
// The vendor's registrable sign-in domains, lower case, no leading dot.
QStringList signInDomains();
bool isAllowedSignInURL(const QUrl &url);

} // namespace MuseConnectLinks

} // namespace corvel
