#include "core/web/CappedDownloader.h"

#include "core/git/CancelledError.h"
#include "core/web/WebResearchError.h"

#include <QtCore/QUrl>

#include <curl/curl.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace corvel {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A compressed body is inflated here rather than by curl, which takes a
// stream that stops short of its end for a whole body: a server that dies
// part-way through a close-delimited or already-measured compressed answer
// would otherwise hand back a cut page as the page.
struct BodyInflater
{
    z_stream zs{};
    bool started = false;
    bool raw = false; // "deflate" sent without its zlib wrapping
    bool ended = false;
    bool failed = false;
    bool fed = false; // a chunk before this one was read
    // A gzip body may be several members one after another, as gzip itself
    // writes them when files are joined: each one's end is only the end of
    // the body when nothing but trailing bytes follow. These hold the body's
    // first two bytes, and those after a member's end until they show
    // whether another member begins.
    QByteArray head;
    QByteArray between;
    bool trailing = false; // what follows the last member is no member: ignored
    int members = 0; // members begun after the first

    ~BodyInflater()
    {
        if (started)
            inflateEnd(&zs);
    }
    bool start(bool rawDeflate)
    {
        if (started)
            inflateEnd(&zs);
        zs = z_stream{};
        raw = rawDeflate;
        // 32 on top of the window size reads either a gzip or a zlib header.
        started = inflateInit2(&zs, rawDeflate ? -MAX_WBITS : MAX_WBITS + 32) == Z_OK;
        return started;
    }
};

enum class BodyCoding { identity, inflated, unknown };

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
    std::optional<BodyCoding> coding;
    BodyInflater inflater;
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

BodyCoding bodyCodingOf(const HttpResponse &response)
{
    const QByteArray coding = response.header("content-encoding").trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return BodyCoding::identity;
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
        return BodyCoding::inflated;
    return BodyCoding::unknown;
}

// Keeps decoded bytes up to the budget; false once the budget is exceeded.
bool keepBodyBytes(Hop *hop, const char *bytes, qint64 length)
{
    const qint64 remaining = hop->budget - hop->data->size();
    if (remaining > 0)
        hop->data->append(bytes, qsizetype(std::min<qint64>(remaining, length)));
    if (length <= remaining)
        return true;
    *hop->over = true;
    return false;
}

constexpr char gzipMagic[] = "\x1f\x8b";

bool inflateRun(Hop *hop, Bytef *input, uInt length);

// After a member's end: true when the bytes that follow begin another gzip
// member, which then has its stream reset and its first bytes read. Bytes
// that cannot begin one end the body's reading for good.
bool inflateNextMember(Hop *hop, bool *ok)
{
    BodyInflater &inflater = hop->inflater;
    z_stream &zs = inflater.zs;
    *ok = true;
    if (inflater.trailing || !inflater.head.startsWith(gzipMagic)) {
        inflater.trailing = true;
        return false;
    }
    while (inflater.between.size() < 2 && zs.avail_in > 0) {
        inflater.between.append(char(*zs.next_in));
        ++zs.next_in;
        --zs.avail_in;
    }
    if (inflater.between.size() < 2)
        return false;
    if (inflater.between != QByteArrayView(gzipMagic, 2)) {
        inflater.trailing = true;
        return false;
    }
    if (inflateReset(&zs) != Z_OK) {
        inflater.failed = true;
        *ok = false;
        return false;
    }
    inflater.ended = false;
    ++inflater.members;
    QByteArray magic = std::exchange(inflater.between, QByteArray());
    Bytef *const rest = zs.next_in;
    const uInt restLength = zs.avail_in;
    if (!inflateRun(hop, reinterpret_cast<Bytef *>(magic.data()), uInt(magic.size()))) {
        *ok = false;
        return false;
    }
    zs.next_in = rest;
    zs.avail_in = restLength;
    return true;
}

// Inflates one run of input; false once the budget is exceeded or the
// stream is unreadable.
bool inflateRun(Hop *hop, Bytef *input, uInt length)
{
    BodyInflater &inflater = hop->inflater;
    z_stream &zs = inflater.zs;
    zs.next_in = input;
    zs.avail_in = length;
    char out[16384];
    while (zs.avail_in > 0) {
        if (inflater.ended) {
            bool ok = true;
            if (inflateNextMember(hop, &ok))
                continue;
            if (!ok)
                return false;
            // Anything after the last member is ignored.
            break;
        }
        zs.next_out = reinterpret_cast<Bytef *>(out);
        zs.avail_out = sizeof out;
        const int status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_DATA_ERROR && !inflater.fed && !inflater.raw && inflater.members == 0 && zs.total_out == 0) {
            // Some servers send "deflate" without the zlib wrapping the name
            // promises: read the same bytes again as a bare stream.
            if (!inflater.start(true)) {
                inflater.failed = true;
                return false;
            }
            zs.next_in = input;
            zs.avail_in = length;
            continue;
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            inflater.failed = true;
            return false;
        }
        const qint64 made = qint64(sizeof out - zs.avail_out);
        if (made > 0 && !keepBodyBytes(hop, out, made))
            return false;
        if (status == Z_STREAM_END)
            inflater.ended = true;
        else if (status == Z_BUF_ERROR && made == 0)
            break;
    }
    return true;
}

bool inflateBodyBytes(Hop *hop, char *buffer, size_t length)
{
    BodyInflater &inflater = hop->inflater;
    if (!inflater.started && !inflater.start(false)) {
        inflater.failed = true;
        return false;
    }
    if (inflater.head.size() < 2)
        inflater.head.append(buffer, qsizetype(std::min<size_t>(2 - size_t(inflater.head.size()), length)));
    const bool ok = inflateRun(hop, reinterpret_cast<Bytef *>(buffer), uInt(length));
    inflater.fed = true;
    return ok;
}

size_t onBody(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *hop = static_cast<Hop *>(userdata);
    const size_t length = size * count;
    // A redirect's own body is no part of the result.
    if (isFollowedRedirect(hop->response.status) && !hop->response.header("location").isEmpty())
        return length;
    if (!hop->coding)
        hop->coding = bodyCodingOf(hop->response);
    switch (*hop->coding) {
    case BodyCoding::identity:
        return keepBodyBytes(hop, buffer, qint64(length)) ? length : CURL_WRITEFUNC_ERROR;
    case BodyCoding::inflated:
        return inflateBodyBytes(hop, buffer, length) ? length : CURL_WRITEFUNC_ERROR;
    case BodyCoding::unknown:
        break;
    }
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
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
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
        headerList.reset(curl_slist_append(headerList.release(), "Accept-Encoding: gzip, deflate"));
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
        if (hop.coding == BodyCoding::unknown)
            throw DownloadTransportError(QStringLiteral("unsupported content encoding ")
                                         + QString::fromLatin1(hop.response.header("content-encoding")));
        if (hop.inflater.failed)
            throw DownloadTransportError(QStringLiteral("unreadable compressed body"));
        if (code != CURLE_OK)
            throw DownloadTransportError(errorText[0] ? QString::fromUtf8(errorText)
                                                      : QString::fromUtf8(curl_easy_strerror(code)));
        if (hop.coding == BodyCoding::inflated && !hop.inflater.ended)
            throw DownloadTransportError(QStringLiteral("compressed body ended early"));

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
