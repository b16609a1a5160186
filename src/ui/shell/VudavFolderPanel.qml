import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The window's one folder panel: the folder being looked at, with a field
// to type a path into, its subfolders, and the choice. It starts in the
// caller's folder, else where the last choice was made, else at home.
//
//   VudavFolderPanel {
//       title: "Open a project folder (import runs nothing)"
//       onAccepted: use(selectedFolder)
//   }
//
// open() shows it; accept() and reject() end it as its buttons do.
VudavPopup {
    id: root

    property string title
    // The label of the choosing button; "Open" when empty.
    property string acceptLabel
    // Where the next opening starts, when it is a folder.
    property url currentFolder
    // The folder chosen, set just before accepted().
    property url selectedFolder
    readonly property FolderPanelModel panel: FolderPanelModel {}
    property string highlighted

    signal accepted()
    signal rejected()

    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
        isPanel: true
    }

    function accept() {
        const chosen = root.panel.choose(pathField.text === root.panel.folder ? "" : pathField.text,
                                         root.highlighted)
        if (chosen.toString() === "")
            return
        root.selectedFolder = chosen
        root.ending = true
        root.close()
        root.accepted()
    }
    function reject() {
        root.ending = true
        root.close()
        root.rejected()
    }

    property bool ending: false

    parent: T.Overlay.overlay
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(600, (parent ? parent.width : 600) - 40)
    height: Math.min(460, (parent ? parent.height : 460) - 40)
    modal: true
    focus: true
    padding: 16
    closePolicy: T.Popup.CloseOnEscape

    // The folder shown fills the field selected, as a file chooser's location
    // does: whatever a person types replaces it, so "/srv/app" typed at once
    // is that folder, not the shown one with it appended.
    function showFolderInField() {
        pathField.text = root.panel.folder
        pathField.selectAll()
    }

    onAboutToShow: {
        root.ending = false
        root.highlighted = ""
        root.panel.begin(root.currentFolder)
        root.showFolderInField()
    }
    onOpened: {
        pathField.forceActiveFocus()
        pathField.selectAll()
    }
    // Escape closes without a choice.
    onClosed: if (!root.ending) root.rejected()

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    Connections {
        target: root.panel

        function onChanged() {
            root.highlighted = ""
            // A path that named no folder stays as typed, to be corrected.
            if (root.panel.pathError === "")
                root.showFolderInField()
        }
    }

    contentItem: ColumnLayout {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title

        Text {
            Layout.fillWidth: true
            text: root.title
            font: VudavTheme.headingFont
            color: VudavTheme.text
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            VudavButton {
                objectName: "folderPanelUp"
                text: "Up"
                enabled: root.panel.canGoUp
                // A click leaves the typing in the path field; Tab still reaches it.
                focusPolicy: Qt.TabFocus
                Accessible.name: "Enclosing folder"
                onClicked: root.panel.up()
            }
            VudavTextField {
                id: pathField

                objectName: "folderPanelPath"
                Layout.fillWidth: true
                placeholderText: "Folder path"
                Accessible.name: "Folder path"
                font: VudavTheme.monoFont
                // Return goes to the folder typed; a second Return chooses it.
                onAccepted: {
                    if (pathField.text === root.panel.folder)
                        root.accept()
                    else
                        root.panel.goTo(pathField.text)
                }
            }
        }

        Text {
            objectName: "folderPanelError"
            visible: text !== ""
            Layout.fillWidth: true
            text: root.panel.pathError
            font: VudavTheme.captionFont
            color: VudavTheme.dangerText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 6
            color: VudavTheme.ground2
            border.color: VudavTheme.hairline

            ListView {
                id: folders

                objectName: "folderPanelList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: root.panel.subfolders
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: "Folders in " + root.panel.folder
                T.ScrollBar.vertical: VudavScrollBar {}

                delegate: Rectangle {
                    id: row

                    required property string modelData

                    objectName: "folderPanelRow_" + row.modelData
                    width: ListView.view.width
                    height: 26
                    radius: 4
                    color: root.highlighted === row.modelData ? VudavTheme.withOpacity(VudavTheme.accentFill, 0.18)
                                                              : "transparent"
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.modelData
                    Accessible.selected: root.highlighted === row.modelData

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8

                        VudavIconView {
                            icon: "folder"
                            size: 13
                            color: VudavTheme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: VudavTheme.bodyFont
                            color: VudavTheme.text
                        }
                    }
                    // One click picks it, two go into it.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.highlighted = row.modelData
                        onDoubleClicked: root.panel.enter(row.modelData)
                    }
                }
            }

            Text {
                visible: folders.count === 0
                anchors.centerIn: parent
                text: "No folders here"
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: root.highlighted !== "" ? root.panel.folder + "/" + root.highlighted : root.panel.folder
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
            }
            VudavButton {
                objectName: "folderPanelCancel"
                text: "Cancel"
                onClicked: root.reject()
            }
            VudavButton {
                objectName: "folderPanelChoose"
                kind: "primary"
                text: root.acceptLabel !== "" ? root.acceptLabel : "Open"
                onClicked: root.accept()
            }
        }
    }
}
