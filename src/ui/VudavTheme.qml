pragma Singleton

import QtQuick

// Placeholder colour tokens of the design system: the window's empty
// background and the text colours the menus need, in light and dark.
QtObject {
    property bool dark: false

    readonly property color windowBackground: dark ? "#1c1c1f" : "#f4f3f0"
    readonly property color backgroundGlow: dark ? "#26262b" : "#fbfaf7"
    readonly property color primaryText: dark ? "#ececef" : "#1d1d20"
    readonly property color secondaryText: dark ? "#9a9aa2" : "#6d6d74"
    readonly property color destructiveText: dark ? "#ff6b60" : "#c4302b"
    readonly property color alertSurface: dark ? "#2b2b30" : "#ffffff"
    readonly property color highlight: dark ? "#3a3a42" : "#e4e2dc"
    readonly property color separator: dark ? "#3a3a40" : "#dcdad4"
}
