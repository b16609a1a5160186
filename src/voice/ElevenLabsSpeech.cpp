/*
 * Fetches an account's voices and turns text into MP3 audio over HTTP, and maps failures to
 * sentences a user can read. voices() and audio() check their arguments, build a request and send
 * it through exchangePremium(), which caps the body and separates transport failures from HTTP
 * answers. Both then turn a status outside 200 to 299 into an error before they look at the body.
 * validatedVoicesForKeySave() runs the two in turn to prove a key. A PremiumRequestAbort shared
 * with the caller links the request in flight to whoever may cancel it, and its flag tells a
 * cancellation from a time-out.
 */
#include "voice/ElevenLabsSpeech.h"

#include "core/util/Text.h"

#include <QCoro/QCoroSignal>

#include <QtCore/QCollator>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>

namespace corvel {

ElevenLabsSpeechError::ElevenLabsSpeechError(Kind kind, int status)
    : Error(sentence(kind, status)), m_kind(kind), m_status(status)
{
}

QString ElevenLabsSpeechError::sentence(Kind kind, int status)
{
    switch (kind) {
    case Kind::http:
        switch (status) {
        case 401:
            return QStringLiteral("ElevenLabs rejected the API key. Replace it in Settings → Voice.");
        case 402:
            return QStringLiteral("ElevenLabs needs available credits for speech generation.");
        case 403:
            return QStringLiteral("ElevenLabs denied access. Check this key's Text to Speech and Voices read "
                                  "permissions, plus any IP allowlist.");
        case 429:
            return QStringLiteral("ElevenLabs is rate limiting this key or its usage limit was reached.");
        // Takes in redirects too, since they are not followed: a 302 reads as unavailable, as does
        // a 500.
        default:
            return QStringLiteral("ElevenLabs speech is unavailable right now.");
        }
    case Kind::missingKey:
        return QStringLiteral("Add an ElevenLabs API key in Settings → Voice.");
    case Kind::keyUnavailable:
        return QStringLiteral("Could not read the ElevenLabs key from the keyring. Unlock the keyring and try again.");
    case Kind::noVoice:
        return QStringLiteral("Choose an ElevenLabs voice in Settings → Voice.");
    case Kind::invalidResponse:
        return QStringLiteral("ElevenLabs returned an invalid response.");
    case Kind::oversizedAudio:
        return QStringLiteral("ElevenLabs returned more audio than Corvel can play safely.");
    case Kind::oversizedText:
        return QStringLiteral("This reply needs more than one speech segment.");
    case Kind::playback:
        return QStringLiteral("The ElevenLabs audio could not be played.");
    }
    return {};
}

bool ElevenLabsTransportError::isCancellation() const noexcept
{
    return m_networkError == QNetworkReply::OperationCanceledError;
}

void PremiumRequestAbort::abort()
{
    // Set before the reply is touched: its abort() can finish the request within the call, and
    // exchangePremium() then reads this flag to tell a cancellation from a time-out. With no reply
    // attached yet the flag alone does the work, as exchangePremium() checks it before sending.
    m_aborted = true;
    if (auto *reply = qobject_cast<QNetworkReply *>(m_reply.data()))
        reply->abort();
}

void PremiumRequestAbort::attach(QObject *reply)
{
    m_reply = reply;
}

// A null pointer skips the rethrow and gets the general sentence, as do transport and decoding
// errors, which are not ElevenLabsSpeechError.
QString elevenLabsFailureSentence(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ElevenLabsSpeechError &e) {
        return e.errorDescription();
    } catch (...) {
    }
    return QStringLiteral("Could not connect to ElevenLabs.");
}

namespace {

// Remembers no cookie and offers none.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QNetworkAccessManager *sharedPremiumNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network) {
        network = new QNetworkAccessManager;
        network->setCookieJar(new NoCookieJar(network));
        network->setCache(nullptr);
        network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return network;
}

QUrl premiumEndpoint(const QUrl &base, const QString &path, const QList<std::pair<QString, QString>> &query)
{
    QUrl url = base;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    QUrlQuery q;
    // QUrlQuery expects items already percent-encoded and would leave a plus sign as it is, which
    // many servers read as a space; encoded first, a token "a+b&c" travels as "a%2Bb%26c".
    for (const auto &[key, value] : query)
        q.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(key)), QString::fromUtf8(QUrl::toPercentEncoding(value)));
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

QNetworkRequest premiumRequest(const QUrl &url, const QString &key, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setRawHeader("xi-api-key", key.toUtf8());
    // Set on the request as well as on the shared manager, because a manager handed to the
    // constructor may have other defaults. Not following a redirect also keeps the key header from
    // going to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

// When oversized is set the body has been cleared, so a caller must look at the flag before it
// takes an empty body for an empty answer.
struct PremiumAnswer
{
    int status = 0;
    QByteArray body;
    bool oversized = false;
};

// Sends one request and reads its answer, giving up on the body as soon as it
// passes `cap` bytes so an endless or huge answer never sits in memory.
QCoro::Task<PremiumAnswer> exchangePremium(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb,
                                            QByteArray body, qint64 cap, std::shared_ptr<PremiumRequestAbort> abort = {})
{
    // An abort that came before the call stops the request from being sent. From here to attach()
    // nothing suspends, so on the single main thread no abort can fall in between.
    if (abort && abort->isAborted())
        throw ElevenLabsTransportError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    QNetworkReply *reply = verb == "GET" ? network->get(request) : network->post(request, body);
    if (abort)
        abort->attach(reply);
    // The coroutine may be resumed from inside the reply's own finished signal, so the reply is
    // deleted later by the event loop rather than under its own emission.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // Qt ends a request that outlives its transfer time-out with the same
    // error as an abort; only an abort the owner asked for is a cancellation,
    // so that the owner's fallback still runs after a time-out.
    const auto transportFailure = [reply, abort] {
        if (reply->error() == QNetworkReply::OperationCanceledError && !(abort && abort->isAborted()))
            return ElevenLabsTransportError(QNetworkReply::TimeoutError, QStringLiteral("Operation timed out"));
        return ElevenLabsTransportError(reply->error(), reply->errorString());
    };
    auto answer = std::make_shared<PremiumAnswer>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, answer, cap] {
        if (answer->oversized)
            return;
        answer->body += reply->readAll();
        if (qint64(answer->body.size()) > cap) {
            // Set before abort(), which can finish the reply within the call and so resume the
            // code after the wait, where the flag decides. A body of exactly cap bytes still
            // passes; one more byte trips it.
            answer->oversized = true;
            answer->body.clear();
            reply->abort();
        }
    });
    // A reply that has already finished will not signal again, and waiting for it would never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (!answer->oversized) {
        answer->body += reply->readAll();
        if (qint64(answer->body.size()) > cap) {
            answer->oversized = true;
            answer->body.clear();
        }
    }
    // No status means that no HTTP answer came at all. A status such as 401 or 500 goes back to
    // the caller, though Qt sets an error for those too.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transportFailure();
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::invalidResponse);
    }
    answer->status = status.toInt();
    // A 2xx answer that broke off midway must fail, or a cut body would pass as complete. The
    // oversized case is left out because its error comes from the abort above, and other statuses
    // because Qt reports many of them as errors too.
    if (!answer->oversized && answer->status >= 200 && answer->status <= 299 && reply->error() != QNetworkReply::NoError)
        throw transportFailure();
    co_return *answer;
}

// One malformed entry fails the whole list, and so does an absent list, since an undefined value
// is not an array; an empty array gives an empty list.
QList<ElevenLabsVoice> decodeVoiceList(const QJsonValue &value)
{
    if (!value.isArray())
        throw DecodingError(QStringLiteral("The voice page has no list of voices."));
    QList<ElevenLabsVoice> voices;
    for (const QJsonValue &entry : value.toArray()) {
        const QJsonObject o = entry.toObject();
        const QJsonValue id = o.value(QStringLiteral("voice_id"));
        const QJsonValue name = o.value(QStringLiteral("name"));
        if (!entry.isObject() || !id.isString() || !name.isString())
            throw DecodingError(QStringLiteral("A voice lacks its id or name."));
        voices.append({ id.toString(), name.toString() });
    }
    return voices;
}

} // namespace

ElevenLabsSpeechClient::ElevenLabsSpeechClient(QUrl baseURL, QNetworkAccessManager *network,
                                               std::chrono::milliseconds synthesisTimeout)
    : m_baseURL(std::move(baseURL)), m_network(network), m_synthesisTimeout(synthesisTimeout)
{
}

bool ElevenLabsSpeechClient::isValidVoiceID(const QString &voiceID)
{
    // Anchored with \z because $ would also accept a trailing newline. The id becomes part of the
    // request path in audio(), where a slash or question mark would change the address.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,100}\\z"));
    return pattern.match(voiceID).hasMatch();
}

void ElevenLabsSpeechClient::sortByName(QList<ElevenLabsVoice> &voices)
{
    // The order a file manager gives names. The C locale has no collation of
    // its own (and no numeric mode), so it borrows English's.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal, such as "Anna" and "anna", keep the order they came in. In numeric
    // mode "Voice 2" comes before "Voice 10".
    std::stable_sort(voices.begin(), voices.end(),
                     [&](const ElevenLabsVoice &a, const ElevenLabsVoice &b) { return collator.compare(a.name, b.name) < 0; });
}

QCoro::Task<QList<ElevenLabsVoice>> ElevenLabsSpeechClient::voices(QString key) const
{
    if (key.isEmpty())
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::missingKey);
    QNetworkAccessManager *network = m_network ? m_network : sharedPremiumNetwork();
    QList<ElevenLabsVoice> all;
    std::optional<QString> sentToken;
    for (int page = 0; page < maxVoicePages; ++page) {
        QList<std::pair<QString, QString>> query{ { QStringLiteral("page_size"), QStringLiteral("100") } };
        if (sentToken)
            query.append({ QStringLiteral("next_page_token"), *sentToken });
        const QNetworkRequest request = premiumRequest(premiumEndpoint(m_baseURL, QStringLiteral("v2/voices"), query), key,
                                                     std::chrono::seconds(20));
        auto exchanging = exchangePremium(network, request, "GET", {}, maxVoicePageBytes);
        const PremiumAnswer answer = co_await std::move(exchanging);
        // Checked before the size, so a refused key is reported as 401 even when the error page is
        // too long.
        if (answer.status < 200 || answer.status > 299)
            throw ElevenLabsSpeechError::http(answer.status);
        if (answer.oversized)
            throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::invalidResponse);
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            throw DecodingError(QStringLiteral("The voice page is not a JSON object."));
        const QJsonObject object = doc.object();
        all += decodeVoiceList(object.value(QStringLiteral("voices")));
        const QJsonValue hasMore = object.value(QStringLiteral("has_more"));
        const QJsonValue token = object.value(QStringLiteral("next_page_token"));
        // An absent or null has_more counts as false and an absent or null token as none; a wrong
        // type is an error instead of a quiet end of the list.
        if (!hasMore.isUndefined() && !hasMore.isNull() && !hasMore.isBool())
            throw DecodingError(QStringLiteral("has_more is not a Boolean."));
        if (!token.isUndefined() && !token.isNull() && !token.isString())
            throw DecodingError(QStringLiteral("next_page_token is not text."));
        // Goes on only with a new token. If page one gives "t1" and page two, asked for with "t1",
        // gives "t1" again, the loop ends instead of fetching the same page until the limit.
        if (!hasMore.toBool(false) || !token.isString() || (sentToken && *sentToken == token.toString()))
            break;
        sentToken = token.toString();
    }
    sortByName(all);
    co_return all;
}

QCoro::Task<QByteArray> ElevenLabsSpeechClient::audio(QString text, QString voiceID, QString modelID, QString key,
                                                      std::shared_ptr<PremiumRequestAbort> abort) const
{
    // These checks run before the empty-text return, so an empty text with no key still throws
    // missingKey.
    if (key.isEmpty())
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::missingKey);
    if (!isValidVoiceID(voiceID))
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::noVoice);
    // Counts grapheme clusters, the unit in which ElevenLabsSpeechSegmenter cuts, so a piece of
    // its full 2000 passes.
    if (text::graphemeCount(text) > maxTextCharacters)
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::oversizedText);
    if (text.isEmpty())
        co_return QByteArray();
    QNetworkAccessManager *network = m_network ? m_network : sharedPremiumNetwork();
    QNetworkRequest request = premiumRequest(
            premiumEndpoint(m_baseURL, QStringLiteral("v1/text-to-speech/") + voiceID + QStringLiteral("/stream"),
                            { { QStringLiteral("output_format"), QStringLiteral("mp3_44100_128") } }),
            key, m_synthesisTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "audio/mpeg");
    const QByteArray body = QJsonDocument(QJsonObject{ { QStringLiteral("text"), text }, { QStringLiteral("model_id"), modelID } })
                                    .toJson(QJsonDocument::Compact);
    auto exchanging = exchangePremium(network, request, "POST", body, maxAudioBytes, std::move(abort));
    const PremiumAnswer answer = co_await std::move(exchanging);
    if (answer.status < 200 || answer.status > 299)
        throw ElevenLabsSpeechError::http(answer.status);
    if (answer.oversized)
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::oversizedAudio);
    // A success without a byte of audio is an error, so an empty result from audio() can only mean
    // an empty text.
    if (answer.body.isEmpty())
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::invalidResponse);
    co_return answer.body;
}

QCoro::Task<QList<ElevenLabsVoice>> ElevenLabsSpeechClient::validatedVoicesForKeySave(QString key, QString preferredVoiceID,
                                                                                      QString modelID) const
{
    auto listing = voices(key);
    const QList<ElevenLabsVoice> list = co_await std::move(listing);
    if (list.isEmpty())
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::noVoice);
    ElevenLabsVoice picked = list.first();
    for (const auto &voice : list)
        if (voice.id == preferredVoiceID) {
            picked = voice;
            break;
        }
    // The audio is thrown away; what counts is that no exception comes, since a key may be allowed
    // to list voices but not to synthesize.
    auto sampling = audio(QStringLiteral("Ready."), picked.id, modelID, key);
    co_await std::move(sampling);
    co_return list;
}

} // namespace corvel
