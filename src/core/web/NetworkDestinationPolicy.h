#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace corvel {

/**
 * Decides which destinations web research may reach: only public hosts on
 * the internet, never this computer, the local network, link-local or
 * instance-metadata services, or the reserved documentation, benchmarking
 * and multicast ranges.
 *
 * URLs are passed as text so that a refusal can name the host exactly as it
 * was written; the rules themselves look at the host as QUrl normalises it.
 *
 * A plain value: copy it anywhere. The resolver must be callable from any
 * thread; check() and checkRedirect() block while it runs.
 */
class NetworkDestinationPolicy
{
public:
    using Resolver = std::function<QStringList(const QString &host)>;

    struct Address
    {
        enum class Family { ipv4, ipv6 };
        Family family;
        QByteArray bytes; // network byte order, 4 or 16 bytes

        friend bool operator==(const Address &, const Address &) = default;
    };

    static constexpr int maxRedirects = 5;

    explicit NetworkDestinationPolicy(Resolver resolve = systemResolve);
    static const NetworkDestinationPolicy &system();

    // Throws WebResearchError (invalidURL, privateDestination).
    void check(const QString &url) const;
    // The same check; on success, the addresses the resolver gave for a
    // name (only those that parse), or the literal itself. A connection
    // pinned to exactly these addresses reaches only what was judged, even
    // when the resolver would answer differently next time.
    QStringList checkedAddresses(const QString &url) const;
    // Throws WebResearchError (disallowedScheme, invalidURL, insecureRedirect,
    // privateDestination).
    void checkRedirect(const std::optional<QString> &from, const QString &to) const;
    // checkRedirect, giving the judged addresses of the target as checkedAddresses does.
    QStringList checkedRedirectAddresses(const std::optional<QString> &from, const QString &to) const;

    static bool isBlockedHostName(const QString &host);
    static bool isBlockedAddress(const QString &text);
    static std::optional<Address> parseAddress(const QString &text);
    static bool isBlockedV4(const QByteArray &bytes);
    static bool isBlockedV6(const QByteArray &bytes);
    static bool isBlocked(const Address &address);
    static QStringList systemResolve(const QString &host);

    // The host of a URL text as the user wrote it (case, brackets and dots kept).
    static QString writtenHost(const QString &url);
    // The host the rules and the resolver see: lower-case (ACE for
    // international names), without surrounding "[", "]" and ".".
    static QString normalizedHost(const QString &url);

    const Resolver &resolver() const { return m_resolve; }

private:
    Resolver m_resolve;
};

} // namespace corvel
