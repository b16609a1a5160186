import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The review's left column: the snapshot card with its capture button and
// the review's error line, the changed files with their menu and the Quick
// Look sheet, and the review rows. VudavReviewSidebarModel decides; the
// model captures and loads.
Item {
    id: root

    required property QtObject model
    readonly property VudavReviewSidebarModel sidebar: sidebarModel
    property alias showSummary: sidebarModel.showSummary
    property alias showComments: sidebarModel.showComments
    // The screen's comment list: how many there are and how many are open.
    property int commentCount: 0
    property int unresolvedComments: 0

    objectName: "reviewSidebar"

    VudavReviewSidebarModel {
        id: sidebarModel
        model: root.model
    }

    VudavBackground {
        anchors.fill: parent
        material: "level1"
    }

    QuickLookPreview {
        path: sidebarModel.quickLookPath
        onClosed: sidebarModel.closeQuickLook()
    }

    // A short window (a small screen at a large scale) leaves the column
    // less height than its rows need: it scrolls, rather than run its last
    // rows out under its edge where nothing can reach them.
    VudavScrollView {
        id: sidebarScroller

        objectName: "reviewSidebarScroller"
        anchors.fill: parent
        padding: 12
        contentHeight: sidebarContent.height

        ColumnLayout {
            id: sidebarContent

            width: sidebarScroller.availableWidth
            spacing: 12
            // Given once the rows are laid out: arranging them at a new
            // height wraps their texts again, which asks for the height anew.
            Binding on height {
                delayed: true
                value: Math.max(sidebarScroller.availableHeight, sidebarContent.implicitHeight)
            }

            Text {
                text: "Changes"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.name: text
            }

            VudavCard {
                objectName: "snapshotCard"
                Layout.fillWidth: true
                Accessible.name: "Snapshot"
                ColumnLayout {
                    // The card is as wide as the column, not as its longest line.
                    width: parent ? parent.width : implicitWidth
                    spacing: 6
                    // The column is narrow: the pill goes under the title rather
                    // than cutting it.
                    Flow {
                        id: snapshotHeader

                        visible: sidebarModel.cardState === "snapshot"
                        Layout.fillWidth: true
                        spacing: 8
                        Row {
                            spacing: 8
                            VudavIconView {
                                anchors.verticalCenter: parent.verticalCenter
                                icon: "layers"; size: 14; color: VudavTheme.secondaryText
                            }
                            Text {
                                objectName: "snapshotTitle"
                                width: Math.min(implicitWidth, snapshotHeader.width - 22)
                                text: sidebarModel.snapshotTitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: VudavTheme.headingFont
                                color: VudavTheme.text
                                Accessible.name: text
                            }
                        }
                        VudavStatusPill { objectName: "snapshotStatus"; status: sidebarModel.snapshotStatus }
                    }
                    Text {
                        objectName: "snapshotCapturedLine"
                        visible: sidebarModel.cardState === "snapshot"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        text: sidebarModel.capturedLine
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        Accessible.name: text
                    }
                    Text {
                        visible: sidebarModel.cardState !== "snapshot"
                        Layout.fillWidth: true
                        text: sidebarModel.cardState === "noProject" ? "No project selected." : "No snapshots yet."
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: sidebarModel.cardState === "noProject" ? VudavTheme.bodyFont : VudavTheme.headingFont
                        color: sidebarModel.cardState === "noProject" ? VudavTheme.secondaryText : VudavTheme.text
                        Accessible.name: text
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: sidebarModel.cardState !== "snapshot"
                        Layout.fillWidth: true
                        text: sidebarModel.cardState === "noProject" ? "Select a project to review its changes."
                                                                      : "Capture the working tree to start a review."
                        wrapMode: Text.WordWrap
                        font: VudavTheme.bodyFont
                        color: sidebarModel.cardState === "noProject" ? VudavTheme.tertiaryText : VudavTheme.secondaryText
                        Accessible.name: text
                    }
                    RowLayout {
                        visible: sidebarModel.cardState !== "noProject"
                        spacing: 8
                        VudavButton {
                            id: captureButton

                            objectName: sidebarModel.cardState === "snapshot" ? "recaptureButton" : "captureButton"
                            kind: sidebarModel.cardState === "snapshot" ? "secondary" : "primary"
                            text: sidebarModel.cardState === "snapshot" ? "Recapture snapshot" : "Capture snapshot"
                            enabled: sidebarModel.recaptureEnabled
                            onClicked: sidebarModel.recapture()
                        }
                        VudavSpinner {
                            visible: sidebarModel.recapturing
                        }
                    }
                    TextEdit {
                        objectName: "reviewChangesError"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: sidebarModel.changesError
                        font: VudavTheme.bodyFont
                        color: VudavTheme.danger
                        Accessible.name: text
                    }
                }
            }

            VudavSectionHeader { title: "Files"; Layout.fillWidth: true }

            Text {
                objectName: "reviewNoFiles"
                visible: !sidebarModel.hasFiles
                Layout.fillWidth: true
                text: "No changed files."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.tertiaryText
                Accessible.name: text
            }
            ListView {
                id: fileList
                objectName: "reviewFileList"
                visible: sidebarModel.hasFiles
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 60
                // The column's room to give, not its own height asked back:
                // the column is as tall as its rows need, in a short window.
                Layout.preferredHeight: 60
                clip: true
                spacing: 4
                // The selection is the view-model's; the list has no current
                // row of its own to hand the focus to.
                currentIndex: -1
                // Keyed: choosing a file rewrites every row's selection, and
                // the row pressed keeps the keyboard.
                model: VudavKeyedRows {
                    keyField: "path"
                    rows: sidebarModel.files
                }
                // Tab walks the rows (and opens their menu): the list follows.
                VudavFocusFollower {
                    flickable: fileList
                }
                // A new snapshot empties the list and fills it again: a row
                // that held the keyboard goes with it (hidden first, then let
                // go of), and the keyboard goes to the capture button above,
                // rather than stay on the list itself or on the hidden row.
                readonly property VudavFocusKeeper keeper: VudavFocusKeeper {
                    place: fileList
                    onLost: VudavFocus.focusFirst([captureButton])
                }
                // From the row that has the keyboard, which keeps it; a list
                // with nothing to scroll leaves them to the screen.
                Keys.onPressed: (event) => {
                    const pages = VudavPageKeys.pages(event.key, event.modifiers)
                    if (pages !== 0)
                        event.accepted = VudavPageKeys.scroll(fileList, pages)
                }
                delegate: VudavAbstractButton {
                    id: fileRow
                    required property var modelData
                    width: ListView.view.width
                    padding: 6
                    objectName: "reviewFile:" + modelData.path
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData.accessibleName
                    Accessible.selected: modelData.selected
                    onClicked: sidebarModel.selectFile(modelData.path)
                    background: Rectangle {
                        radius: 10
                        color: fileRow.modelData.selected ? Qt.alpha(VudavTheme.accentFill, 0.14) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Text {
                            Layout.preferredWidth: 14
                            horizontalAlignment: Text.AlignHCenter
                            text: fileRow.modelData.kind
                            textFormat: Text.PlainText
                            font: VudavTheme.monoFont
                            color: VudavTheme[fileRow.modelData.kindColor]
                        }
                        Text {
                            objectName: "reviewFileName"
                            Layout.fillWidth: true
                            text: fileRow.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: VudavTheme.labelFont
                            color: VudavTheme.text
                        }
                        Text {
                            text: fileRow.modelData.stats
                            textFormat: Text.PlainText
                            font: VudavTheme.monoFont
                            color: VudavTheme.secondaryText
                        }
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: fileMenu.popup()
                    }
                    // The keyboard's way to the same menu, under the row.
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Menu
                                || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                            fileMenu.popup(fileRow, 0, fileRow.height)
                            fileMenu.make().currentIndex = 0
                            event.accepted = true
                        }
                    }
                    VudavMenuOnDemand {
                        id: fileMenu

                        VudavMenu {
                            objectName: "reviewFileMenu"
                            VudavMenuItem {
                                objectName: "reviewFileOpen"
                                text: "Open"
                                Accessible.name: text
                                onTriggered: sidebarModel.open(fileRow.modelData.path)
                            }
                            VudavMenuItem {
                                objectName: "reviewFileReveal"
                                text: "Reveal in the file manager"
                                Accessible.name: text
                                onTriggered: sidebarModel.reveal(fileRow.modelData.path)
                            }
                            VudavMenuItem {
                                objectName: "reviewFileCopyPath"
                                text: "Copy Relative Path"
                                Accessible.name: text
                                onTriggered: sidebarModel.copyPath(fileRow.modelData.path)
                            }
                            VudavMenuItem {
                                objectName: "reviewFileViewDiff"
                                text: "View Diff"
                                Accessible.name: text
                                onTriggered: sidebarModel.selectFile(fileRow.modelData.path)
                            }
                            VudavMenuItem {
                                objectName: "reviewFileQuickLook"
                                text: "Quick Look"
                                Accessible.name: text
                                onTriggered: sidebarModel.quickLook(fileRow.modelData.path)
                            }
                        }
                    }
                    VudavToolTip { text: modelData.shownPath; shown: parent.hovered }
                }
            }
            Item { visible: !sidebarModel.hasFiles; Layout.fillHeight: true }

            VudavSectionHeader { title: "Review"; Layout.fillWidth: true }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                VudavAbstractButton {
                    id: summaryRow
                    objectName: "summaryToggle"
                    Layout.fillWidth: true
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: "Latest assistant message"
                    Accessible.description: sidebarModel.showSummary ? "On" : "Off"
                    Accessible.selected: sidebarModel.showSummary
                    checked: sidebarModel.showSummary
                    onClicked: sidebarModel.toggleSummary()
                    contentItem: RowLayout {
                        spacing: 8
                        VudavIconView {
                            icon: "sparkles"; size: 13
                            color: sidebarModel.showSummary ? VudavTheme.accent : VudavTheme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Latest assistant message"
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: VudavTheme.labelFont
                            color: sidebarModel.showSummary ? VudavTheme.text : VudavTheme.secondaryText
                        }
                    }
                }
                VudavAbstractButton {
                    objectName: "commentsToggle"
                    visible: root.commentCount > 0
                    Layout.fillWidth: true
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: sidebarModel.commentsTitle(root.unresolvedComments)
                    Accessible.description: sidebarModel.showComments ? "On" : "Off"
                    Accessible.selected: sidebarModel.showComments
                    checked: sidebarModel.showComments
                    onClicked: sidebarModel.toggleComments()
                    contentItem: RowLayout {
                        spacing: 8
                        VudavIconView {
                            icon: "slash"; size: 13
                            color: sidebarModel.showComments ? VudavTheme.accent : VudavTheme.secondaryText
                        }
                        Text {
                            objectName: "commentsToggleTitle"
                            Layout.fillWidth: true
                            text: sidebarModel.commentsTitle(root.unresolvedComments)
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: VudavTheme.labelFont
                            color: sidebarModel.showComments ? VudavTheme.text : VudavTheme.secondaryText
                        }
                    }
                }
                VudavAbstractButton {
                    objectName: "worktreeRow"
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Button
                    Accessible.name: sidebarModel.worktreeTitle
                    onClicked: sidebarModel.toggleWorktreePath()
                    contentItem: RowLayout {
                        spacing: 8
                        VudavIconView { icon: "branch"; size: 13; color: VudavTheme.secondaryText }
                        Text {
                            Layout.fillWidth: true
                            text: sidebarModel.worktreeTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: VudavTheme.labelFont
                            color: VudavTheme.secondaryText
                        }
                    }
                    VudavToolTip { text: sidebarModel.worktreePath; shown: parent.hovered }
                }
                Text {
                    objectName: "reviewVersionLine"
                    Layout.topMargin: 4
                    text: sidebarModel.versionLine
                    textFormat: Text.PlainText
                    font: VudavTheme.monoFont
                    color: VudavTheme.tertiaryText
                    Accessible.name: text
                }
            }
        }
    }
}
