/*
 * Turns the agent CLI's skill listing into HostSkill values and builds the argument vectors for
 * its list, enable, disable and install commands. Nothing here runs a process: callers get a
 * QStringList to pass on and hand back the output bytes for decoding. Listed paths stay as written
 * until skillFolder expands them and checks the disk. The functions share no state, and bad input
 * surfaces as DecodingError for the listing or HostSkillsError for a refused argument.
 */
#include "core/skills/HostSkills.h"

#include "core/json/Json.h"
#include "core/skills/SkillImport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <pwd.h>

namespace corvel {

QString HostSkill::expandedPath(const QString &path, const QString &home)
{
    // Dropping five characters keeps the slash: with home "/home/a", "$HOME/x" gives "/home/a/x".
    // A name such as "$HOMEX" matches neither this test nor the next and is returned unchanged.
    if (path.startsWith(QStringLiteral("$HOME/")))
        return home + path.mid(5);
    if (path == QStringLiteral("$HOME"))
        return home;
    if (path.startsWith(QStringLiteral("~/")))
        return home + path.mid(1);
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~bob/x" the slash is at 4, so the user is the 3 characters "bob" and the rest is "/x".
    // Without a slash, the length -1 takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    // Only a bare "~" gets here, since "~/" was handled above; it takes the process's own home,
    // not the home argument.
    if (user.isEmpty())
        return QDir::homePath() + rest;
    // The entry lives in storage that a later lookup may overwrite, so the folder is copied out at
    // once. An unknown user leaves the path as it was.
    if (const passwd *pw = ::getpwnam(user.toLocal8Bit().constData()))
        return QString::fromLocal8Bit(pw->pw_dir) + rest;
    return path;
}

std::optional<QString> HostSkill::skillFolder(const QString &path, const QString &home)
{
    const QString expanded = expandedPath(path, home);
    if (expanded.isEmpty())
        return std::nullopt;
    const QFileInfo info(expanded);
    QString folder;
    if (info.isDir())
        folder = expanded;
    else if (info.isFile())
        folder = info.path();
    else
        return std::nullopt;
    if (!QFileInfo(folder + QStringLiteral("/SKILL.md")).isFile())
        return std::nullopt;
    return folder;
}

// One bad entry rejects the whole listing, while an empty array gives an empty list. Order and
// duplicate ids are kept.
HostSkillList decodeHostSkillsList(const QByteArray &bytes)
{
    const Json doc = json::parse(bytes);
    json::requireObject(doc, "listing");
    auto skills = doc.find("skills");
    if (skills == doc.end() || !skills->is_array())
        throw DecodingError(QStringLiteral("skills: expected an array"));
    // An optional field of the wrong type counts as absent and takes the fallback instead of
    // throwing.
    auto text = [](const Json &o, const char *key, const QString &fallback) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
    };
    HostSkillList list;
    for (const Json &entry : *skills) {
        if (!entry.is_object())
            throw DecodingError(QStringLiteral("skills: expected objects"));
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string())
            throw DecodingError(QStringLiteral("id: expected a string"));
        HostSkill s;
        s.id = QString::fromStdString(id->get<std::string>());
        // The id must be set first, because it stands in for a missing name.
        s.name = text(entry, "name", s.id);
        s.description = text(entry, "description", QString());
        s.scope = text(entry, "scope", QStringLiteral("user"));
        s.path = text(entry, "path", QString());
        // With no activation given, isEnabled() is false.
        s.activation = text(entry, "activation", QStringLiteral("off"));
        list << s;
    }
    return list;
}

namespace {
QString hostSkillsDescription(HostSkillsError::Kind kind, const QString &text)
{
    using K = HostSkillsError::Kind;
    switch (kind) {
    case K::UnknownSkill: return QStringLiteral("unknown host skill ") + text + QStringLiteral(" \u2014 refresh the list");
    case K::CommandFailed: return text.isEmpty() ? QStringLiteral("muse skills failed") : QStringLiteral("muse skills failed: ") + text;
    case K::BadOutput: return QStringLiteral("unreadable skills output (") + text + u')';
    case K::TimedOut: return QStringLiteral("timed out: ") + text;
    }
    return {};
}

void requireHostArgument(const QString &what, const QString &value)
{
    // The multi-argument arg() substitutes in one pass, so a "%1" inside the refused value is
    // shown literally.
    if (value.isEmpty() || value.startsWith(u'-'))
        throw HostSkillsError(HostSkillsError::Kind::CommandFailed, QStringLiteral("refused %1 \"%2\"").arg(what, value));
}
} // namespace

// The base is built before the members, so the description reads text before it is moved into
// m_text.
HostSkillsError::HostSkillsError(Kind kind, QString text)
    : Error(hostSkillsDescription(kind, text)), m_kind(kind), m_text(std::move(text))
{
}

namespace HostSkillArguments {

QStringList list(const std::optional<QString> &workspace)
{
    QStringList args{ QStringLiteral("skills"), QStringLiteral("list"), QStringLiteral("--json") };
    if (workspace) {
        requireHostArgument(QStringLiteral("workspace"), *workspace);
        args << QStringLiteral("--workspace") << *workspace;
    }
    return args;
}

QStringList enable(const QString &id, const QString &scope, bool enabled, const std::optional<QString> &workspace)
{
    requireHostArgument(QStringLiteral("skill id"), id);
    requireHostArgument(QStringLiteral("scope"), scope);
    QStringList args{ QStringLiteral("skills"), enabled ? QStringLiteral("enable") : QStringLiteral("disable"), id, QStringLiteral("--scope"), scope };
    // For any scope but "project" the workspace is dropped without being checked.
    if (scope == QStringLiteral("project") && workspace) {
        requireHostArgument(QStringLiteral("workspace"), *workspace);
        args << QStringLiteral("--workspace") << *workspace;
    }
    return args;
}

QStringList install(const QString &folder, const QString &name)
{
    requireHostArgument(QStringLiteral("folder"), folder);
    // Still needed beside acceptsName, which allows a leading dash: "-x" passes that rule but is
    // refused here.
    requireHostArgument(QStringLiteral("name"), name);
    // The host names its copy's folder by it: a name the library's rule
    // refuses (a library file edited by hand) could reach outside that folder.
    if (!SkillImport::acceptsName(name))
        throw HostSkillsError(HostSkillsError::Kind::CommandFailed, QStringLiteral("refused name \"%1\"").arg(name));
    return { QStringLiteral("skills"), QStringLiteral("install"), folder, QStringLiteral("--scope"), QStringLiteral("user"), QStringLiteral("--name"), name };
}

} // namespace HostSkillArguments

QString skillReconciliationText(SkillReconciliation r)
{
    switch (r) {
    case SkillReconciliation::Matches: return QStringLiteral("matches");
    case SkillReconciliation::Differs: return QStringLiteral("differs");
    case SkillReconciliation::Unknown: return QStringLiteral("unknown");
    }
    return {};
}

std::optional<SkillReconciliation> skillReconciliationFromText(const QString &text)
{
    // The match is exact, so "Matches" gives none. A new enum value must be added to this list as
    // well as to the switch, or its text will not be read back.
    for (auto r : { SkillReconciliation::Matches, SkillReconciliation::Differs, SkillReconciliation::Unknown })
        if (skillReconciliationText(r) == text)
            return r;
    return std::nullopt;
}

} // namespace corvel
