#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <optional>
#include <vector>

namespace corvel {

class DesktopPortalSetting;
class PreferenceStore;

/**
 * The display settings the window honours: Increase Contrast, Reduce
 * Transparency and Reduce Motion. Each follows the desktop through the
 * portal where the desktop publishes it (contrast, reduced motion, or
 * GNOME's high-contrast and animation switches); where the portal is silent
 * or has no preference, the user's stored preference decides. Reduce
 * Transparency has no desktop counterpart and is always the preference.
 * The main window binds these into the VudavTheme singleton.
 */
class AccessibilitySettings : public QObject
{
    Q_OBJECT
    /** @brief Secondary texts stronger, materials opaque with the strong border. */
    Q_PROPERTY(bool increasedContrast READ increasedContrast NOTIFY changed)
    /** @brief Materials opaque with the strong border. */
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)
    /** @brief No repeating animation (status pulse) and no toggle slide. */
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)

public:
    enum class Setting { increasedContrast, reduceTransparency, reduceMotion };

    static inline const QString increaseContrastKey = QStringLiteral("corvel.accessibility.increaseContrast");
    static inline const QString reduceTransparencyKey = QStringLiteral("corvel.accessibility.reduceTransparency");
    static inline const QString reduceMotionKey = QStringLiteral("corvel.accessibility.reduceMotion");

    // `service` names the portal on the session bus; empty reads preferences only.
    explicit AccessibilitySettings(PreferenceStore &preferences, const QString &service = defaultService(),
                                   QObject *parent = nullptr);

    bool increasedContrast() const { return value(Setting::increasedContrast); }
    bool reduceTransparency() const { return value(Setting::reduceTransparency); }
    bool reduceMotion() const { return value(Setting::reduceMotion); }
    bool value(Setting setting) const;

    // What a portal value says: on, off, or nothing (no preference or unreadable).
    static std::optional<bool> fromPortal(const QString &group, const QString &key, const QVariant &value);

Q_SIGNALS:
    void changed();

private:
    static QString defaultService();
    struct DesktopSource
    {
        Setting setting;
        QString group;
        QString key;
        DesktopPortalSetting *reader;
    };

    PreferenceStore &m_preferences;
    std::vector<DesktopSource> m_sources;
};

} // namespace corvel
