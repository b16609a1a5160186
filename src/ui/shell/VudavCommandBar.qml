import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// The search row at the top of the content: a magnifier button while
// collapsed; the command bar (search field and shortcut button) with the
// palette hanging under it while expanded. The shell view-model owns the
// query, the highlight, the focus flag and what choosing a row does; this
// file binds them and forwards keys and clicks.
//
//   VudavCommandBar { shell: root.shell; commandHint: "Ctrl+K" }
Item {
    id: root

    required property QtObject shell
    property string commandHint: "Ctrl+K"
    readonly property string prompt: "Search projects, chats and commands"

    objectName: "searchTriggerRow"
    implicitWidth: root.shell.showsPalette ? 620 : collapsed.implicitWidth
    // The row keeps the magnifier's height, open or not: the bar, a little
    // taller, floats over the gap below it as its list does, rather than
    // push the screen down while it is open.
    implicitHeight: collapsed.implicitHeight

    // Plain buttons: no bezel, the whole frame takes clicks.
    T.AbstractButton {
        id: collapsed

        objectName: "collapsedSearchButton"
        anchors.right: parent.right
        visible: !root.shell.showsPalette
        implicitWidth: 30
        hoverEnabled: true
        implicitHeight: 30
        Accessible.role: Accessible.Button
        Accessible.name: "Search projects, chats and commands"
        onClicked: root.shell.openCommandBar()

        contentItem: VudavIconView {
            icon: "magnifyingglass"
            size: 13
            color: VudavTheme.secondaryText
        }
        VudavToolTip { text: "Search (" + root.commandHint + ")"; shown: parent.hovered }
    }

    // The bar and its palette, made the first time the bar opens: a window
    // starts with the magnifier alone.
    VudavShownOnDemand {
        id: expanded

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: expanded.implicitHeight
        when: root.shell.showsPalette

        Item {
            id: part

            implicitHeight: bar.implicitHeight

            // Focus follows the shell: opening the bar puts the insertion
            // point in it, also when the bar is made by that opening, and
            // closing it (Escape, a row chosen) gives the keyboard back to
            // where it was, else to no control, so that what is typed next
            // does not open the bar again.
            property Item keyboardBefore: null
            function followFocus() {
                if (root.shell.commandFocused && !field.inputFocused) {
                    part.keyboardBefore = root.Window.activeFocusItem
                    Qt.callLater(field.focusInput)
                } else if (!root.shell.commandFocused && field.inputFocused) {
                    Qt.callLater(part.giveKeyboardBack)
                }
            }
            function giveKeyboardBack(): void {
                const before = part.keyboardBefore
                part.keyboardBefore = null
                // A row's own work (Focus Composer) may have moved it already.
                if (root.shell.commandFocused || !field.inputFocused)
                    return
                if (!VudavFocus.holds(part, before) && VudavFocus.focusFirst([before]))
                    return
                if (root.Window.contentItem)
                    root.Window.contentItem.forceActiveFocus(Qt.OtherFocusReason)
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
                    prompt: root.prompt
                    showsCommandHint: false
                    onTextEdited: root.shell.commandText = field.text
                    onSubmitted: root.shell.submitCommand()
                    onInputFocusedChanged: root.shell.commandFocused = field.inputFocused
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Down || event.key === Qt.Key_Up || event.key === Qt.Key_Escape)
                            event.accepted = root.shell.commandKey(event.key)
                    }

                    Binding {
                        target: field
                        property: "text"
                        value: root.shell.commandText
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

                        text: root.commandHint
                        font: VudavTheme.monoFont
                        color: VudavTheme.tertiaryText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        Accessible.ignored: true
                    }
                    onClicked: root.shell.openCommandBar()
                    VudavToolTip { text: "Open the command bar (" + root.commandHint + ")"; shown: parent.hovered }
                }
            }

            Connections {
                target: root.shell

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
                rows: root.shell.paletteRowsModel
                highlighted: root.shell.paletteIndex
                searching: root.shell.searchingMessages
                onOpened: index => root.shell.openPaletteRow(index)
            }
        }
    }
}
