/*
 * Fetches one resource over the network while the caller waits, following redirects by hand so
 * that every address is checked against the vendor site before it is contacted. Each hop runs in a
 * local event loop with a byte budget, a silence time-out and a poll for cancellation, while a
 * single timer covers all hops together. Failures are noted inside the Qt callbacks and thrown
 * once the loop has ended. Any complete HTTP answer is returned, error statuses included, and the
 * caller judges it.
 */
#include "agent/MuseHttpsFetch.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <memory>
#include <optional>

namespace corvel {

namespace {

// Keeps nothing and sends nothing.
class MuseNoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// The outcome of one request, before it is decided whether a redirect is followed.
struct MuseOneExchange
{
    int status = 0;
    bool isHttp = false;
    QByteArray body;
    QMap<QString, QString> headers;
    QUrl url;
};

} // namespace

MuseLauncherDownload MuseHttpsFetch::get(const QUrl &start, qint64 maxBytes, const CancellationToken &cancel) const
{
    // The same site object serves the first check and those on redirects, so the rules cannot
    // change midway.
    const MuseVendorSite site = MuseVendorSite::current();
    if (!site.allows(start))
        throw MuseFetchFailure(MuseFetchFailure::Kind::untrustedSource, start.toString(QUrl::FullyEncoded));

    QNetworkAccessManager manager;
    // The manager takes ownership of the jar.
    manager.setCookieJar(new MuseNoCookieJar(&manager));
    // Automatic redirects would contact the next host before site.allows could judge it.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Added to the system's own authorities, not in place of them.
    for (const QByteArray &pem : site.extraCaCertificates)
        tls.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));

    // Started once, outside the exchange, so a chain of slow redirects cannot win more time with
    // each hop.
    QTimer whole;
    whole.setSingleShot(true);
    whole.start(wholeTimeoutMs);

    // Performs one request and either returns a complete HTTP answer or throws.
    auto exchange = [&](const QUrl &url) -> MuseOneExchange {
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Limits silence, not length: it restarts when data moves, whereas the timer above does
        // not.
        request.setTransferTimeout(inactivityTimeoutMs);
        request.setRawHeader("User-Agent", userAgent);
        if (!accept.isEmpty())
            request.setRawHeader("Accept", accept);

        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // Qt holds at most this much unread data, so a large answer cannot pile up in memory ahead
        // of drain.
        reply->setReadBufferSize(64 * 1024);
        QEventLoop loop;
        MuseOneExchange out;
        out.url = url;
        std::optional<MuseFetchFailure> stop;
        // Keeps the first reason only. It is stored before abort, which emits finished and so ends
        // the loop; throwing from inside a Qt callback is not supported.
        auto abortWith = [&](MuseFetchFailure failure) {
            if (!stop)
                stop = std::move(failure);
            reply->abort();
        };
        auto drain = [&] {
            // Read no further than one byte past the budget: that byte is
            // the proof the answer is too large.
            while (!stop && reply->bytesAvailable() > 0) {
                // With a budget of 100 and 90 bytes held, room is 11; a body that reaches 101 is
                // refused, and one of exactly 100 passes.
                const qint64 room = maxBytes + 1 - out.body.size();
                out.body += reply->read(std::min<qint64>(room, 64 * 1024));
                if (out.body.size() > maxBytes) {
                    abortWith(MuseFetchFailure(MuseFetchFailure::Kind::tooLarge,
                                               QStringLiteral("too large"), out.body.size()));
                }
            }
        };
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
            const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
            // Refuses early by the declared length. An answer that declares none, or too little,
            // is still caught by drain.
            if (declared.isValid() && declared.toLongLong() > maxBytes) {
                abortWith(MuseFetchFailure(MuseFetchFailure::Kind::tooLarge, QStringLiteral("too large"),
                                           declared.toLongLong()));
            }
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // With loop as the context, this connection ends with the exchange. The timer outlives it,
        // and would otherwise call into variables that are gone.
        QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
            abortWith(MuseFetchFailure(MuseFetchFailure::Kind::transport,
                                       QStringLiteral("The transfer took too long.")));
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (cancel.isCancelled())
                abortWith(MuseFetchFailure(MuseFetchFailure::Kind::cancelled, QStringLiteral("cancelled")));
        });
        // Cancellation is polled, so it takes effect within about 50 ms while the loop runs.
        watch.start(50);
        // A reply that has already finished would not emit the signal that ends the loop.
        if (!reply->isFinished())
            loop.exec();
        // Collects what was still buffered at the end, and can itself set stop, so it must come
        // before the test.
        drain();
        if (stop)
            throw *stop;
        // Catches a cancellation that came after the last poll.
        if (cancel.isCancelled())
            throw MuseFetchFailure(MuseFetchFailure::Kind::cancelled, QStringLiteral("cancelled"));

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const auto error = reply->error();
        // Qt reports 4xx and 5xx answers as errors too; they are still
        // complete HTTP answers the caller judges by status.
        const bool httpLevel = error == QNetworkReply::NoError
                || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure
                    && error != QNetworkReply::ProtocolFailure)
                || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
        if (!httpLevel || !status.isValid()) {
            // Every abort of ours was thrown above; Qt ends a transfer that
            // fell silent past its time-out with the error of an abort.
            if (error == QNetworkReply::OperationCanceledError)
                throw MuseFetchFailure(MuseFetchFailure::Kind::transport, QStringLiteral("The server stopped answering."));
            if (error != QNetworkReply::NoError)
                throw MuseFetchFailure(MuseFetchFailure::Kind::transport, reply->errorString());
            throw MuseFetchFailure(MuseFetchFailure::Kind::notHttp, QStringLiteral("not an HTTP response"));
        }
        out.isHttp = true;
        out.status = status.toInt();
        // Names are lower-cased so that the lookup of "location" below works whatever case the
        // server used.
        for (const auto &pair : reply->rawHeaderPairs())
            out.headers.insert(QString::fromLatin1(pair.first).toLower(), QString::fromLatin1(pair.second));
        return out;
    };

    QUrl url = start;
    int hops = 0;
    for (;;) {
        MuseOneExchange answer = exchange(url);
        // A 3xx answer without a Location header falls through and is returned as it is.
        if (answer.status >= 300 && answer.status <= 399) {
            const auto location = answer.headers.constFind(QStringLiteral("location"));
            if (location != answer.headers.cend()) {
                ++hops;
                // Resolves a relative Location against the current address, so "/b" stays on the
                // same host.
                const QUrl next = url.resolved(QUrl(*location));
                // A redirect past the limit, or to an address the site does not allow, is not an
                // error here: the 3xx answer itself is returned, and its target is never
                // contacted.
                if (hops <= MuseLauncherCheck::kMaxRedirects && next.isValid() && site.allows(next)) {
                    url = next;
                    continue;
                }
            }
        }
        // The address returned is that of the last hop, which may differ from start. Headers are
        // empty unless keepHeaders is set.
        return MuseLauncherDownload(std::move(answer.body), answer.status, answer.url,
                                    keepHeaders ? answer.headers : QMap<QString, QString>());
    }
}

} // namespace corvel
