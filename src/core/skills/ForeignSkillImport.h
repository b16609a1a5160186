#pragma once
#include "core/util/Errors.h"
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <utility>

namespace corvel {

// Other coding-agent tools whose skill folders can be imported.
enum class SkillSourceTool { ClaudeCode, Antigravity, Codex };

QList<SkillSourceTool> allSkillSourceTools();
QString skillSourceToolRawValue(SkillSourceTool tool);
std::optional<SkillSourceTool> skillSourceToolFromRawValue(const QString &raw);
QString skillSourceToolTitle(SkillSourceTool tool);
QString skillSourceToolSearchDescription(SkillSourceTool tool);
QStringList skillSourceToolRoots(SkillSourceTool tool, const QString &homeDirectory);

struct ForeignSkill
{
    SkillSourceTool tool = SkillSourceTool::ClaudeCode;
    QString name;
    QString summary;
    QString path;
    friend bool operator==(const ForeignSkill &, const ForeignSkill &) = default;
};

class ForeignSkillError : public Error
{
public:
    enum class Kind { NoSkillFile, Unreadable, TooLarge, ContainsSymlink, NoUsableName };
    ForeignSkillError(Kind kind, QString text);
    Kind kind() const noexcept { return m_kind; }
    const QString &text() const noexcept { return m_text; }
    friend bool operator==(const ForeignSkillError &a, const ForeignSkillError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    Kind m_kind;
    QString m_text;
};

// Finds skills in other tools' folders and converts one into a folder the
// strict import accepts. The other tools' folders are only ever read.
namespace ForeignSkillImport {

struct LooseFrontmatter
{
    QMap<QString, QString> values;
    QStringList extra;
    QString body;
};

QStringList canonicalKeys();
QList<ForeignSkill> scan(SkillSourceTool tool, const QString &homeDirectory);
QList<std::pair<SkillSourceTool, QList<ForeignSkill>>> scanAll(const QString &homeDirectory);
// Stages the converted skill inside a new private temporary folder and
// returns the skill folder (its parent is the staging folder).
QString stage(const ForeignSkill &skill);
std::optional<QString> convert(const QString &text, SkillSourceTool tool, const QString &folderName, const QString &sourcePath);
LooseFrontmatter looseFrontmatter(const QString &text);
QString oneLine(const QString &text);
QString stripUnsafe(const QString &text);
std::optional<QString> slugName(const QString &text);
QString fallbackDescription(const QString &name, SkillSourceTool tool);

} // namespace ForeignSkillImport

} // namespace corvel
