import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// A side column offered as a sheet when the window is too narrow for it: a
// Done button, after the sheet's title when it has one, over the hosted
// view, on the ground colour. Done and Escape both run `done`; the caller
// clears its flag there.
//
//   VudavCompactSheet {
//       open: screen.showCompactProjects
//       minimumWidth: 300; minimumHeight: 500
//       content: Component { RidirAravSidebar { model: root.model } }
//       onDone: screen.showCompactProjects = false
//   }
VudavSheet {
    id: root

    property bool open: false
    // The heading at the left of the Done row; none when empty.
    property string title
    property Component content
    property real minimumWidth: 300
    property real minimumHeight: 500

    signal done()

    anchors.centerIn: T.Overlay.overlay
    // The overlay spans the menu bar too: the sheet keeps clear of it, and
    // in a short window gives up its minimum height before it covers it.
    topMargin: (T.ApplicationWindow.menuBar ? T.ApplicationWindow.menuBar.height : 0) + 8
    bottomMargin: 8
    width: Math.max(root.minimumWidth, root.implicitWidth)
    height: Math.min(Math.max(root.minimumHeight, root.implicitHeight),
                     (T.Overlay.overlay ? T.Overlay.overlay.height : root.minimumHeight) - root.topMargin - root.bottomMargin)
    modal: true
    padding: 0
    // A column of the screen shown as a sheet: nothing entered in it is lost by quitting.
    preventsQuit: false
    shown: root.open
    accessibleName: root.title
    closePolicy: T.Popup.CloseOnEscape
    onDismissed: root.done()

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12

            Text {
                objectName: "compactSheetTitle"
                visible: root.title !== ""
                text: root.title
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: root.title
            }
            Item { Layout.fillWidth: true }
            VudavButton {
                objectName: "compactSheetDone"
                text: "Done"
                onClicked: root.done()
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.content
            active: root.open
        }
    }
}
