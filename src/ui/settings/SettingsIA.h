#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// The settings screen's categories. Raw values are a stable vocabulary:
// the command palette and the task sidebar open a category by its raw value.
enum class SettingsCategory {
    all,
    general,
    modelsAccount,
    agentBehavior,
    privacyPermissions,
    voice,
    integrations,
    memoryRules,
    dataRecovery,
    advancedDiagnostics,
    aboutUpdates,
};

enum class SettingsSectionID {
    appearance,
    keyboard,
    cli,
    provider,
    defaults,
    commands,
    runtime,
    voice,
    secrets,
    memory,
    data,
    diagnostics,
    toolchain,
    about,
    setup,
};

/**
 * The fixed information architecture of the settings screen: which sections
 * a category holds, which sections a search finds and the one-line scope
 * caption a section shows among search results. Constant tables and pure
 * functions only.
 */
namespace SettingsIA {

extern const QString categoryDefaultsKey;

const QList<SettingsCategory> &allCategories();
const QList<SettingsSectionID> &allSections();

QString rawValue(SettingsCategory category);
std::optional<SettingsCategory> categoryFromRaw(const QString &raw);
QString title(SettingsCategory category);
std::optional<QString> blurb(SettingsCategory category);
// A symbol name of the icon table (VudavIcon).
QString icon(SettingsCategory category);

QString rawValue(SettingsSectionID section);
std::optional<SettingsSectionID> sectionFromRaw(const QString &raw);
QString title(SettingsSectionID section);
SettingsCategory category(SettingsSectionID section);
const QStringList &keywords(SettingsSectionID section);
std::optional<QString> scopeCaption(SettingsSectionID section);

QList<SettingsSectionID> sections(SettingsCategory category);
// With a blank query, the category's own sections; otherwise every section
// that matches, whatever the category, in table order.
QList<SettingsSectionID> visibleSections(SettingsCategory category, const QString &query);
bool matches(SettingsSectionID section, const QString &query);

} // namespace SettingsIA

} // namespace corvel
