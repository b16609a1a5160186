import QtQuick
import Corvel.Ui

// A one-line plain text field of the user input card, with a placeholder;
// Return sends nothing. Reports every edit through edited(text).
//
//   UserInputTextField { placeholder: "Type an answer"; text: value; onEdited: (t) => store(t) }
Rectangle {
    id: root

    property string placeholder
    property string text
    property font font: VudavTheme.bodyFont

    signal edited(string value)

    implicitHeight: input.implicitHeight + 8
    radius: 5
    color: "transparent"
    border.width: 1
    border.color: VudavTheme.hairline
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.EditableText
    Accessible.name: root.placeholder

    TextInput {
        id: input
        x: 6
        y: 4
        width: root.width - 12
        text: root.text
        font: root.font
        color: VudavTheme.text
        clip: true
        enabled: root.enabled
        onTextEdited: root.edited(input.text)
        Keys.onReturnPressed: (event) => event.accepted = true
        Keys.onEnterPressed: (event) => event.accepted = true
    }
    Text {
        visible: input.text.length === 0
        x: 6
        y: 4
        text: root.placeholder
        font: root.font
        color: VudavTheme.tertiaryText
    }
}
