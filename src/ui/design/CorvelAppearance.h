#pragma once

#include "ui/design/DesktopPortalSetting.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace corvel {

class PreferenceStore;

// The user's appearance choice, stored as text under "corvel.appearance".
enum class CorvelAppearance { system, light, dark };
enum class ColorScheme { light, dark };

namespace Appearance {

inline const QString defaultsKey = QStringLiteral("corvel.appearance");

const std::vector<CorvelAppearance> &allCases();
QString rawValue(CorvelAppearance appearance);
// "Follow System", "Light", "Dark".
QString title(CorvelAppearance appearance);
// Exactly the three raw values, case-sensitive.
std::optional<CorvelAppearance> fromRaw(const QString &raw);
// None for system.
std::optional<ColorScheme> colorScheme(CorvelAppearance appearance);
// The stored choice; absent or any other text is system.
CorvelAppearance stored(const PreferenceStore &preferences);
void store(PreferenceStore &preferences, CorvelAppearance appearance);

} // namespace Appearance

/**
 * The desktop's colour-scheme preference, read from the desktop portal's
 * settings ("org.freedesktop.appearance", "color-scheme") on the session bus
 * and followed through its change signal. Light until the portal answers,
 * and light when nothing answers or it has no preference.
 */
class DesktopColorScheme : public QObject
{
    Q_OBJECT

public:
    static inline const QString portalService = DesktopPortalSetting::portalService;

    // `service` names the portal on the session bus.
    explicit DesktopColorScheme(const QString &service = portalService, QObject *parent = nullptr);

    ColorScheme scheme() const { return m_scheme; }
    // The portal has answered, refused, or is not there: scheme() is no longer
    // only the starting value.
    bool settled() const { return m_setting->settled(); }
    // The portal's value: 1 prefers dark, 2 prefers light, anything else no preference.
    static ColorScheme fromPortalValue(uint value);

Q_SIGNALS:
    void schemeChanged(corvel::ColorScheme scheme);

private:
    void apply();

    DesktopPortalSetting *m_setting;
    ColorScheme m_scheme = ColorScheme::light;
};

/**
 * What the window's root applies: the stored choice, followed at once when
 * the preference changes, and the desktop's scheme for "Follow System".
 */
class AppearanceController : public QObject
{
    Q_OBJECT
    /** @brief The stored choice's raw text ("system" when absent). */
    Q_PROPERTY(QString preference READ preference NOTIFY changed)
    /** @brief The scheme the window shows: "light" or "dark". */
    Q_PROPERTY(QString colorScheme READ colorSchemeText NOTIFY changed)
    /** @brief The window shows the dark scheme. */
    Q_PROPERTY(bool dark READ dark NOTIFY changed)

public:
    AppearanceController(PreferenceStore &preferences, DesktopColorScheme *desktop, QObject *parent = nullptr);

    QString preference() const;
    ColorScheme effectiveScheme() const;
    QString colorSchemeText() const { return effectiveScheme() == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"); }
    bool dark() const { return effectiveScheme() == ColorScheme::dark; }

Q_SIGNALS:
    void changed();

private:
    PreferenceStore &m_preferences;
    QPointer<DesktopColorScheme> m_desktop;
};

} // namespace corvel
