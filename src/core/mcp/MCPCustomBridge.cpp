/*
 * Checks custom connectors against the rules for ids, transports and credentials, turns them into
 * JSON text and back, and lists the strings redaction has to hide. Encoding validates before it
 * serialises, and decoding parses, compares the id and then validates, so both directions apply
 * the same rules. The first broken rule ends validation with an exception, which makes the order
 * of the checks decide which error is reported. Collecting secret values skips validation, so text
 * that parses but breaks a rule still yields its values. No state is kept between calls; only
 * constant tables are shared.
 */
#include "core/mcp/MCPCustomBridge.h"

#include "core/util/Sha256.h"
#include "core/util/Text.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace corvel {

namespace {

QString bridgeErrorText(MCPCustomBridgeError::Kind kind)
{
    switch (kind) {
    case MCPCustomBridgeError::Kind::invalidConfiguration:
        return QStringLiteral("Invalid custom connector configuration");
    case MCPCustomBridgeError::Kind::insecureEndpoint:
        return QStringLiteral("Custom connector headers require HTTPS or a loopback address");
    case MCPCustomBridgeError::Kind::secretInArguments:
        return QStringLiteral("Command and arguments must not contain secret:// references; process arguments are "
                              "visible locally");
    case MCPCustomBridgeError::Kind::secretInEnvironment:
        return QStringLiteral("Env values must not contain secret:// references; nothing would replace them before "
                              "the command starts, so paste the value itself");
    case MCPCustomBridgeError::Kind::shortCredential:
        return QStringLiteral("Custom header, Env, and URL query values must be at least 8 characters so Corvel can "
                              "redact them from output");
    }
    // Reached only for a value outside the enumeration, as every named kind returns inside the
    // switch.
    return QString();
}

[[noreturn]] void fail(MCPCustomBridgeError::Kind kind)
{
    throw MCPCustomBridgeError(kind);
}

// An empty string passes, so callers that need a non-empty name or id must test for that
// themselves.
bool onlyFrom(const QString &s, QStringView allowed)
{
    for (QChar c : s)
        if (!allowed.contains(c))
            return false;
    return true;
}

// Works on whole code points, so a format character outside the basic plane, stored as two
// surrogates, is still recognised.
bool hasControl(const QString &s)
{
    for (char32_t c : s.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

// Counts user-perceived characters after trimming, so neither padding nor combining marks help a
// short value reach the minimum of 8.
qsizetype trimmedLength(const QString &s)
{
    return text::graphemeCount(text::trimmed(s));
}

const QString alnum = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
// Kept in lower case because names are lowered before the lookup: "Content-Type" is refused just
// like "content-type".
const QStringList reservedHeaders = { QStringLiteral("host"), QStringLiteral("connection"),
                                      QStringLiteral("content-length"), QStringLiteral("content-type"),
                                      QStringLiteral("accept"), QStringLiteral("mcp-session-id"),
                                      QStringLiteral("mcp-protocol-version"), QStringLiteral("transfer-encoding") };

// Strict where Qt is lenient: each percent sign must be followed by two hex digits. "%41" gives
// "A", while "%4" and "%zz" give nothing.
std::optional<QString> percentDecoded(const QString &raw)
{
    const QByteArray bytes = raw.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        if (i + 2 >= bytes.size() || !isxdigit(uchar(bytes[i + 1])) || !isxdigit(uchar(bytes[i + 2])))
            return std::nullopt;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
    const QString text = QString::fromUtf8(decoded);
    // fromUtf8 puts replacement characters in place of invalid bytes, so text that does not encode
    // back to the same bytes was not valid UTF-8. "%FF" is refused this way.
    if (text.toUtf8() != decoded)
        return std::nullopt;
    return text;
}

void validateHTTP(const MCPConnector &c)
{
    using Kind = MCPCustomBridgeError::Kind;
    if (!c.url)
        throw MCPConnectorError(MCPConnectorError::Kind::missingURL);
    // A malformed escape in the query is a bad credential value, not a bad
    // address: the address is judged without its query, which is split from
    // the text as written.
    const qsizetype question = c.url->indexOf(u'?');
    const QUrl url(question < 0 ? *c.url : c.url->left(question), QUrl::StrictMode);
    // The parsed address ends before the question mark, so hasFragment cannot see a "#" inside the
    // query; the search of the full text covers that case. User names and passwords in the address
    // are refused too.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !url.userName().isEmpty()
        || !url.password().isEmpty() || url.hasFragment() || c.url->contains(u'#'))
        throw MCPConnectorError(MCPConnectorError::Kind::missingURL);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http") {
        // Plain http is judged on the address that endpoint() yields, the one requests are posted
        // to, not on the text as typed.
        if (MCPConnector::sendsCleartextOffMachine(MCPCustomBridge::endpoint(*c.url)))
            fail(Kind::insecureEndpoint);
    } else if (scheme != u"https") {
        fail(Kind::insecureEndpoint);
    }
    if (question >= 0) {
        // Empty parts are kept on purpose of the rule: a bare "?" or a trailing "&" yields an
        // empty value, which fails the length check below.
        for (const QString &part : c.url->mid(question + 1).split(u'&')) {
            const qsizetype eq = part.indexOf(u'=');
            // Only the first "=" separates name from value, so "k=abc=defg" has the value
            // "abc=defg". A part without "=" counts as a value in full.
            const QString raw = eq < 0 ? part : part.mid(eq + 1);
            const std::optional<QString> value = percentDecoded(raw);
            if (!value)
                fail(Kind::shortCredential);
            // A plus may stand for a space in a query, so it counts as one here: "abc+++++" has 8
            // characters but only 3 after trimming, and is refused.
            if (trimmedLength(QString(*value).replace(u'+', u' ')) < 8)
                fail(Kind::shortCredential);
        }
    }
    if (!c.headers)
        return;
    for (auto it = c.headers->begin(); it != c.headers->end(); ++it) {
        const QString &name = it.key();
        if (name.isEmpty() || reservedHeaders.contains(name.toLower()) || !onlyFrom(name, QString(alnum + QStringLiteral("-_"))))
            fail(Kind::invalidConfiguration);
        // A line break in a value would end the header early and let the rest be read as another
        // header.
        if (hasControl(it.value()))
            fail(Kind::invalidConfiguration);
        if (trimmedLength(it.value()) < 8)
            fail(Kind::shortCredential);
        // The credential after the scheme word must be long enough by itself: "Bearer abc1" has 11
        // characters and passes the check above, but "abc1" has only 4. Without a space, the check
        // of the whole value is enough.
        const qsizetype space = it.value().indexOf(u' ');
        if (name.compare(QStringLiteral("Authorization"), Qt::CaseInsensitive) == 0 && space >= 0
            && trimmedLength(it.value().mid(space + 1)) < 8)
            fail(Kind::shortCredential);
    }
}

void validateStdio(const MCPConnector &c)
{
    using Kind = MCPCustomBridgeError::Kind;
    if (!c.command || c.command->isEmpty())
        throw MCPConnectorError(MCPConnectorError::Kind::missingCommand);
    const QStringList args = c.args.value_or(QStringList());
    const QMap<QString, QString> env = c.env.value_or(QMap<QString, QString>());
    // Process arguments and environment entries are NUL-terminated, so an embedded NUL would cut
    // them short. Iterating the environment map visits its values; its keys are held to a fixed
    // character set below.
    const auto hasNul = [](const QString &s) { return s.contains(QChar(0)); };
    if (hasNul(*c.command) || std::any_of(args.begin(), args.end(), hasNul)
        || std::any_of(env.begin(), env.end(), hasNul))
        fail(Kind::invalidConfiguration);
    const auto hasReference = [](const QString &s) { return s.contains(QStringLiteral("secret://")); };
    if (hasReference(*c.command) || std::any_of(args.begin(), args.end(), hasReference))
        fail(Kind::secretInArguments);
    for (auto it = env.begin(); it != env.end(); ++it) {
        const QString &key = it.key();
        // isLetter also accepts letters outside ASCII, which onlyFrom then refuses. Together they
        // allow "_KEY" and "KEY1" but not "1KEY".
        if (key.isEmpty() || !(key[0].isLetter() || key[0] == u'_') || !onlyFrom(key, QString(alnum + u'_')))
            fail(Kind::invalidConfiguration);
        if (hasReference(it.value()))
            fail(Kind::secretInEnvironment);
        if (trimmedLength(it.value()) < 8)
            fail(Kind::shortCredential);
    }
}

} // namespace

MCPCustomBridgeError::MCPCustomBridgeError(Kind kind) : Error(bridgeErrorText(kind)), m_kind(kind) { }

QString MCPCustomBridge::storageName(const QString &id)
{
    // Hashing gives any id, whatever its length or characters, a name of fixed size: 7 characters
    // of prefix and 56 hex digits, 63 in total.
    return QStringLiteral("custom-") + QString::fromLatin1(Sha256::hash(id.toUtf8()).toHex().left(56));
}

void MCPCustomBridge::validate(const MCPConnector &c)
{
    const qsizetype idBytes = c.id.toUtf8().size();
    // The lower bound is what refuses an empty id, since onlyFrom accepts one.
    if (idBytes < 1 || idBytes > 128 || !onlyFrom(c.id, QString(alnum + QStringLiteral("._-"))))
        fail(MCPCustomBridgeError::Kind::invalidConfiguration);
    if (c.transport == u"streamable_http")
        validateHTTP(c);
    else if (c.transport == u"stdio")
        validateStdio(c);
    else
        fail(MCPCustomBridgeError::Kind::invalidConfiguration);
}

QString MCPCustomBridge::encode(const MCPConnector &connector)
{
    validate(connector);
    return QString::fromUtf8(connector.ownJSON());
}

QUrl MCPCustomBridge::typedURL(const QString &url)
{
    return QUrl(url, QUrl::TolerantMode);
}

QString MCPCustomBridge::endpoint(const QString &url)
{
    // Text that already parses strictly is returned untouched, so existing escapes are not
    // rewritten. Otherwise the tolerant parse escapes what is not allowed: "a|b" in a query
    // becomes "a%7Cb".
    return QUrl(url, QUrl::StrictMode).isValid() ? url : typedURL(url).toString(QUrl::FullyEncoded);
}

MCPConnector MCPCustomBridge::decode(const QString &json, const QString &id)
{
    MCPConnector c = MCPConnector::fromOwnJSON(json.toUtf8());
    // The id inside the JSON must match the one asked for, so a configuration belonging to another
    // connector is not accepted under this id.
    if (c.id != id)
        fail(MCPCustomBridgeError::Kind::invalidConfiguration);
    validate(c);
    return c;
}

QStringList MCPCustomBridge::secretValues(const QString &json)
{
    MCPConnector c;
    try {
        c = MCPConnector::fromOwnJSON(json.toUtf8());
    } catch (const DecodingError &) {
        return {};
    }
    QStringList candidates;
    if (c.headers) {
        for (const QString &value : *c.headers) {
            candidates << value << text::trimmed(value);
            // Leading spaces are dropped so that the first space found is the one after the
            // scheme: "  Bearer abc12345" also yields "abc12345". Other schemes contribute only
            // the whole value.
            QString lead = value;
            while (lead.startsWith(u' '))
                lead.remove(0, 1);
            const qsizetype space = lead.indexOf(u' ');
            if (space > 0) {
                const QString first = lead.left(space);
                const QString second = lead.mid(space + 1);
                if (first.toLower() == u"bearer" && !second.isEmpty())
                    candidates << text::trimmed(second);
            }
        }
    }
    if (c.env)
        for (const QString &value : *c.env)
            candidates << value << text::trimmed(value);
    QStringList raw;
    if (c.url) {
        const QUrl url(*c.url);
        if (url.isValid() && url.hasQuery()) {
            // Values are also taken in their escaped form, because output may quote the URL as it
            // was sent rather than the decoded text.
            for (const QString &part : url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
                const qsizetype eq = part.indexOf(u'=');
                raw << (eq < 0 ? part : part.mid(eq + 1));
            }
            QStringList decodedValues;
            // An empty value is reported both for "k" and for "k="; looking for "k=" tells them
            // apart. A bare "k" is still covered by the raw parts.
            for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
                if (!value.isEmpty() || url.query().contains(key + u'='))
                    decodedValues << value;
            candidates << decodedValues;
            for (const QString &v : decodedValues)
                candidates << text::trimmed(v);
            // QUrlQuery leaves a plus as it is, so the reading with spaces is added here:
            // "ab+cd%21ef" also yields "ab cd!ef". Parts that do not decode are skipped, but their
            // raw form is still listed.
            for (const QString &r : raw)
                if (const std::optional<QString> d = percentDecoded(r))
                    candidates << text::trimmed(QString(*d).replace(u'+', u' '));
            candidates << raw;
        }
    }
    // The forms often coincide, for instance when a value has no padding or escapes; each is kept
    // once, in the order first found.
    QStringList out;
    for (const QString &v : candidates)
        if (!out.contains(v))
            out << v;
    return out;
}

} // namespace corvel
