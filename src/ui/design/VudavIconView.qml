import QtQuick
import Corvel.Ui

// One icon of the window's vocabulary, drawn from the shipped icon font.
//
//   VudavIconView { icon: "gear"; size: 13; color: VudavTheme.secondaryText }
//
// icon: a VudavIcon raw value ("home", "branch", "pr", …) or a symbol name
// ("chevron.down", "xmark", …); an unknown name draws a question mark.
// Set the colour from a token; it defaults to the primary text colour.
// Decorative by default: set `decorative: false` and Accessible.name when the
// picture alone carries meaning.
Text {
    id: root

    property string icon: "home"
    property real size: 13
    property bool decorative: true

    objectName: "vudavIconView"
    text: VudavTheme.glyph(root.icon)
    textFormat: Text.PlainText
    color: VudavTheme.text
    font.family: VudavTheme.iconFontFamily
    font.pixelSize: Math.max(1, Math.round(root.size))
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.Graphic
    Accessible.name: root.icon
    Accessible.ignored: root.decorative
}
