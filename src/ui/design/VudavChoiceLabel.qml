import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The label of a check box or a radio button: its text in the control's
// font, wrapping beside the indicator, which the control sets level with
// `firstLineHeight`, however many lines follow.
//
//   contentItem: VudavChoiceLabel { id: label; control: root }
Text {
    id: label

    required property T.AbstractButton control
    readonly property real firstLineHeight: label.lineCount > 0 ? label.implicitHeight / label.lineCount
                                                                 : label.implicitHeight

    leftPadding: label.control.indicator.width + label.control.spacing
    text: label.control.text
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: label.control.font
    color: VudavTheme.text
    verticalAlignment: Text.AlignTop
    Accessible.ignored: true
}
