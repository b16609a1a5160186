/*
 * Turns MCP server records into ids, display texts and JSON and back, and tells from the fields
 * alone whether a record is a known hosted service or one of Corvel's own bridge commands. An id
 * carries service and account: connectorID joins them, service() and account() take them apart
 * again, and presetService() also asks that the transport and target match. The display name and
 * the sign-in question build on those answers. JSON is read in two ways: fromOwnJSON throws on a
 * wrongly typed field, while fromSettingsEntry takes such an optional field as absent and throws
 * over the transport alone. Both written forms come from settingsEntry.
 */
#include "core/mcp/MCPConnector.h"

#include "core/json/Json.h"
#include "core/util/Text.h"

#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace corvel {

namespace {

QString connectorErrorText(MCPConnectorError::Kind kind, const QString &payload)
{
    using Kind = MCPConnectorError::Kind;
    switch (kind) {
    case Kind::corruptFile:
        return QStringLiteral("corrupt settings file ") + payload;
    case Kind::unknownTransport:
        return QStringLiteral("unknown transport ") + payload;
    case Kind::unknownConnector:
        return QStringLiteral("unknown connector ") + payload;
    case Kind::cleartextCredentials:
        return QStringLiteral("Headers and tokens would travel unencrypted over http:// to ") + payload
                + QStringLiteral(" \u2014 use https://, or a loopback address (localhost, 127.0.0.1, ::1) for a local server");
    case Kind::duplicateAccount:
        return QStringLiteral("an account named ") + payload + QStringLiteral(" already exists \u2014 pick another name");
    case Kind::duplicateConnector:
        return QStringLiteral("a connector named ") + payload + QStringLiteral(" already exists \u2014 pick another name");
    case Kind::emptyID:
        return QStringLiteral("empty connector name");
    case Kind::missingURL:
        return QStringLiteral("missing http(s) URL");
    case Kind::missingCommand:
        return QStringLiteral("missing command");
    case Kind::invalidToken:
        return QStringLiteral("key contains a control character; paste the key without line breaks");
    case Kind::paddedToken:
        return QStringLiteral("connector key has surrounding whitespace; replace it in Settings so Corvel can redact it "
                              "safely");
    case Kind::shortToken:
        return QStringLiteral("connector keys must be at least 8 characters so Corvel can redact them from output");
    case Kind::keyMigrationRequired:
        return QStringLiteral("connector key migration needs keyring access; unlock the keyring and refresh MCP");
    }
    // Reached with a value outside the enumerators. The switch has no default, so a compiler can
    // warn when a new Kind gets no sentence.
    return QString();
}

// The slash is part of the match, so the last path component must be exactly Corvel: a path ending
// in /NotCorvel fails, and so does a bare Corvel without a directory.
bool endsWithOwnExecutable(const std::optional<QString> &command)
{
    return command && command->endsWith(QStringLiteral("/Corvel"));
}

// An absent map and an empty one count as the same here, though the JSON forms keep them apart.
bool noEntries(const std::optional<QMap<QString, QString>> &map)
{
    return !map || map->isEmpty();
}

// A missing key and an explicit null are treated alike: an error when required, otherwise a null
// string. A value of another type throws in either case. Messages name the key and not the value,
// since the record can hold credentials.
QString jsonString(const nlohmann::json &object, const char *key, bool required)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            throw DecodingError(QStringLiteral("%1: missing").arg(QLatin1String(key)));
        return QString();
    }
    if (!it->is_string())
        throw DecodingError(QStringLiteral("%1: not a string").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Absent or null gives no map, while an empty object gives a map with no entries; settingsEntry
// writes the two differently, so the distinction survives a round trip. One value that is not a
// string refuses the whole map.
std::optional<QMap<QString, QString>> jsonMap(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        throw DecodingError(QStringLiteral("%1: not an object").arg(QLatin1String(key)));
    QMap<QString, QString> out;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (!entry->is_string())
            throw DecodingError(QStringLiteral("%1: not a string").arg(QLatin1String(key)));
        out.insert(QString::fromStdString(entry.key()), QString::fromStdString(entry->get<std::string>()));
    }
    return out;
}

nlohmann::json mapJSON(const QMap<QString, QString> &map)
{
    // Started as an object because a default nlohmann value is null, and an empty map would then
    // be written as null instead of {}.
    nlohmann::json out = nlohmann::json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        out[it.key().toStdString()] = it.value().toStdString();
    return out;
}

} // namespace

// The base class is initialized before the members, so the sentence is built from payload before
// payload is moved into m_payload.
MCPConnectorError::MCPConnectorError(Kind kind, QString payload)
    : Error(connectorErrorText(kind, payload)), m_kind(kind), m_payload(std::move(payload))
{
}

// Collects runs of letters and digits and joins them with hyphens, so separators at either end or
// in a row leave no empty piece: "  Work -- Team 2 " becomes work-team-2. An account made of
// punctuation alone gives no slug, and connectorID then falls back to the bare service name.
std::optional<QString> MCPConnector::accountSlug(const std::optional<QString> &account)
{
    if (!account)
        return std::nullopt;
    QStringList pieces;
    QString current;
    // Composed first, so an accent typed apart from its letter gives the
    // letter it makes; a mark with no composed form stays with its letter.
    for (char32_t c : text::nfc(account->toLower()).toUcs4()) {
        // Works on whole code points, so a letter outside the basic plane is not split into
        // surrogates. A combining mark is kept when it follows a letter or digit of the current
        // piece; at the start of a piece it has nothing to attach to and acts as a separator.
        if (QChar::isLetterOrNumber(c) || (QChar::isMark(c) && !current.isEmpty())) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            pieces << current;
            current.clear();
        }
    }
    // The loop stores a piece when a separator follows it, so one that runs to the end of the name
    // is still pending here.
    if (!current.isEmpty())
        pieces << current;
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(u'-');
}

// "github" with the account "Work Team" gives github-work-team. Different spellings can share an
// id: "work team" gives the same one.
QString MCPConnector::connectorID(const QString &service, const std::optional<QString> &account)
{
    const std::optional<QString> slug = accountSlug(account);
    return slug ? service + u'-' + *slug : service;
}

QString MCPConnector::endpointOf(const QString &service)
{
    if (service == u"linear")
        return linearEndpoint;
    if (service == u"github")
        return githubEndpoint;
    if (service == u"cloudflare")
        return cloudflareEndpoint;
    if (service == u"sentry")
        return sentryEndpoint;
    if (service == u"gitlab")
        return gitlabEndpoint;
    return QString();
}

// A service outside the known five gets an empty URL rather than none, which
// MCPConnectorStore::validate refuses as missingURL.
MCPConnector MCPConnector::preset(const QString &service, const std::optional<QString> &account)
{
    MCPConnector c;
    c.id = connectorID(service, account);
    c.transport = QStringLiteral("streamable_http");
    c.url = endpointOf(service);
    c.enabled = true;
    return c;
}

MCPConnector MCPConnector::linear(const std::optional<QString> &account) { return preset(QStringLiteral("linear"), account); }
MCPConnector MCPConnector::github(const std::optional<QString> &account) { return preset(QStringLiteral("github"), account); }
MCPConnector MCPConnector::cloudflare(const std::optional<QString> &account)
{
    return preset(QStringLiteral("cloudflare"), account);
}
MCPConnector MCPConnector::sentry(const std::optional<QString> &account) { return preset(QStringLiteral("sentry"), account); }
MCPConnector MCPConnector::gitlab(const std::optional<QString> &account) { return preset(QStringLiteral("gitlab"), account); }

// The id appears twice on purpose: as the record's key and as the argument that tells the bridge
// which connector to serve. isCorvelKeychainBridge compares this exact list, so a change to the
// arguments or their order has to be made in both places.
MCPConnector MCPConnector::keychainBridge(const QString &id, const QString &executable, bool enabled)
{
    MCPConnector c;
    c.id = id;
    c.transport = QStringLiteral("stdio");
    c.command = executable;
    c.args = QStringList{ bridgeArgument, id };
    c.enabled = enabled;
    return c;
}

MCPConnector MCPConnector::customBridge(const QString &id, const QString &executable, bool enabled)
{
    // Shares the command and transport of the keychain form; the replaced first argument is what
    // sets the two kinds apart.
    MCPConnector c = keychainBridge(id, executable, enabled);
    c.args = QStringList{ customBridgeArgument, id };
    return c;
}

QString MCPConnector::serviceTitle(const QString &service)
{
    static const QMap<QString, QString> titles = { { QStringLiteral("linear"), QStringLiteral("Linear") },
                                                   { QStringLiteral("github"), QStringLiteral("GitHub") },
                                                   { QStringLiteral("cloudflare"), QStringLiteral("Cloudflare") },
                                                   { QStringLiteral("sentry"), QStringLiteral("Sentry") },
                                                   { QStringLiteral("gitlab"), QStringLiteral("GitLab") } };
    return titles.value(service, service);
}

// Reads the service from the id alone: github and github-work both give github, while githubby
// gives nothing because the hyphen is required. A user's own connector may be named sentry-local
// and match as well, so a caller that needs the real hosted service asks presetService.
std::optional<QString> MCPConnector::service() const
{
    for (const QString &s : knownServices)
        if (id == s || id.startsWith(s + u'-'))
            return s;
    return std::nullopt;
}

std::optional<QString> MCPConnector::account() const
{
    const std::optional<QString> s = service();
    if (!s || id == *s)
        return std::nullopt;
    // Skips the service name and its hyphen: for github-work-team that is 6 + 1 characters,
    // leaving work-team. An id that ends at the hyphen has no account.
    const QString rest = id.mid(s->size() + 1);
    return rest.isEmpty() ? std::nullopt : std::optional<QString>(rest);
}

// A known name in the id is not enough; the record must also be Corvel's keychain bridge or point
// at that service's hosted endpoint. The URL is compared as exact text, so an added query or a
// missing final slash makes it an ordinary connector.
std::optional<QString> MCPConnector::presetService() const
{
    const std::optional<QString> s = service();
    if (!s)
        return std::nullopt;
    if (isCorvelKeychainBridge())
        return s;
    if (transport == u"streamable_http" && url && *url == endpointOf(*s))
        return s;
    return std::nullopt;
}

bool MCPConnector::mayHaveMuseOAuth() const
{
    // An optional without a value differs from any string, so a hosted connector that is no preset
    // answers true here; the GitHub preset is the exception.
    if (transport == u"streamable_http")
        return presetService() != QStringLiteral("github");
    return isCorvelKeychainBridge() && service() == QStringLiteral("linear");
}

QString MCPConnector::displayName() const
{
    const std::optional<QString> preset = presetService();
    if (!preset)
        return id;
    const std::optional<QString> a = account();
    return a ? serviceTitle(*preset) + QStringLiteral(" \u2014 ") + *a : serviceTitle(*preset);
}

QString MCPConnector::summary() const
{
    // The bridge forms are tested before plain stdio because they are stdio records too and would
    // otherwise be listed by their command.
    if (isCorvelKeychainBridge())
        return QStringLiteral("Keyring bridge to ") + serviceTitle(service().value_or(id));
    if (isCorvelCustomBridge())
        return QStringLiteral("Custom connector configuration in the keyring");
    if (transport == u"stdio")
        return QStringLiteral("stdio: ") + command.value_or(QStringLiteral("(no command)"));
    if (!url)
        return QStringLiteral("(no url)");
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid())
        return QStringLiteral("(no url)");
    // Credentials can sit in the user part, the query or the fragment, so these are cut before the
    // URL is shown; scheme, host, port and path remain.
    const QUrl bare = parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (!bare.isValid() || bare.scheme().isEmpty())
        return QStringLiteral("(invalid URL)");
    return bare.toString(QUrl::FullyEncoded);
}

// Recognizes what keychainBridge builds. The arguments must repeat the record's own id, so an
// entry copied under another name does not pass, and any header rules it out, since the keyring is
// where the key belongs.
bool MCPConnector::isCorvelKeychainBridge() const
{
    const std::optional<QString> s = service();
    return transport == u"stdio" && s && (*s == u"github" || *s == u"linear") && endsWithOwnExecutable(command)
            && args == QStringList{ bridgeArgument, id } && noEntries(headers);
}

// Here any service name is allowed, but headers and environment must both be empty: the real
// configuration is kept in the keyring, and an entry that still carries values is not yet in that
// form.
bool MCPConnector::isCorvelCustomBridge() const
{
    return transport == u"stdio" && endsWithOwnExecutable(command) && args == QStringList{ customBridgeArgument, id }
            && noEntries(headers) && noEntries(env);
}

QString MCPConnector::description() const
{
    return QStringLiteral("MCPConnector(id: %1, transport: %2, enabled: %3)")
            .arg(id, transport, enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

// Looks at the http scheme in any letter case; another scheme or no URL gives false. Whatever
// starts as http but cannot be parsed, or has no host, counts as leaving the machine, so doubt
// leads to a refusal in the store.
bool MCPConnector::sendsCleartextOffMachine(const std::optional<QString> &url)
{
    if (!url || !url->toLower().startsWith(QStringLiteral("http://")))
        return false;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return true;
    QString host = parsed.host().toLower();
    // An IPv6 host may come in brackets; without them it can be compared with ::1.
    while (host.startsWith(u'['))
        host.remove(0, 1);
    while (host.endsWith(u']'))
        host.chop(1);
    if (host == u"localhost" || host == u"::1")
        return false;
    if (host.startsWith(QStringLiteral("127."))) {
        const QStringList pieces = host.split(u'.', Qt::SkipEmptyParts);
        bool loopback = pieces.size() == 4;
        for (const QString &piece : pieces) {
            bool ok = false;
            const uint n = (piece.startsWith(u'+') ? piece.mid(1) : piece).toUInt(&ok, 10);
            loopback = loopback && ok && n <= 255 && !piece.mid(piece.startsWith(u'+') ? 1 : 0).isEmpty();
        }
        if (loopback)
            return false;
    }
    return true;
}

// Strict counterpart of ownJSON: id, transport and enabled must be present, and one wrongly typed
// field refuses the record instead of losing part of it. The transport's text is not compared with
// the two known ones here.
MCPConnector MCPConnector::fromOwnJSON(const QByteArray &json)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json.constBegin(), json.constEnd());
    } catch (const nlohmann::json::exception &error) {
        // The stored item holds header and environment values: say where it
        // breaks, never what was read there.
        throw DecodingError(corvel::json::refusal(error, std::string_view(json.constData(), size_t(json.size()))));
    }
    if (!root.is_object())
        throw DecodingError(QStringLiteral("not an object"));
    MCPConnector c;
    c.id = jsonString(root, "id", true);
    c.transport = jsonString(root, "transport", true);
    const auto enabled = root.find("enabled");
    if (enabled == root.end() || !enabled->is_boolean())
        throw DecodingError(QStringLiteral("enabled: not a boolean"));
    c.enabled = enabled->get<bool>();
    // An optional field that is null stays absent. contains comes first because operator[] on a
    // non-const object would insert the missing key.
    if (root.contains("url") && !root["url"].is_null())
        c.url = jsonString(root, "url", true);
    if (root.contains("command") && !root["command"].is_null())
        c.command = jsonString(root, "command", true);
    c.headers = jsonMap(root, "headers");
    c.env = jsonMap(root, "env");
    if (const auto args = root.find("args"); args != root.end() && !args->is_null()) {
        if (!args->is_array())
            throw DecodingError(QStringLiteral("args: not an array"));
        QStringList list;
        for (const auto &a : *args) {
            if (!a.is_string())
                throw DecodingError(QStringLiteral("args: not a string"));
            list.append(QString::fromStdString(a.get<std::string>()));
        }
        c.args = list;
    }
    return c;
}

QByteArray MCPConnector::ownJSON() const
{
    // Adds the id to the settings form, so a field added to settingsEntry is written here too;
    // fromOwnJSON must then learn to read it. Headers and environment are included with their
    // values.
    nlohmann::json out = settingsEntry();
    out["id"] = id.toStdString();
    return QByteArray::fromStdString(out.dump());
}

// Absent fields are left out, while empty ones are written as {} or []. MCPConnectorStore::upsert
// relies on this: a key missing here is one it erases from the stored entry.
nlohmann::json MCPConnector::settingsEntry() const
{
    nlohmann::json out = nlohmann::json::object();
    out["transport"] = transport.toStdString();
    out["enabled"] = enabled;
    if (url)
        out["url"] = url->toStdString();
    if (headers)
        out["headers"] = mapJSON(*headers);
    if (command)
        out["command"] = command->toStdString();
    if (args) {
        nlohmann::json list = nlohmann::json::array();
        for (const QString &a : *args)
            list.push_back(a.toStdString());
        out["args"] = list;
    }
    if (env)
        out["env"] = mapJSON(*env);
    return out;
}

namespace {

// A value of the wrong type reads as absent; the store compares the result with the entry
// afterwards to notice what was lost.
std::optional<QString> lenientString(const nlohmann::json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QMap<QString, QString>> lenientMap(const nlohmann::json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_object())
        return std::nullopt;
    QMap<QString, QString> out;
    for (auto member = it->begin(); member != it->end(); ++member) {
        // One value that is not a string drops the whole map, so no caller mistakes a shortened
        // set of headers or variables for the full one.
        if (!member->is_string())
            return std::nullopt;
        out.insert(QString::fromStdString(member.key()), QString::fromStdString(member->get<std::string>()));
    }
    return out;
}

} // namespace

// The transport must be one of the two known names, since nothing else tells how to reach the
// server. An entry that is no object has no transport to find and is refused the same way.
MCPConnector MCPConnector::fromSettingsEntry(const QString &id, const nlohmann::json &entry)
{
    const std::optional<QString> transport = lenientString(entry, "transport");
    if (!transport)
        throw MCPConnectorError(MCPConnectorError::Kind::unknownTransport, QStringLiteral("(missing)"));
    if (*transport != u"streamable_http" && *transport != u"stdio")
        throw MCPConnectorError(MCPConnectorError::Kind::unknownTransport, *transport);
    MCPConnector c;
    c.id = id;
    c.transport = *transport;
    c.url = lenientString(entry, "url");
    c.headers = lenientMap(entry, "headers");
    c.command = lenientString(entry, "command");
    if (const auto args = entry.find("args"); args != entry.end() && args->is_array()) {
        QStringList list;
        bool allStrings = true;
        for (const auto &a : *args) {
            allStrings = allStrings && a.is_string();
            if (a.is_string())
                list.append(QString::fromStdString(a.get<std::string>()));
        }
        // Taken whole or not at all: dropping one argument would shift the meaning of those after
        // it. ["--port", 80] leaves args absent rather than holding a lone --port.
        if (allStrings)
            c.args = list;
    }
    c.env = lenientMap(entry, "env");
    const auto enabled = entry.find("enabled");
    // Enabled unless the entry holds a literal false; an absent key or another type, such as the
    // string "false", leaves the connector on.
    c.enabled = enabled == entry.end() || !enabled->is_boolean() || enabled->get<bool>();
    return c;
}

} // namespace corvel
