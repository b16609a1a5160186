import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The guide as a modal sheet of 720 × 560: the help screen over a bar with
// Done, which Escape also runs.
//
//   VudavGuideSheet { shell: root.shell }   // open while shell.showingGuide
VudavSheet {
    id: root

    required property QtObject shell

    objectName: "VudavGuideSheet"
    anchors.centerIn: T.Overlay.overlay
    // The overlay spans the menu bar too: the sheet keeps clear of it.
    topMargin: (T.ApplicationWindow.menuBar ? T.ApplicationWindow.menuBar.height : 0) + 8
    bottomMargin: 8
    // Smaller only in a window too small for it (a small or scaled screen),
    // where Done would otherwise fall off its foot.
    width: Math.min(720, (T.Overlay.overlay ? T.Overlay.overlay.width : 720) - 16)
    height: Math.min(560, (T.Overlay.overlay ? T.Overlay.overlay.height : 560) - root.topMargin - root.bottomMargin)
    modal: true
    padding: 0
    shown: root.shell.showingGuide
    closePolicy: T.Popup.CloseOnEscape
    onDismissed: root.shell.showingGuide = false

    // The help screen is made the first time the guide opens, and kept.
    property bool helpMade: false

    onAboutToShow: root.helpMade = true
    initialFocusItem: help.item ? help.item.searchField : null

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 0

        Loader {
            id: help

            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.helpMade

            sourceComponent: VudavHelpScreen {
                help: root.shell.help
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: VudavTheme.hairline
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12

            Item {
                Layout.fillWidth: true
            }
            VudavButton {
                objectName: "guideDoneButton"
                kind: "primary"
                text: "Done"
                onClicked: root.shell.showingGuide = false
            }
        }
    }
}
