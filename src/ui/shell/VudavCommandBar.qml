import QtQuick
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

        // Named by file: the field and the palette stay out of the
        // compile that the window's first frame waits for.
        source: "VudavCommandBarPart.qml"
        initial: ({
            shell: root.shell,
            prompt: root.prompt,
            commandHint: Qt.binding(() => root.commandHint)
        })
    }
}
