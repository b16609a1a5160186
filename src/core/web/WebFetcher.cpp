#include "core/web/WebFetcher.h"

#include "core/git/CancelledError.h"
#include "core/process/BlockingPool.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "core/util/Utf8.h"
#include "core/web/CappedDownloader.h"
#include "core/web/WebResearch.h"
#include "core/web/WebResearchError.h"

#include <QtCore/QPromise>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace corvel {

namespace {

// The first of the work and the deadline to finish settles the promise; the
// loser is stopped and its outcome dropped.
template<typename T>
struct DeadlineRace
{
    QPromise<T> promise;
    std::atomic<bool> settled{ false };
    std::stop_source workStop;

    bool claim() { return !settled.exchange(true); }
    void fail(std::exception_ptr error)
    {
        if (!claim())
            return;
        promise.setException(error);
        promise.finish();
    }
};

template<typename T, typename Work>
QFuture<T> raceDeadline(Clock &clock, double seconds, const QString &timeoutPayload, std::stop_token callerStop,
                        Work work)
{
    auto race = std::make_shared<DeadlineRace<T>>();
    race->promise.start();
    QFuture<T> future = race->promise.future();

    const auto delay = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    clock.schedule(delay, [race, timeoutPayload] {
        race->fail(std::make_exception_ptr(WebResearchError::timedOut(timeoutPayload)));
        race->workStop.request_stop();
    });

    struct Job
    {
        std::shared_ptr<DeadlineRace<T>> race;
        Work work;
        std::stop_token callerStop;
        void operator()()
        {
            // The caller's stop ends the race at once, even while the work
            // is blocked in a name lookup that cannot be interrupted.
            std::stop_callback onStop(callerStop, [r = race] {
                r->fail(std::make_exception_ptr(CancelledError()));
                r->workStop.request_stop();
            });
            try {
                T value = work(race->workStop.get_token());
                if (race->claim()) {
                    race->promise.addResult(std::move(value));
                    race->promise.finish();
                }
            } catch (...) {
                race->fail(std::current_exception());
            }
        }
    };
    auto job = std::make_shared<Job>(Job{ race, std::move(work), std::move(callerStop) });
    runBlockingJob([job] { (*job)(); });
    return future;
}

// A body stopped at the budget usually stops inside a character: that
// broken end alone must not turn the whole page into Latin-1.
QString decodedBody(const QByteArray &bytes, bool cut)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(cut ? utf8::wholeCharacters(bytes) : QByteArrayView(bytes));
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

bool looksLikeHtml(const QString &contentType, const QString &text)
{
    if (contentType.contains(QLatin1String("html")))
        return true;
    static const QRegularExpression sniff(QStringLiteral("<(!DOCTYPE|html|head|body|p|div|title)[ >]"),
                                          QRegularExpression::CaseInsensitiveOption);
    return sniff.match(text::graphemePrefix(text, 2048)).hasMatch();
}

std::optional<QString> optionalText(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw std::runtime_error("not a text");
    return QString::fromStdString(found->get<std::string>());
}

// One download within the budget; a refusal or a cancellation passes
// unchanged, any other failure becomes fetchFailed with its text after
// unreachable, and a result always has a response.
CappedDownloader::Result downloadOrFail(const DownloadRequest &request, const NetworkDestinationPolicy &policy,
                                        std::stop_token stop, const QString &unreachable)
{
    CappedDownloader::Result download;
    try {
        download = CappedDownloader::download(request, WebResearch::fetchByteBudget, policy, stop);
    } catch (const WebResearchError &) {
        throw;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        if (stop.stop_requested())
            throw CancelledError();
        throw WebResearchError::fetchFailed(unreachable + QString::fromUtf8(error.what()) + QStringLiteral(")"));
    }
    if (!download.response)
        throw WebResearchError::fetchFailed(QStringLiteral("no HTTP response"));
    return download;
}

} // namespace

WebFetcher::WebFetcher(NetworkDestinationPolicy policy, Clock *clock)
    : searchEndpoint(QString::fromLatin1(WebResearch::braveEndpoint))
    , m_policy(std::move(policy))
    , m_clock(clock ? clock : &Clock::system())
{
}

QFuture<WebPage> WebFetcher::fetch(const QString &typed, double totalTimeoutSeconds, std::stop_token stop) const
{
    WebFetcher self = *this;
    return raceDeadline<WebPage>(*m_clock, totalTimeoutSeconds, typed, std::move(stop),
                                 [self, typed](std::stop_token workStop) { return self.fetchInner(typed, workStop); });
}

QFuture<QList<WebSearchHit>> WebFetcher::search(const QString &query, const QString &apiKey, int count,
                                                double totalTimeoutSeconds, std::stop_token stop) const
{
    WebFetcher self = *this;
    return raceDeadline<QList<WebSearchHit>>(
        *m_clock, totalTimeoutSeconds, QStringLiteral("brave search"), std::move(stop),
        [self, query, apiKey, count](std::stop_token workStop) {
            return self.searchInner(query, apiKey, count, workStop);
        });
}

WebPage WebFetcher::fetchInner(const QString &typed, std::stop_token stop) const
{
    const QString url = WebResearch::validatedFetchURL(typed);

    DownloadRequest request;
    request.url = url;
    request.headers = { { "User-Agent", "Corvel/0.4 (Linux)" } };
    request.timeoutSeconds = WebResearch::fetchTimeoutSeconds;

    // The download judges the destination before anything is sent.
    const QUrl parsed(url);
    const QString reached = QStringLiteral("could not reach ") + (parsed.host().isEmpty() ? url : parsed.host())
        + QStringLiteral(" (");
    const CappedDownloader::Result download = downloadOrFail(request, m_policy, stop, reached);
    const int status = download.response->status;
    if (status < 200 || status > 299)
        throw WebResearchError::httpStatus(status, url);

    const QString contentType = QString::fromLatin1(download.response->header("content-type")).toLower();
    if (contentType.isEmpty())
        throw WebResearchError::unsupportedContentType(QString());
    if (!contentType.contains(QLatin1String("text/")) && !contentType.contains(QLatin1String("html"))
        && !contentType.contains(QLatin1String("json")) && !contentType.contains(QLatin1String("xml")))
        throw WebResearchError::unsupportedContentType(contentType);

    const QString decoded = decodedBody(WebResearch::normalizedLineEndings(download.data), download.over);
    WebPage page;
    page.url = url;
    if (looksLikeHtml(contentType, decoded)) {
        WebResearch::ExtractedText extracted = WebResearch::extractText(decoded);
        page.title = std::move(extracted.title);
        page.text = std::move(extracted.text);
    } else {
        page.text = text::trimmed(decoded);
    }
    if (text::graphemeCount(page.text) > WebResearch::fetchCharBudget) {
        page.text = text::graphemePrefix(page.text, WebResearch::fetchCharBudget)
            + QStringLiteral("\n\u2026(page truncated to %1 chars)").arg(WebResearch::fetchCharBudget);
        page.truncated = true;
    } else {
        page.truncated = download.over;
    }
    return page;
}

QList<WebSearchHit> WebFetcher::searchInner(const QString &query, const QString &apiKey, int count,
                                            std::stop_token stop) const
{
    const QString trimmed = text::trimmed(query);
    if (trimmed.isEmpty())
        throw WebResearchError::emptyQuery();

    // Every reserved character of the query is encoded, "+" and "&" included,
    // so the service reads the query exactly as typed.
    const int limited = std::clamp(count, 1, 10);
    DownloadRequest request;
    request.url = searchEndpoint + QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(trimmed))
        + QStringLiteral("&count=") + QString::number(limited);
    // A key kept among the secrets is stored as it was pasted, line end
    // and blanks included; no key holds them, and a line end would end the
    // header early.
    request.headers = { { "X-Subscription-Token", text::trimmed(apiKey).toUtf8() }, { "Accept", "application/json" } };
    request.originBoundHeaders = { "X-Subscription-Token" };
    request.timeoutSeconds = WebResearch::fetchTimeoutSeconds;

    const CappedDownloader::Result download =
        downloadOrFail(request, m_policy, stop, QStringLiteral("search unreachable ("));
    const int status = download.response->status;
    if (status < 200 || status > 299)
        throw WebResearchError::httpStatus(status, QStringLiteral("brave search"));
    if (download.over)
        throw WebResearchError::fetchFailed(
            QStringLiteral("search response exceeded %1-byte budget").arg(WebResearch::fetchByteBudget));

    const auto unreadable = [] { return WebResearchError::fetchFailed(QStringLiteral("unreadable search response")); };
    QList<WebSearchHit> hits;
    try {
        const nlohmann::json body = nlohmann::json::parse(download.data.constData(),
                                                          download.data.constData() + download.data.size());
        if (!body.is_object())
            throw unreadable();
        const auto web = body.find("web");
        if (web == body.end() || !web->is_object())
            throw unreadable();
        const auto results = web->find("results");
        if (results == web->end() || !results->is_array())
            throw unreadable();
        for (const nlohmann::json &result : *results) {
            if (!result.is_object())
                throw unreadable();
            const auto title = optionalText(result, "title");
            const auto url = optionalText(result, "url");
            const auto description = optionalText(result, "description");
            if (!url || url->isEmpty())
                continue;
            hits.append({ title.value_or(QStringLiteral("(untitled)")), *url, description.value_or(QString()) });
        }
    } catch (const WebResearchError &) {
        throw;
    } catch (const std::exception &) {
        throw unreadable();
    }
    return hits;
}

} // namespace corvel
