#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * The C++ half of the VudavTheme singleton: colour resolution, fonts, the
 * looks of materials, buttons and statuses, the identity index and the icon
 * glyphs. Stateless; VudavTheme.qml holds the one instance and passes the
 * appearance in, so every binding that reads a token follows it.
 * Views use VudavTheme, never this type directly.
 */
class VudavTokens : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The family of the shipped icon font. */
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

public:
    explicit VudavTokens(QObject *parent = nullptr);

    QString iconFontFamily() const;

    // A VudavColor name; transparent for an unknown name.
    Q_INVOKABLE QColor color(const QString &name, bool dark, bool increasedContrast) const;
    // A CorvelTheme name; transparent for an unknown name.
    Q_INVOKABLE QColor corvelColor(const QString &name, bool dark) const;
    // A token's fixed colour for "light" or "dark" (any other text is light);
    // transparent for a text that is not a token.
    Q_INVOKABLE QColor resolve(const QString &token, const QString &scheme) const;
    Q_INVOKABLE QString outcomeColorName(const QString &tint) const;

    // "title", "heading", "body", "label", "section", "caption", "mono".
    Q_INVOKABLE QFont font(const QString &style) const;
    Q_INVOKABLE QFont monoFont(double size) const;
    // The system font at `size` logical pixels and a Font.Weight value.
    Q_INVOKABLE QFont systemFont(double size, int weight) const;

    // {radius, fill, fillOpacity, whiteOverlay, border}; fill and border are colour names.
    Q_INVOKABLE QVariantMap materialLook(const QString &material, bool reduceTransparency, bool increasedContrast) const;
    // {foreground, fill, fillOpacity, border}.
    Q_INVOKABLE QVariantMap buttonLook(const QString &kind) const;
    Q_INVOKABLE double buttonOpacity(bool enabled, bool pressed) const;
    // {label, color, dotColor, pulses}; an unknown status reads as "unknown".
    Q_INVOKABLE QVariantMap statusLook(const QString &status) const;
    Q_INVOKABLE bool statusPulsing(const QString &status, bool reduceMotion) const;

    Q_INVOKABLE int identityIndex(const QString &name) const;
    // `pick` is the user's palette index or undefined.
    Q_INVOKABLE QColor identityColor(const QString &name, const QVariant &pick) const;

    // The glyph of a symbol name ("chevron.down") or of an icon's raw value ("gear").
    Q_INVOKABLE QString glyph(const QString &symbolOrIcon) const;
};

} // namespace corvel
