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
// With `choosesFiles` it lists the folder's files too and chooses one of
// them, into `selectedFiles`, or with `choosesSeveral` one or more (Ctrl and
// Shift with a click or an arrow, Ctrl+A for all); a folder is gone into,
// never chosen.
//
// With `savesFile` it names a file to save, into `selectedFile`: `fileName`
// in the folder shown, with the first of `fileSuffixes` added when the name
// ends in none of them. A file that exists is replaced once the person says
// so.
//
//   VudavFolderPanel {
//       title: "Save the bundle"
//       savesFile: true
//       fileName: "bundle.tgz"
//       fileSuffixes: ["tgz", "gz"]
//       onAccepted: save(selectedFile)
//   }
//
// open() shows it; accept() and reject() end it as its buttons do, and
// acceptReplacing() as a save's Replace does.
VudavPopup {
    id: root

    property string title
    // The label of the choosing button; "Open" when empty.
    property string acceptLabel
    // Where the next opening starts, when it is a folder.
    property url currentFolder
    property bool choosesFiles: false
    // Whether several files may be chosen at once.
    property bool choosesSeveral: false
    property bool savesFile: false
    // The name a save starts with.
    property string fileName
    // The suffixes a saved file may end in, the one added first.
    property var fileSuffixes: []
    // The file to save, when savesFile, set just before accepted().
    property url selectedFile
    // The folder chosen, set just before accepted().
    property url selectedFolder
    // The files chosen, when choosesFiles, set just before accepted().
    property var selectedFiles: []
    readonly property FolderPanelModel panel: FolderPanelModel {
        listsFiles: root.choosesFiles || root.savesFile
        picksSeveral: root.choosesSeveral
    }
    readonly property string highlighted: root.panel.current
    readonly property string typedPath: pathField.text === root.panel.folder ? "" : pathField.text

    signal accepted()
    signal rejected()

    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
        isPanel: true
    }

    function accept() {
        root.choose(false)
    }
    // A save over the file that exists, once the person said so.
    function acceptReplacing() {
        root.choose(true)
    }
    function choose(replace) {
        if (root.savesFile) {
            const file = root.panel.chooseSaveFile(root.typedPath, nameField.text, root.fileSuffixes, replace)
            if (file.toString() === "")
                return
            root.selectedFile = file
        } else if (root.choosesFiles) {
            const files = root.panel.chooseFiles(root.typedPath)
            if (files.length === 0)
                return
            root.selectedFiles = files
        } else {
            const chosen = root.panel.choose(root.typedPath)
            if (chosen.toString() === "")
                return
            root.selectedFolder = chosen
        }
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
        // A save types its name first: its folder is not shown selected.
        if (!root.savesFile || pathField.activeFocus)
            pathField.selectAll()
    }

    onAboutToShow: {
        root.ending = false
        root.panel.begin(root.currentFolder)
        root.showFolderInField()
        nameField.text = root.fileName
    }
    onOpened: {
        if (root.savesFile) {
            // The name is what a save changes most; its suffix stays.
            nameField.forceActiveFocus()
            const dot = nameField.text.lastIndexOf(".")
            nameField.select(0, dot > 0 ? dot : nameField.text.length)
        } else {
            pathField.forceActiveFocus()
            pathField.selectAll()
        }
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
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        RowLayout {
            visible: root.savesFile
            Layout.fillWidth: true
            spacing: 8

            Text {
                text: "Save as:"
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                Accessible.ignored: true
            }
            VudavTextField {
                id: nameField

                objectName: "folderPanelFileName"
                Layout.fillWidth: true
                enabled: root.savesFile
                Accessible.name: "Save as"
                onTextEdited: root.panel.forgetReplacing()
                onAccepted: root.accept()
            }
        }

        RowLayout {
            objectName: "folderPanelReplacing"
            visible: root.panel.replacing !== ""
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "folderPanelReplacingText"
                Layout.fillWidth: true
                text: "\u201C" + root.panel.replacing + "\u201D already exists. Do you want to replace it?"
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.warningText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            VudavButton {
                objectName: "folderPanelReplace"
                kind: "dangerGhost"
                text: "Replace"
                onClicked: root.acceptReplacing()
            }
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
                placeholderText: root.choosesFiles ? "File or folder path" : "Folder path"
                Accessible.name: placeholderText
                font: VudavTheme.monoFont
                // Return goes to the folder typed; a second Return chooses it.
                // A file typed is chosen at once.
                onAccepted: {
                    if (pathField.text === root.panel.folder || root.choosesFiles)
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
            textFormat: Text.PlainText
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
                // Subfolders first, then files; the pick is the panel model's.
                model: root.panel.subfolders.map(name => ({ name: name, folder: true }))
                       .concat(root.panel.files.map(name => ({ name: name, folder: false })))
                currentIndex: -1
                keyNavigationEnabled: false
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: (root.panel.listsFiles ? "Folders and files in " : "Folders in ") + root.panel.folder
                T.ScrollBar.vertical: VudavScrollBar {}
                Keys.onDownPressed: (event) => { event.accepted = root.panel.move(1, event.modifiers & Qt.ShiftModifier) }
                Keys.onUpPressed: (event) => { event.accepted = root.panel.move(-1, event.modifiers & Qt.ShiftModifier) }
                Keys.onReturnPressed: root.accept()
                Keys.onEnterPressed: root.accept()
                Keys.onSpacePressed: (event) => {
                    event.accepted = root.highlighted !== ""
                    if (event.accepted)
                        root.panel.pick(root.highlighted, Qt.ControlModifier)
                }
                Keys.onPressed: (event) => {
                    if (root.choosesSeveral && event.matches(StandardKey.SelectAll)) {
                        root.panel.pickAll()
                        event.accepted = true
                    }
                }

                delegate: Rectangle {
                    id: row

                    required property var modelData
                    required property int index
                    readonly property bool picked: root.choosesFiles ? root.panel.picked.indexOf(row.modelData.name) >= 0
                                                                      : root.highlighted === row.modelData.name
                    readonly property bool current: root.highlighted === row.modelData.name

                    objectName: "folderPanelRow_" + row.modelData.name
                    width: ListView.view.width
                    height: 26
                    radius: 4
                    color: row.picked ? VudavTheme.withOpacity(VudavTheme.accentFill, 0.18) : "transparent"
                    // While the list has the keyboard, its row says so, and
                    // stays in sight as it moves.
                    border.width: row.current && folders.activeFocus ? 2 : 0
                    border.color: VudavTheme.accentFill
                    onCurrentChanged: if (row.current && folders.activeFocus)
                                          folders.positionViewAtIndex(row.index, ListView.Contain)
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.modelData.name
                    Accessible.selected: row.picked
                    // A reader's press picks the row, as one click does.
                    Accessible.onPressAction: row.pickOnce(Qt.NoModifier)

                    function pickOnce(modifiers: int) {
                        root.panel.pick(row.modelData.name, modifiers)
                        // A save over a file listed takes its name.
                        if (root.savesFile && !row.modelData.folder) {
                            nameField.text = row.modelData.name
                            root.panel.forgetReplacing()
                        }
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8

                        VudavIconView {
                            icon: row.modelData.folder ? "folder" : "doc"
                            size: 13
                            color: VudavTheme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: VudavTheme.bodyFont
                            color: VudavTheme.text
                        }
                    }
                    // One click picks it, two go into a folder or choose a file.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: (mouse) => row.pickOnce(mouse.modifiers)
                        onDoubleClicked: {
                            if (row.modelData.folder) {
                                root.panel.enter(row.modelData.name)
                            } else {
                                root.panel.pick(row.modelData.name)
                                if (root.savesFile)
                                    nameField.text = row.modelData.name
                                root.accept()
                            }
                        }
                    }
                }
            }

            Text {
                visible: folders.count === 0
                anchors.centerIn: parent
                text: root.panel.listsFiles ? "Nothing here" : "No folders here"
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: root.choosesFiles && root.panel.picked.length > 1
                      ? root.panel.picked.length + " files in " + root.panel.folder
                      : root.highlighted !== "" ? root.panel.folder + "/" + root.highlighted : root.panel.folder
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
                text: root.acceptLabel !== "" ? root.acceptLabel : root.savesFile ? "Save" : "Open"
                // A file panel with nothing picked or typed has nothing to
                // open, and a save panel with no name nothing to save.
                enabled: root.savesFile ? nameField.text.trim() !== ""
                                        : !root.choosesFiles || root.typedPath !== "" || root.panel.picked.length > 0
                onClicked: root.accept()
            }
        }
    }
}
