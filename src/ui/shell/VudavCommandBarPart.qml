import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// The open command bar of VudavCommandBar: the search field and the
// shortcut button, with the palette hanging under them.
Item {
    id: part

    required property QtObject shell
    required property string prompt
    required property string commandHint

    implicitHeight: bar.implicitHeight

    // Focus follows the shell: opening the bar puts the insertion
    // point in it, also when the bar is made by that opening, and
    // closing it (Escape, a row chosen) gives the keyboard back to
    // where it was, else to no control, so that what is typed next
    // does not open the bar again.
    property Item keyboardBefore: null
    function followFocus() {
        if (part.shell.commandFocused && !field.inputFocused) {
            part.keyboardBefore = part.Window.activeFocusItem
            Qt.callLater(field.focusInput)
        } else if (!part.shell.commandFocused && field.inputFocused) {
            Qt.callLater(part.giveKeyboardBack)
        }
    }
    function giveKeyboardBack(): void {
        const before = part.keyboardBefore
        part.keyboardBefore = null
        // A row's own work (Focus Composer) may have moved it already.
        if (part.shell.commandFocused || !field.inputFocused)
            return
        if (!VudavFocus.holds(part, before) && VudavFocus.focusFirst([before]))
            return
        // The window's own item is the scope that holds the field: focusing
        // it would leave the focus where it is, in the field now hidden,
        // which takes what is typed next and opens the bar again.
        const focused = part.Window.activeFocusItem
        if (focused !== null && VudavFocus.holds(part, focused))
            focused.focus = false
    }

    Component.onCompleted: part.followFocus()

    RowLayout {
        id: bar

        anchors.fill: parent
        spacing: 8

        VudavSearchField {
            id: field

            objectName: "commandBarField"
            Layout.fillWidth: true
            prompt: part.prompt
            showsCommandHint: false
            onTextEdited: part.shell.commandText = field.text
            onSubmitted: part.shell.submitCommand()
            onInputFocusedChanged: part.shell.commandFocused = field.inputFocused
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Down || event.key === Qt.Key_Up || event.key === Qt.Key_Escape)
                    event.accepted = part.shell.commandKey(event.key)
            }

            Binding {
                target: field
                property: "text"
                value: part.shell.commandText
            }
        }

        T.AbstractButton {
            id: shortcutButton

            objectName: "commandBarShortcutButton"
            implicitWidth: shortcutText.implicitWidth + 8
            implicitHeight: 30
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: "Open command bar"
            contentItem: Text {
                id: shortcutText

                text: part.commandHint
                textFormat: Text.PlainText
                font: VudavTheme.monoFont
                color: VudavTheme.tertiaryText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
            onClicked: part.shell.openCommandBar()
            VudavToolTip { text: "Open the command bar (" + part.commandHint + ")"; shown: parent.hovered }
        }
    }

    Connections {
        target: part.shell

        function onCommandFocusedChanged() {
            part.followFocus()
        }
    }

    VudavPaletteList {
        objectName: "VudavPaletteList"
        anchors.top: bar.bottom
        anchors.topMargin: 6
        anchors.left: bar.left
        width: bar.width
        z: 10
        rows: part.shell.paletteRowsModel
        highlighted: part.shell.paletteIndex
        searching: part.shell.searchingMessages
        onOpened: index => part.shell.openPaletteRow(index)
    }
}
