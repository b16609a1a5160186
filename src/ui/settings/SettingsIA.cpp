/*
 * Answers lookups about the settings screen from two constant tables, one row per category and one
 * per section. An enum value is turned straight into a row index, so table order must match enum
 * order; raw strings go the other way, by scanning. Sections name their category, and a category's
 * sections are found by filtering the section table. Search turns the query into a needle and
 * tests it against titles and keywords, and a needle that is not empty takes the place of the
 * category filter. The tables do not change once built, so returned references stay valid.
 */
#include "ui/settings/SettingsIA.h"

#include <QtCore/QHash>

namespace corvel {

namespace {

// The fixed texts of one category, held as pointers to literals, so the table needs no
// construction at run time.
struct SettingsCategoryRow
{
    SettingsCategory category;
    // Also the form in which the remembered category is stored, so a changed value makes earlier
    // stored choices unreadable. Keep it within Latin-1, which is how categoryFromRaw compares it.
    const char *raw;
    const char *title;
    const char *blurb; // null: no blurb line
    const char *icon;
};

// Rows stand in enum order because categoryRow indexes by value. The same order is what
// allCategories hands out, so it is also the order in which categories are listed and stepped
// through.
const SettingsCategoryRow kSettingsCategoryRows[] = {
    { SettingsCategory::all, "all", "All Settings", "Every setting in one place.", "slider.horizontal.3" },
    { SettingsCategory::general, "general", "General", "How Corvel looks, and the keys it answers to, on this computer.",
      "gearshape" },
    { SettingsCategory::modelsAccount, "modelsAccount", "Dora VEZ & Account",
      "The Dora VEZ Corvel runs, its updates, and the account it signs in with.", "terminal" },
    { SettingsCategory::agentBehavior, "agentBehavior", "Agent Defaults",
      "Defaults for every project and chat. Each one can override them from the composer.", "slider.horizontal.below.rectangle" },
    { SettingsCategory::privacyPermissions, "privacyPermissions", "Sandbox", "Limits on what Muse can do on this computer.",
      "lock.shield" },
    { SettingsCategory::voice, "voice", "Voice", "Talking to Muse and dictating messages.", "waveform" },
    { SettingsCategory::integrations, "integrations", "Secrets",
      "Keys and tokens you can hand to a turn, kept in your keyring. Connector sign-ins are on the MCP screen.",
      "key" },
    { SettingsCategory::memoryRules, "memoryRules", "Memory & Rules", "What Muse is told at the start of every turn.", "brain" },
    { SettingsCategory::dataRecovery, "dataRecovery", "Data", "Where Corvel and Muse keep their files.", "folder" },
    { SettingsCategory::advancedDiagnostics, "advancedDiagnostics", "Advanced",
      "Support bundles, and the command-line tools Muse can find.", "wrench.and.screwdriver" },
    { SettingsCategory::aboutUpdates, "aboutUpdates", "About & Updates", nullptr, "info.circle" },
};

struct SettingsSectionRow
{
    SettingsSectionID section;
    const char *raw;
    const char *title;
    // The one category that holds the section. No row names all, which sections() treats as a
    // request for the whole table.
    SettingsCategory category;
    // Extra search words beyond the titles. An empty string here would make the section match any
    // search, since every needle contains it.
    QStringList keywords;
    const char *caption; // null: no scope caption
};

// The rows hold QStringLists, so the table is built on the first call and then kept. Later calls
// return the same list, which is what lets keywords() hand out a reference into it.
const QList<SettingsSectionRow> &settingsSectionRows()
{
    static const QList<SettingsSectionRow> rows = {
        { SettingsSectionID::appearance, "appearance", "Appearance", SettingsCategory::general,
          { "theme", "dark", "light", "mode", "colour", "color", "system", "look" }, nullptr },
        { SettingsSectionID::keyboard, "keyboard", "Keyboard", SettingsCategory::general,
          { "shortcut", "hotkey", "keys", "command", "menu" }, nullptr },
        { SettingsSectionID::cli, "cli", "Dora VEZ", SettingsCategory::modelsAccount,
          { "muse", "binary", "executable", "override", "locate", "path", "detect", "installer", "test" }, nullptr },
        { SettingsSectionID::provider, "provider", "Account", SettingsCategory::modelsAccount,
          { "meta", "account", "auth", "login", "logout", "sign in", "sign out", "subscription", "billing", "provider",
            "api key", "email", "credential", "authenticated" },
          "Your sign-in is shared by every project." },
        { SettingsSectionID::defaults, "defaults", "Defaults", SettingsCategory::agentBehavior,
          { "focused", "approval", "permissions", "reasoning", "effort", "model", "global", "default" },
          "A project or chat can override these from the composer." },
        { SettingsSectionID::commands, "commands", "Custom commands", SettingsCategory::agentBehavior,
          { "slash", "custom", "prompt", "template", "arguments", "shortcut" }, nullptr },
        { SettingsSectionID::runtime, "runtime", "Sandbox", SettingsCategory::privacyPermissions,
          { "sandbox", "network", "trust", "workspace", "memory-only", "shell", "file writes", "disable", "posture", "serve",
            "host", "argv" },
          "Applies the next time Muse starts." },
        { SettingsSectionID::voice, "voice", "Voice", SettingsCategory::voice,
          { "dictation", "talk", "transcription", "on-device", "apple server", "microphone", "speech", "spoken reply",
            "voice picker", "premium voice", "enhanced voice", "elevenlabs", "voice api key", "rotate voice key" },
          nullptr },
        { SettingsSectionID::secrets, "secrets", "Secrets", SettingsCategory::integrations,
          { "keychain", "secret", "credential", "storage", "reference" },
          "Kept in your login keyring and handed to a turn only when it asks." },
        { SettingsSectionID::memory, "memory", "Memory", SettingsCategory::memoryRules,
          { "personal", "rules", "conventions", "inject", "scope", "repo" }, nullptr },
        { SettingsSectionID::data, "data", "Data", SettingsCategory::dataRecovery,
          { "store", "reveal", "finder", "backup", "export", "location", "settings.json" }, nullptr },
        { SettingsSectionID::diagnostics, "diagnostics", "Diagnostics", SettingsCategory::advancedDiagnostics,
          { "bundle", "logs", "troubleshoot", "redact", "support", "export" }, nullptr },
        { SettingsSectionID::toolchain, "toolchain", "Toolchain", SettingsCategory::advancedDiagnostics,
          { "path", "node", "nvm", "npm", "python", "venv", "asdf", "mise", "pyenv", "homebrew", "environment",
            "command not found", "extra dirs", "preview", "npx" },
          "Muse picks this up when it restarts; the terminal and checks on their next run." },
        { SettingsSectionID::about, "about", "About", SettingsCategory::aboutUpdates,
          { "version", "updates", "check", "automatic", "download", "onboarding" }, nullptr },
        { SettingsSectionID::setup, "setup", "Setup", SettingsCategory::aboutUpdates,
          { "install", "version", "sign in", "login", "connect", "project", "first reply", "checklist", "onboarding",
            "readiness" },
          nullptr },
    };
    return rows;
}

// Uses the enum value as the index without a bounds check: voice is 5 and its row is the sixth. A
// new category therefore needs its row at the same position as its enumerator, or later lookups
// answer with a neighbour's texts.
const SettingsCategoryRow &categoryRow(SettingsCategory category)
{
    return kSettingsCategoryRows[int(category)];
}

// Same rule as categoryRow, for the section table: toolchain is 12 and must stay the thirteenth
// row.
const SettingsSectionRow &sectionRow(SettingsSectionID section)
{
    return settingsSectionRows()[int(section)];
}

// Blank queries come out empty, and callers must handle that case before matching.
QString settingsNeedle(const QString &query)
{
    return query.trimmed().toLower();
}

// Expects a needle from settingsNeedle that is not empty. An empty one is contained in any title,
// so every section would match.
bool settingsMatchesNeedle(SettingsSectionID section, const QString &needle)
{
    if (SettingsIA::title(section).toLower().contains(needle))
        return true;
    // A hit on the category title brings in all its sections: "advanced" finds both Diagnostics
    // and Toolchain.
    if (SettingsIA::title(SettingsIA::category(section)).toLower().contains(needle))
        return true;
    for (const QString &keyword : SettingsIA::keywords(section)) {
        // Compared both ways. "them" finds the longer keyword "theme", and the query "dark theme"
        // finds Appearance because it contains "dark". The second direction also matches inside
        // words: "hostname" finds Sandbox through "host".
        const QString lowered = keyword.toLower();
        if (lowered.contains(needle) || needle.contains(lowered))
            return true;
    }
    return false;
}

} // namespace

// The preference under which SettingsViewModel writes the chosen category's raw value and from
// which it restores it on appearing.
const QString SettingsIA::categoryDefaultsKey = QStringLiteral("corvel.settings.category");

// Built once from the table, so the list cannot drift from the rows. Includes all as its first
// entry.
const QList<SettingsCategory> &SettingsIA::allCategories()
{
    static const QList<SettingsCategory> all = [] {
        QList<SettingsCategory> list;
        for (const auto &row : kSettingsCategoryRows)
            list.append(row.category);
        return list;
    }();
    return all;
}

const QList<SettingsSectionID> &SettingsIA::allSections()
{
    static const QList<SettingsSectionID> all = [] {
        QList<SettingsSectionID> list;
        for (const auto &row : settingsSectionRows())
            list.append(row.section);
        return list;
    }();
    return all;
}

QString SettingsIA::rawValue(SettingsCategory category) { return QString::fromUtf8(categoryRow(category).raw); }

// Exact and case-sensitive: "general" is found, "General" is not. An unknown string gives nullopt,
// so a stored or passed-in name needs no check beforehand.
std::optional<SettingsCategory> SettingsIA::categoryFromRaw(const QString &raw)
{
    for (const auto &row : kSettingsCategoryRows)
        if (raw == QLatin1String(row.raw))
            return row.category;
    return std::nullopt;
}

QString SettingsIA::title(SettingsCategory category) { return QString::fromUtf8(categoryRow(category).title); }

std::optional<QString> SettingsIA::blurb(SettingsCategory category)
{
    // Null has to be caught before fromUtf8, which would turn it into an empty string and lose the
    // difference between no blurb and an empty one.
    const char *text = categoryRow(category).blurb;
    return text ? std::optional(QString::fromUtf8(text)) : std::nullopt;
}

QString SettingsIA::icon(SettingsCategory category) { return QString::fromUtf8(categoryRow(category).icon); }

QString SettingsIA::rawValue(SettingsSectionID section) { return QString::fromUtf8(sectionRow(section).raw); }

// Scans instead of indexing, with the same exact comparison as categoryFromRaw.
std::optional<SettingsSectionID> SettingsIA::sectionFromRaw(const QString &raw)
{
    for (const auto &row : settingsSectionRows())
        if (raw == QLatin1String(row.raw))
            return row.section;
    return std::nullopt;
}

QString SettingsIA::title(SettingsSectionID section) { return QString::fromUtf8(sectionRow(section).title); }

SettingsCategory SettingsIA::category(SettingsSectionID section) { return sectionRow(section).category; }

const QStringList &SettingsIA::keywords(SettingsSectionID section) { return sectionRow(section).keywords; }

std::optional<QString> SettingsIA::scopeCaption(SettingsSectionID section)
{
    const char *text = sectionRow(section).caption;
    return text ? std::optional(QString::fromUtf8(text)) : std::nullopt;
}

QList<SettingsSectionID> SettingsIA::sections(SettingsCategory category)
{
    // No row carries all as its category, so the filter below would return an empty list for it.
    if (category == SettingsCategory::all)
        return allSections();
    QList<SettingsSectionID> list;
    // Keeps table order: aboutUpdates gives about, then setup.
    for (const auto &row : settingsSectionRows())
        if (row.category == category)
            list.append(row.section);
    return list;
}

QList<SettingsSectionID> SettingsIA::visibleSections(SettingsCategory category, const QString &query)
{
    const QString needle = settingsNeedle(query);
    // A query of spaces counts as no search and leaves the category in charge.
    if (needle.isEmpty())
        return sections(category);
    QList<SettingsSectionID> found;
    // Walks all sections and not the category's own, so a search started in Voice can still find
    // Keyboard.
    for (const SettingsSectionID section : allSections())
        if (settingsMatchesNeedle(section, needle))
            found.append(section);
    return found;
}

// Asks about one section without regard to category, so a blank query matches whatever section is
// given.
bool SettingsIA::matches(SettingsSectionID section, const QString &query)
{
    const QString needle = settingsNeedle(query);
    return needle.isEmpty() || settingsMatchesNeedle(section, needle);
}

} // namespace corvel
