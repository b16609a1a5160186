/*
 * Derives the vendor's site from the install command and judges URLs by host, scheme and port.
 * Since shipped takes its host out of that command, changing the command moves url, allows and
 * voiceOrigin of the shipped site along with it. An override, guarded by one lock and shared by
 * the whole process, replaces the shipped site in current until resetCurrent. The links and
 * domains in MuseConnectLinks are fixed and do not follow the override.
 */
#include "core/cli/MuseVendorSite.h"

#include <mutex>
#include <optional>

namespace corvel {

namespace {

std::mutex &museVendorSiteLock()
{
    // Made on first use, so code that runs during static initialisation can already call current.
    static std::mutex lock;
    return lock;
}

std::optional<MuseVendorSite> &museVendorSiteOverride()
{
    static std::optional<MuseVendorSite> site;
    return site;
}

} // namespace

QString MuseVendorSite::shippedInstallCommand()
{
    // The vendor publishes no address of its own here: a placeholder host
    // that resolves nowhere until a packager sets the real one, here alone.
    return QStringLiteral("curl -fsSL https://muse-code.invalid/install.sh | sh");
}

MuseVendorSite MuseVendorSite::shipped()
{
    return { commandHost(shippedInstallCommand()), 443, {} };
}

QString MuseVendorSite::commandHost(const QString &command)
{
    // In the shipped command "curl" and "-fsSL" have no https scheme, so the third word decides
    // and gives "muse-code.invalid".
    for (const QString &word : command.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QUrl url(word);
        if (url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty())
            return url.host();
    }
    return {};
}

QString MuseVendorSite::voiceOrigin() const
{
    return QStringLiteral("wss://voice.") + host;
}

MuseVendorSite MuseVendorSite::current()
{
    std::lock_guard guard(museVendorSiteLock());
    // value_or builds the shipped site on each call with the lock held, so shipped must not take
    // this non-recursive lock itself. Callers get a copy, which a later setCurrent does not
    // change.
    return museVendorSiteOverride().value_or(shipped());
}

void MuseVendorSite::setCurrent(const MuseVendorSite &site)
{
    std::lock_guard guard(museVendorSiteLock());
    museVendorSiteOverride() = site;
}

void MuseVendorSite::resetCurrent()
{
    std::lock_guard guard(museVendorSiteLock());
    museVendorSiteOverride().reset();
}

bool MuseVendorSite::allows(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    if (url.host().isEmpty() || url.host().toLower() != host.toLower())
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    const int p = url.port(-1);
    return p == -1 || p == port;
}

QUrl MuseVendorSite::url(const QString &path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("https"));
    u.setHost(host);
    if (port != 443)
        u.setPort(port);
    u.setPath(path);
    return u;
}

namespace MuseConnectLinks {

QUrl installDocs()
{
    return QUrl(QStringLiteral("https://developers.muse-code.invalid/docs/muse-code#install"));
}

QUrl manageSubscription()
{
    return QUrl(QStringLiteral("https://accountscenter.muse-code.invalid/muse_code/"));
}

QUrl apiKeys()
{
    return QUrl(QStringLiteral("https://developers.muse-ai.invalid/"));
}

QStringList signInDomains()
{
    return { QStringLiteral("muse-code.invalid"), QStringLiteral("muse-social.invalid"),
             QStringLiteral("muse-ai.invalid") };
}

bool isAllowedSignInURL(const QUrl &url)
{
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    const int p = url.port(-1);
    if (p != -1 && p != 443)
        return false;
    for (const QString &domain : signInDomains()) {
        // The added dot keeps the match to whole labels: "login.muse-ai.invalid" passes,
        // "notmuse-ai.invalid" does not.
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

} // namespace MuseConnectLinks

} // namespace corvel
