#include "core/web/CappedDownloader.h"

#include "core/git/CancelledError.h"
#include "core/web/WebResearchError.h"

#include <QtCore/QUrl>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace corvel {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one request of a download (the first, or one after a redirect) collects.
struct Hop
{
    qint64 budget = 0;
    QByteArray *data = nullptr;
    bool *over = nullptr;
    const std::optional<NetworkDestinationPolicy> *policy = nullptr;
    std::stop_token stop;
    QString host; // the request's host as written, for refusals
    HttpResponse response;
    std::optional<WebResearchError> refusal;
};

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeader(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *hop = static_cast<Hop *>(userdata);
    const size_t length = size * count;
    const QByteArray line = QByteArray(buffer, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response head (after "100 Continue", for instance) replaces the last.
        hop->response.headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        hop->response.status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        hop->response.headers.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
    return length;
}

size_t onBody(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *hop = static_cast<Hop *>(userdata);
    const size_t length = size * count;
    // A redirect's own body is no part of the result.
    if (isFollowedRedirect(hop->response.status) && !hop->response.header("location").isEmpty())
        return length;
    const qint64 remaining = hop->budget - hop->data->size();
    if (remaining > 0)
        hop->data->append(buffer, qsizetype(std::min<qint64>(remaining, qint64(length))));
    if (qint64(length) <= remaining)
        return length;
    *hop->over = true;
    return CURL_WRITEFUNC_ERROR;
}

int onProgress(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Hop *>(userdata)->stop.stop_requested() ? 1 : 0;
}

QString numericAddress(const curl_sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address->addr);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address->addr);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

// Runs before every connection attempt: a refused peer gets no socket, so
// not even the connection request leaves this computer.
curl_socket_t onOpenSocket(void *userdata, curlsocktype, curl_sockaddr *address)
{
    auto *hop = static_cast<Hop *>(userdata);
    if (*hop->policy) {
        const QString text = numericAddress(address);
        const auto parsed = NetworkDestinationPolicy::parseAddress(text);
        if (!parsed || NetworkDestinationPolicy::isBlocked(*parsed)) {
            if (!hop->refusal)
                hop->refusal = WebResearchError::privateDestination(
                    hop->host + QStringLiteral(" \u2192 ") + (text.isEmpty() ? QStringLiteral("?") : text));
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

QString origin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':')
        + QString::number(port);
}

struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

} // namespace

QByteArray HttpResponse::header(const QByteArray &lowerCaseName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerCaseName)
            return value;
    return {};
}

CappedDownloader::Result CappedDownloader::download(const DownloadRequest &request, qint64 budget,
                                                    const std::optional<NetworkDestinationPolicy> &policy,
                                                    std::stop_token stop)
{
    initialiseCurlOnce();
    Result result;
    result.data.reserve(qsizetype(std::min<qint64>(budget + 1, 65536)));

    QString current = request.url;
    auto headers = request.headers;
    QStringList pinned = policy ? policy->checkedAddresses(current) : QStringList();
    int redirects = 0;

    for (;;) {
        if (stop.stop_requested())
            throw CancelledError();
        const QUrl url(current);
        result.data.clear();
        result.over = false;

        Hop hop;
        hop.budget = budget;
        hop.data = &result.data;
        hop.over = &result.over;
        hop.policy = &policy;
        hop.stop = stop;
        hop.host = NetworkDestinationPolicy::writtenHost(current);

        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            throw DownloadTransportError(QStringLiteral("could not start a transfer"));
        CURL *h = curl.get();
        const QByteArray target = url.toString(QUrl::FullyEncoded).toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, target.constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(request.timeoutSeconds));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(request.timeoutSeconds));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

        std::unique_ptr<curl_slist, CurlDeleter> headerList;
        for (const auto &[name, value] : headers) {
            const QByteArray line = name + ": " + value;
            headerList.reset(curl_slist_append(headerList.release(), line.constData()));
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

        // Connect only to the addresses the policy judged; a name given to
        // curl with a trailing dot is pinned in both spellings.
        std::unique_ptr<curl_slist, CurlDeleter> resolveList;
        const QString host = url.host(QUrl::FullyEncoded);
        const bool literal = NetworkDestinationPolicy::parseAddress(host).has_value();
        if (policy && !literal && !pinned.isEmpty()) {
            QStringList addresses;
            for (const QString &address : pinned)
                addresses.append(address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                                                      : address);
            const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
            QStringList names{ host };
            if (host.endsWith(QLatin1Char('.')))
                names.append(host.chopped(1));
            else
                names.append(host + QLatin1Char('.'));
            for (const QString &name : names) {
                const QByteArray entry = (name + QLatin1Char(':') + QString::number(port) + QLatin1Char(':')
                                          + addresses.join(QLatin1Char(',')))
                                             .toUtf8();
                resolveList.reset(curl_slist_append(resolveList.release(), entry.constData()));
            }
            curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList.get());
        }

        const CURLcode code = curl_easy_perform(h);
        hop.response.url = current;
        if (hop.refusal)
            throw *hop.refusal;
        if (result.over) {
            result.response = hop.response;
            return result;
        }
        if (stop.stop_requested())
            throw CancelledError();
        if (code != CURLE_OK)
            throw DownloadTransportError(errorText[0] ? QString::fromUtf8(errorText)
                                                      : QString::fromUtf8(curl_easy_strerror(code)));

        char *location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!isFollowedRedirect(hop.response.status) || !location) {
            result.response = hop.response;
            return result;
        }

        const QString next = QString::fromUtf8(location);
        ++redirects;
        if (redirects > NetworkDestinationPolicy::maxRedirects)
            throw WebResearchError::tooManyRedirects();
        if (policy)
            pinned = policy->checkedRedirectAddresses(current, next);
        // Credentials for one origin are never handed to another.
        if (origin(QUrl(next)) != origin(url)) {
            headers.removeIf([&](const std::pair<QByteArray, QByteArray> &header) {
                return std::any_of(request.originBoundHeaders.begin(), request.originBoundHeaders.end(),
                                   [&](const QByteArray &name) {
                                       return header.first.compare(name, Qt::CaseInsensitive) == 0;
                                   });
            });
        }
        current = next;
    }
}

} // namespace corvel
