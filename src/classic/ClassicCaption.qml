import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// A hint or notice of the classic inspector: caption size, secondary colour.
Text {
    textFormat: Text.PlainText
    font: VudavTheme.captionFont
    color: VudavTheme.secondaryText
    wrapMode: Text.Wrap
    Layout.fillWidth: true
}
