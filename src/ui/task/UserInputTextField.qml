import QtQuick
import Corvel.Ui

// A one-line plain text field of the user input card, with a placeholder;
// Return sends nothing. Reports every edit through edited(text).
//
//   UserInputTextField { placeholder: "Type an answer"; text: value; onEdited: (t) => store(t) }
VudavTextField {
    id: root

    property string placeholder

    signal edited(string value)

    placeholderText: root.placeholder
    Accessible.name: root.placeholder

    onTextEdited: root.edited(root.text)
    Keys.onReturnPressed: (event) => event.accepted = true
    Keys.onEnterPressed: (event) => event.accepted = true
}
