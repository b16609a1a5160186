#include "core/web/NetworkDestinationPolicy.h"

#include "core/web/WebResearchError.h"

#include <QtCore/QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace corvel {

namespace {

QString stripHostDecorations(QString host)
{
    auto strip = [](QChar c) { return c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('.'); };
    qsizetype begin = 0;
    qsizetype end = host.size();
    while (begin < end && strip(host.at(begin)))
        ++begin;
    while (end > begin && strip(host.at(end - 1)))
        --end;
    return host.mid(begin, end - begin);
}

const char *const kBlockedNames[] = { "localhost", "metadata", "instance-data", "broadcasthost",
                                      "metadata.google.internal" };
const char *const kBlockedSuffixes[] = { ".localhost", ".local", ".internal", ".home.arpa" };

} // namespace

NetworkDestinationPolicy::NetworkDestinationPolicy(Resolver resolve) : m_resolve(std::move(resolve)) { }

const NetworkDestinationPolicy &NetworkDestinationPolicy::system()
{
    static const NetworkDestinationPolicy policy(systemResolve);
    return policy;
}

QString NetworkDestinationPolicy::writtenHost(const QString &url)
{
    const qsizetype marker = url.indexOf(QLatin1String("://"));
    if (marker < 0)
        return QUrl(url).host();
    qsizetype end = marker + 3;
    while (end < url.size() && url.at(end) != QLatin1Char('/') && url.at(end) != QLatin1Char('?')
           && url.at(end) != QLatin1Char('#') && url.at(end) != QLatin1Char('\\'))
        ++end;
    QString authority = url.mid(marker + 3, end - marker - 3);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? authority : authority.left(close + 1);
    }
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    return colon < 0 ? authority : authority.left(colon);
}

QString NetworkDestinationPolicy::normalizedHost(const QString &url)
{
    return stripHostDecorations(QUrl(url).host(QUrl::FullyEncoded).toLower());
}

QStringList NetworkDestinationPolicy::checkedAddresses(const QString &url) const
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw WebResearchError::invalidURL(url);
    const QString name = normalizedHost(url);
    const QString written = writtenHost(url);
    if (name.isEmpty())
        throw WebResearchError::invalidURL(url);
    if (isBlockedHostName(name))
        throw WebResearchError::privateDestination(written);
    if (const auto literal = parseAddress(name)) {
        if (isBlocked(*literal))
            throw WebResearchError::privateDestination(written);
        return { name };
    }
    QStringList judged;
    for (const QString &answer : m_resolve(name)) {
        const auto address = parseAddress(answer);
        if (!address)
            continue;
        if (isBlocked(*address))
            throw WebResearchError::privateDestination(written + QStringLiteral(" \u2192 ") + answer);
        judged.append(answer);
    }
    return judged;
}

void NetworkDestinationPolicy::check(const QString &url) const
{
    (void)checkedAddresses(url);
}

void NetworkDestinationPolicy::checkRedirect(const std::optional<QString> &from, const QString &to) const
{
    (void)checkedRedirectAddresses(from, to);
}

QStringList NetworkDestinationPolicy::checkedRedirectAddresses(const std::optional<QString> &from,
                                                               const QString &to) const
{
    const QUrl target(to);
    const QString targetScheme = target.scheme();
    const QString lowered = targetScheme.toLower();
    if (lowered != QLatin1String("http") && lowered != QLatin1String("https")) {
        // QUrl lower-cases schemes; the refusal names the scheme as written.
        const qsizetype colon = to.indexOf(QLatin1Char(':'));
        throw WebResearchError::disallowedScheme(targetScheme.isEmpty() || colon < 0 ? QString() : to.left(colon));
    }
    if (!target.userName().isEmpty() || !target.password().isEmpty())
        throw WebResearchError::invalidURL(to);
    if (from) {
        const QString fromScheme = QUrl(*from).scheme().toLower();
        if (fromScheme == QLatin1String("https") && lowered == QLatin1String("http"))
            throw WebResearchError::insecureRedirect(to);
    }
    return checkedAddresses(to);
}

bool NetworkDestinationPolicy::isBlockedHostName(const QString &host)
{
    const QString name = host.toLower();
    for (const char *blocked : kBlockedNames)
        if (name == QLatin1String(blocked))
            return true;
    for (const char *suffix : kBlockedSuffixes)
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

bool NetworkDestinationPolicy::isBlockedAddress(const QString &text)
{
    const auto address = parseAddress(text);
    return address && isBlocked(*address);
}

std::optional<NetworkDestinationPolicy::Address> NetworkDestinationPolicy::parseAddress(const QString &text)
{
    // The zone index of a scoped IPv6 address is dropped; empty pieces are
    // skipped, so "%x" leaves "x".
    const QStringList pieces = text.split(QLatin1Char('%'), Qt::SkipEmptyParts);
    const QByteArray part = pieces.isEmpty() ? QByteArray() : pieces.first().toUtf8();
    unsigned char buffer[16];
    if (inet_pton(AF_INET, part.constData(), buffer) == 1)
        return Address{ Address::Family::ipv4, QByteArray(reinterpret_cast<const char *>(buffer), 4) };
    if (inet_pton(AF_INET6, part.constData(), buffer) == 1)
        return Address{ Address::Family::ipv6, QByteArray(reinterpret_cast<const char *>(buffer), 16) };
    return std::nullopt;
}

bool NetworkDestinationPolicy::isBlocked(const Address &address)
{
    return address.family == Address::Family::ipv4 ? isBlockedV4(address.bytes) : isBlockedV6(address.bytes);
}

bool NetworkDestinationPolicy::isBlockedV4(const QByteArray &bytes)
{
    if (bytes.size() != 4)
        return true;
    const auto b0 = quint8(bytes[0]);
    const auto b1 = quint8(bytes[1]);
    const auto b2 = quint8(bytes[2]);
    return b0 == 0 || b0 == 10 || (b0 == 100 && b1 >= 64 && b1 <= 127) || b0 == 127 || (b0 == 169 && b1 == 254)
        || (b0 == 172 && b1 >= 16 && b1 <= 31) || (b0 == 192 && b1 == 0 && (b2 == 0 || b2 == 2))
        || (b0 == 192 && b1 == 168) || (b0 == 198 && (b1 == 18 || b1 == 19))
        || (b0 == 198 && b1 == 51 && b2 == 100) || (b0 == 203 && b1 == 0 && b2 == 113) || b0 >= 224;
}

bool NetworkDestinationPolicy::isBlockedV6(const QByteArray &bytes)
{
    if (bytes.size() != 16)
        return true;
    const auto b = [&](int i) { return quint8(bytes[i]); };
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (b(i) != 0)
                return false;
        return true;
    };
    if (zero(0, 12)) {
        if (zero(12, 15) && (b(15) == 0 || b(15) == 1))
            return true;
        return isBlockedV4(bytes.mid(12, 4));
    }
    if (zero(0, 10) && b(10) == 0xff && b(11) == 0xff)
        return isBlockedV4(bytes.mid(12, 4));
    if (b(0) == 0x00 && b(1) == 0x64 && b(2) == 0xff && b(3) == 0x9b && zero(4, 12))
        return isBlockedV4(bytes.mid(12, 4));
    if (b(0) == 0x20 && b(1) == 0x02)
        return isBlockedV4(bytes.mid(2, 4));
    if (b(0) == 0x20 && b(1) == 0x01 && b(2) == 0x0d && b(3) == 0xb8)
        return true;
    if (b(0) == 0xfc || b(0) == 0xfd)
        return true;
    if (b(0) == 0xfe && b(1) >= 0x80)
        return true;
    return b(0) == 0xff;
}

QStringList NetworkDestinationPolicy::systemResolve(const QString &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *answers = nullptr;
    const QByteArray name = host.toUtf8();
    if (getaddrinfo(name.constData(), nullptr, &hints, &answers) != 0 || !answers)
        return {};
    QStringList texts;
    for (addrinfo *entry = answers; entry; entry = entry->ai_next) {
        char buffer[1025];
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        buffer[sizeof buffer - 1] = 0;
        texts.append(QString::fromUtf8(buffer, qsizetype(std::strlen(buffer))));
    }
    freeaddrinfo(answers);
    return texts;
}

} // namespace corvel
