#include "core/mcp/MCPConnector.h"

#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace corvel {

namespace {

QString connectorErrorText(MCPConnectorError::Kind kind)
{
    switch (kind) {
    case MCPConnectorError::Kind::missingURL:
        return QStringLiteral("missing http(s) URL");
    case MCPConnectorError::Kind::missingCommand:
        return QStringLiteral("missing command");
    }
    return QString();
}

bool endsWithOwnExecutable(const std::optional<QString> &command)
{
    return command && command->endsWith(QStringLiteral("/Corvel"));
}

bool noEntries(const std::optional<QMap<QString, QString>> &map)
{
    return !map || map->isEmpty();
}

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
    nlohmann::json out = nlohmann::json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        out[it.key().toStdString()] = it.value().toStdString();
    return out;
}

} // namespace

MCPConnectorError::MCPConnectorError(Kind kind) : Error(connectorErrorText(kind)), m_kind(kind) { }

std::optional<QString> MCPConnector::service() const
{
    for (const QString &s : knownServices)
        if (id == s || id.startsWith(s + u'-'))
            return s;
    return std::nullopt;
}

bool MCPConnector::isCorvelKeychainBridge() const
{
    const std::optional<QString> s = service();
    return transport == u"stdio" && s && (*s == u"github" || *s == u"linear") && endsWithOwnExecutable(command)
            && args == QStringList{ bridgeArgument, id } && noEntries(headers);
}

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

bool MCPConnector::sendsCleartextOffMachine(const std::optional<QString> &url)
{
    if (!url || !url->toLower().startsWith(QStringLiteral("http://")))
        return false;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return true;
    QString host = parsed.host().toLower();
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

MCPConnector MCPConnector::fromOwnJSON(const QByteArray &json)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json.constBegin(), json.constEnd());
    } catch (const nlohmann::json::exception &error) {
        throw DecodingError(QString::fromUtf8(error.what()));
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
    nlohmann::json out = nlohmann::json::object();
    out["id"] = id.toStdString();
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
    return QByteArray::fromStdString(out.dump());
}

} // namespace corvel
