pragma Singleton

import QtQuick
import Corvel.Ui

// The design system's one singleton: every colour, font, material, button,
// status and icon a view draws comes from here, never from a literal.
//
// The window binds `dark` to the appearance controller and the three
// accessibility flags to AccessibilitySettings; every token below follows
// them. Colours are read by name (`VudavTheme.accentFill`) or, where a
// look names its colours, with `VudavTheme.colorNamed(look.fill)`.
//
// Two token sets live side by side: the window's colours at the top level,
// and the older set under `corvel` (its accent, danger, bannerDanger and
// opaqueCard differ on purpose). Material borders, the glass card and the
// terminal block draw with `corvel`; everything else with the top level.
QtObject {
    id: theme

    // The appearance drawn; set by the window.
    property bool dark: false
    property bool increasedContrast: false
    property bool reduceTransparency: false
    property bool reduceMotion: false
    // Every material draws as an opaque card with the strong border.
    readonly property bool opaqueSurfaces: reduceTransparency || increasedContrast

    readonly property VudavTokens tokens: VudavTokens {}

    // Window colours, light/dark pairs resolved for the appearance drawn.
    readonly property color ground: tokens.color("ground", dark, increasedContrast)
    readonly property color ground2: tokens.color("ground2", dark, increasedContrast)
    readonly property color terminal: tokens.color("terminal", dark, increasedContrast)
    readonly property color text: tokens.color("text", dark, increasedContrast)
    readonly property color accentText: tokens.color("accentText", dark, increasedContrast)
    readonly property color accentFill: tokens.color("accentFill", dark, increasedContrast)
    readonly property color deepAccent: tokens.color("deepAccent", dark, increasedContrast)
    // QML reserves names beginning with "on" for handlers; colorNamed("onAccent") reaches it.
    readonly property color foregroundOnAccent: tokens.color("onAccent", dark, increasedContrast)
    readonly property color secondaryFill: tokens.color("secondaryFill", dark, increasedContrast)
    readonly property color successText: tokens.color("successText", dark, increasedContrast)
    readonly property color successFill: tokens.color("successFill", dark, increasedContrast)
    readonly property color warningText: tokens.color("warningText", dark, increasedContrast)
    readonly property color warningFill: tokens.color("warningFill", dark, increasedContrast)
    readonly property color dangerText: tokens.color("dangerText", dark, increasedContrast)
    readonly property color dangerFill: tokens.color("dangerFill", dark, increasedContrast)
    readonly property color bannerDanger: tokens.color("bannerDanger", dark, increasedContrast)
    readonly property color hairline: tokens.color("hairline", dark, increasedContrast)
    readonly property color opaqueCard: tokens.color("opaqueCard", dark, increasedContrast)
    readonly property color accent: tokens.color("accent", dark, increasedContrast)
    readonly property color success: tokens.color("success", dark, increasedContrast)
    readonly property color warning: tokens.color("warning", dark, increasedContrast)
    readonly property color danger: tokens.color("danger", dark, increasedContrast)
    readonly property color secondaryText: tokens.color("secondaryText", dark, increasedContrast)
    readonly property color tertiaryText: tokens.color("tertiaryText", dark, increasedContrast)

    // What dims the window behind a sheet that holds it up.
    readonly property color scrim: Qt.rgba(0, 0, 0, dark ? 0.5 : 0.3)

    // Material borders come from the older set.
    readonly property color cardStroke: tokens.corvelColor("cardStroke", dark)
    readonly property color cardStrokeStrong: tokens.corvelColor("cardStrokeStrong", dark)

    // The older token set and its radii.
    readonly property QtObject corvel: QtObject {
        readonly property color accent: theme.tokens.corvelColor("accent", theme.dark)
        readonly property color success: theme.tokens.corvelColor("success", theme.dark)
        readonly property color warning: theme.tokens.corvelColor("warning", theme.dark)
        readonly property color danger: theme.tokens.corvelColor("danger", theme.dark)
        readonly property color bannerDanger: theme.tokens.corvelColor("bannerDanger", theme.dark)
        readonly property color cardStroke: theme.tokens.corvelColor("cardStroke", theme.dark)
        readonly property color cardStrokeStrong: theme.tokens.corvelColor("cardStrokeStrong", theme.dark)
        readonly property color opaqueCard: theme.tokens.corvelColor("opaqueCard", theme.dark)
        readonly property color terminalBackground: theme.tokens.corvelColor("terminalBackground", theme.dark)
        readonly property color terminalText: theme.tokens.corvelColor("terminalText", theme.dark)
        readonly property color terminalDim: theme.tokens.corvelColor("terminalDim", theme.dark)
        readonly property color terminalError: theme.tokens.corvelColor("terminalError", theme.dark)
        readonly property real cardRadius: 16
        readonly property real bannerRadius: 12
    }

    // Room between a container's edge and its content: a card's on every
    // side; a sheet's or an alert's at the sides and the bottom, with its
    // title's gap to the content below it.
    readonly property real cardPadding: 16
    readonly property real sheetPadding: 20
    readonly property real sheetTitleGap: 12

    // Type scale: sizes in logical pixels, weights and tracking applied.
    readonly property font titleFont: tokens.font("title")
    readonly property font headingFont: tokens.font("heading")
    readonly property font bodyFont: tokens.font("body")
    readonly property font labelFont: tokens.font("label")
    readonly property font sectionFont: tokens.font("section")
    readonly property font captionFont: tokens.font("caption")
    readonly property font monoFont: tokens.font("mono")
    // Text buttons: the system font at 12, medium.
    readonly property font buttonFont: tokens.systemFont(12, Font.Medium)
    readonly property real titleTracking: -0.2
    readonly property real sectionTracking: 0
    // Extra space between the lines of long body texts.
    readonly property real bodyLineSpacing: 7.425
    readonly property string iconFontFamily: tokens.iconFontFamily

    // A colour by the name a look gives ("accentFill", "onAccent", "cardStroke", …).
    function colorNamed(name: string): color {
        return name === "onAccent" ? foregroundOnAccent : theme[name]
    }

    // `c` with its opacity multiplied by `opacity`.
    function withOpacity(c: color, opacity: real): color {
        return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
    }

    // `c` without colour, for disabled controls.
    function greyed(c: color): color {
        return Qt.hsla(Math.max(0, c.hslHue), 0, c.hslLightness, c.a)
    }

    // A token's fixed colour for "light" or "dark", whatever the window shows.
    function resolve(token: string, scheme: string): color {
        return tokens.resolve(token, scheme)
    }

    // Monospaced font at any size.
    function mono(size: real): font {
        return tokens.monoFont(size)
    }

    // {radius, fill, fillOpacity, whiteOverlay, border} of "level1", "level2" or "flat".
    function materialLook(material: string): var {
        return tokens.materialLook(material, reduceTransparency, increasedContrast)
    }

    // {foreground, fill, fillOpacity, border} of "primary", "secondary" or "dangerGhost".
    function buttonLook(kind: string): var {
        return tokens.buttonLook(kind)
    }

    function buttonOpacity(enabled: bool, pressed: bool): real {
        return tokens.buttonOpacity(enabled, pressed)
    }

    // {label, color, dotColor, pulses} of a status raw value ("running", "notRun", …).
    function statusLook(status: string): var {
        return tokens.statusLook(status)
    }

    function statusPulsing(status: string): bool {
        return tokens.statusPulsing(status, reduceMotion)
    }

    // The colour name an outcome tint ("success", "danger", "warning", "neutral") draws with.
    function outcomeColorName(tint: string): string {
        return tokens.outcomeColorName(tint)
    }

    function identityIndex(name: string): int {
        return tokens.identityIndex(name)
    }

    // `pick` is the project's palette index, or undefined.
    function identityColor(name: string, pick: var): color {
        return tokens.identityColor(name, pick)
    }

    // The icon font's glyph for an icon ("gear") or symbol name ("chevron.down").
    function glyph(iconOrSymbol: string): string {
        return tokens.glyph(iconOrSymbol)
    }
}
