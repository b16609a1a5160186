/*
 * Answers whether an accessibility setting is on by asking the desktop first and the user's stored
 * preference last. The constructor creates one portal reader per table row, and value() goes
 * through them in table order until one gives a definite answer. A change on either side only
 * emits changed(), so listeners have to call value() again.
 */
#include "ui/design/AccessibilitySettings.h"

#include "core/prefs/PreferenceStore.h"
#include "ui/design/DesktopPortalSetting.h"

#include <array>

namespace corvel {

namespace {

// Ties a setting to one portal entry. A setting may have several rows, and their order is their
// precedence. Reduced transparency has none, so its answer comes from the preference alone.
struct AccessibilityPortalKey
{
    AccessibilitySettings::Setting setting;
    const char *group;
    const char *key;
};

// In order of preference: the portal's own settings first, GNOME's after.
constexpr std::array<AccessibilityPortalKey, 4> kAccessibilityPortalKeys{ {
    { AccessibilitySettings::Setting::increasedContrast, "org.freedesktop.appearance", "contrast" },
    { AccessibilitySettings::Setting::increasedContrast, "org.gnome.desktop.a11y.interface", "high-contrast" },
    { AccessibilitySettings::Setting::reduceMotion, "org.freedesktop.appearance", "reduced-motion" },
    { AccessibilitySettings::Setting::reduceMotion, "org.gnome.desktop.interface", "enable-animations" },
} };

const QString &accessibilityPreferenceKey(AccessibilitySettings::Setting setting)
{
    switch (setting) {
    case AccessibilitySettings::Setting::increasedContrast: return AccessibilitySettings::increaseContrastKey;
    case AccessibilitySettings::Setting::reduceTransparency: return AccessibilitySettings::reduceTransparencyKey;
    case AccessibilitySettings::Setting::reduceMotion: break;
    }
    return AccessibilitySettings::reduceMotionKey;
}

} // namespace

QString AccessibilitySettings::defaultService()
{
    return DesktopPortalSetting::portalService;
}

AccessibilitySettings::AccessibilitySettings(PreferenceStore &preferences, const QString &service, QObject *parent)
    : QObject(parent), m_preferences(preferences)
{
    connect(&m_preferences, &PreferenceStore::valueChanged, this, [this](const QString &key) {
        if (key == increaseContrastKey || key == reduceTransparencyKey || key == reduceMotionKey)
            Q_EMIT changed();
    });
    // With no service name no readers exist and value() rests on the preferences, whose connection
    // is already made above.
    if (service.isEmpty())
        return;
    for (const AccessibilityPortalKey &k : kAccessibilityPortalKeys) {
        // The reader is a child of this object, so the plain pointer kept in m_sources needs no
        // delete.
        auto *reader = new DesktopPortalSetting(QLatin1String(k.group), QLatin1String(k.key), service, this);
        connect(reader, &DesktopPortalSetting::valueChanged, this, &AccessibilitySettings::changed);
        m_sources.push_back({ k.setting, QLatin1String(k.group), QLatin1String(k.key), reader });
    }
}

// An empty result means "no opinion" and lets value() try the next source, whereas false is an
// answer and ends the search. With contrast 0 and high-contrast true the result is true; with
// contrast 1 the second row isn't consulted.
std::optional<bool> AccessibilitySettings::fromPortal(const QString &group, const QString &key, const QVariant &value)
{
    if (group == QLatin1String("org.freedesktop.appearance")) {
        // 1 asks for it; 0 is "no preference", which leaves the choice to the user's setting.
        bool ok = false;
        const uint number = value.toUInt(&ok);
        if (ok && number == 1)
            return true;
        return std::nullopt;
    }
    // The type is checked first because QVariant would also convert numbers and strings to a bool.
    if (value.userType() != QMetaType::Bool)
        return std::nullopt;
    // This key has the opposite sense: animations enabled (true) means reduced motion is false.
    if (key == QLatin1String("enable-animations"))
        return !value.toBool();
    return value.toBool();
}

bool AccessibilitySettings::value(Setting setting) const
{
    for (const DesktopSource &source : m_sources) {
        // A reader without a value is passed over, just like one whose value expresses no
        // preference.
        if (source.setting != setting || !source.reader->value())
            continue;
        if (const auto answer = fromPortal(source.group, source.key, *source.reader->value()))
            return *answer;
    }
    return m_preferences.boolValue(accessibilityPreferenceKey(setting));
}

} // namespace corvel
