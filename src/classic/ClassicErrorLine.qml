import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// A section's error line: shown while it holds a text, read out as "Error: ".
Text {
    textFormat: Text.PlainText
    visible: text !== ""
    font: VudavTheme.captionFont
    color: VudavTheme.dangerText
    wrapMode: Text.Wrap
    Layout.fillWidth: true
    Accessible.name: "Error: " + text
}
