import QtQuick
import QtQuick.Templates as T

// Qt remembers which control inside a popup had the focus when it closed,
// and gives it that control again when the popup next opens: after a press
// on a sheet's or a confirmation's button, a space bar or Return struck
// while reading the next one would press that button again, unseen, be it
// a deletion or a rewind. The popup's buttons forget it as it closes; one
// that opens to a field or a default button gives that the focus itself.
QtObject {
    id: reset

    required property T.Popup popup

    // Untyped: Qt 6.4's compiled form of a typed walk of `children` crashes.
    function forget(item) {
        // A button, by what every button has and a mouse area lacks.
        if (item.focus && "pressed" in item && "checkable" in item)
            item.focus = false
        for (let i = 0; i < item.children.length; ++i)
            reset.forget(item.children[i])
    }

    readonly property Connections closing: Connections {
        target: reset.popup

        function onClosed() {
            const content = reset.popup.contentItem
            if (content && content.parent)
                reset.forget(content.parent)
        }
    }
}
