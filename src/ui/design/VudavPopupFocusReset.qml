import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// Qt remembers which control inside a popup had the focus when it closed,
// and gives it that control again when the popup next opens: after a press
// on a sheet's or a confirmation's button, a space bar or Return struck
// while reading the next one would press that button again, unseen, be it
// a deletion or a rewind. The popup's buttons forget it as it closes; one
// that opens to a field or a default button gives that the focus itself.
QtObject {
    id: reset

    required property T.Popup popup

    readonly property Connections closing: Connections {
        target: reset.popup

        function onClosed() {
            VudavFocus.forgetFocusedButtons(reset.popup)
        }
    }
}
