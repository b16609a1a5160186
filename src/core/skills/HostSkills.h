#pragma once
#include "core/util/Errors.h"
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace corvel {

// A skill as the agent CLI lists it.
struct HostSkill
{
    QString id;
    QString name;
    QString description;
    QString scope;
    QString path;
    QString activation;

    bool isEnabled() const { return activation == QStringLiteral("on"); }
    friend bool operator==(const HostSkill &, const HostSkill &) = default;

    // A leading "$HOME/", "$HOME" or "~/" becomes the home folder (plain
    // concatenation); "~" and "~user" expand as the shell would.
    static QString expandedPath(const QString &path, const QString &homeDirectory);
    // The skill's folder behind a listed path: a file gives its folder, a
    // folder itself; none unless that folder holds a top-level SKILL.md.
    static std::optional<QString> skillFolder(const QString &path, const QString &homeDirectory);
};

using HostSkillList = QList<HostSkill>;

// The document of `muse skills list --json`. Throws DecodingError when the
// listing is unreadable: not an object, no "skills" array of objects, or an
// entry without a text "id".
HostSkillList decodeHostSkillsList(const QByteArray &bytes);

class HostSkillsError : public Error
{
public:
    enum class Kind { UnknownSkill, CommandFailed, BadOutput, TimedOut };
    HostSkillsError(Kind kind, QString text);
    Kind kind() const noexcept { return m_kind; }
    const QString &text() const noexcept { return m_text; }
    friend bool operator==(const HostSkillsError &a, const HostSkillsError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    Kind m_kind;
    QString m_text;
};

// The argument vectors of the agent CLI's skill commands. Ids, scopes, names
// and paths come from the CLI's own output and from files: a value that is
// empty or starts with "-" could be taken for an option, so it is refused
// (HostSkillsError::commandFailed) rather than passed.
namespace HostSkillArguments {
QStringList list(const std::optional<QString> &workspace);
QStringList enable(const QString &id, const QString &scope, bool enabled, const std::optional<QString> &workspace);
QStringList install(const QString &folder, const QString &name);
} // namespace HostSkillArguments

// How a host copy of a skill compares with a library revision.
enum class SkillReconciliation { Matches, Differs, Unknown };
QString skillReconciliationText(SkillReconciliation r);
std::optional<SkillReconciliation> skillReconciliationFromText(const QString &text);

} // namespace corvel
