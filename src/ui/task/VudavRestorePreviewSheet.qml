import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The confirmation before a rewind: what the rewind would do with each path,
// grouped, what it leaves alone, how to undo it, and why it is refused now.
// Shown while the model holds a restore plan; every way of closing it asks
// the inspector to drop the plan. Return never presses Restore.
VudavSheet {
    id: root

    required property RidirAravInspectorModel inspector

    objectName: "VudavRestorePreviewSheet"
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape
    anchors.centerIn: T.Overlay.overlay
    padding: 20
    // At least 440 wide for its content; long notes wrap instead of widening it.
    width: Math.min(600, Math.max(480, (T.Overlay.overlay ? T.Overlay.overlay.width : 600) - 40))
    // No taller than the window: the list of paths scrolls instead.
    height: Math.min(implicitHeight, (T.Overlay.overlay ? T.Overlay.overlay.height : implicitHeight) - 40)
    shown: root.inspector.restoreSheetShown
    onDismissed: root.inspector.closeRestorePreview()

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: root.inspector.restoreHeading

        Text {
            objectName: "restoreHeading"
            Layout.minimumWidth: 440
            Layout.fillWidth: true
            text: root.inspector.restoreHeading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VudavTheme.headingFont
            color: VudavTheme.text
            Accessible.name: text
        }

        Text {
            objectName: "restoreCommitNote"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.inspector.restoreCommitNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VudavTheme.captionFont
            color: root.inspector.restoreCommitNoteIsWarning ? VudavTheme.warningText : VudavTheme.secondaryText
            Accessible.name: text
        }

        Text {
            textFormat: Text.PlainText
            objectName: "restoreNothingToRewind"
            visible: !root.inspector.restoreHasActions
            Layout.fillWidth: true
            text: "Nothing to rewind. The files already match this checkpoint."
            wrapMode: Text.Wrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }

        // The paths scroll, so a rewind of many files keeps the notes and
        // the buttons below them in the window.
        VudavScrollView {
            id: groupsScroll

            objectName: "restoreGroupsScroll"
            visible: root.inspector.restoreHasActions
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: groupsColumn.implicitHeight
            Layout.minimumHeight: Math.min(groupsColumn.implicitHeight, 80)
            contentHeight: groupsColumn.implicitHeight
            // Shown while the list is cut, so the paths below are seen to be there.
            T.ScrollBar.vertical.policy: groupsScroll.contentHeight > groupsScroll.availableHeight
                                         ? T.ScrollBar.AlwaysOn : T.ScrollBar.AsNeeded

            ColumnLayout {
                id: groupsColumn

                width: groupsScroll.availableWidth
                spacing: 10

                Repeater {
                    model: root.inspector.restoreGroups

                    ColumnLayout {
                        id: group

                        required property var modelData
                        required property int index

                        objectName: "restoreGroup" + group.index
                        spacing: 2
                        Layout.fillWidth: true

                        Text {
                            objectName: "restoreGroupHeader"
                            text: group.modelData.header
                            textFormat: Text.PlainText
                            font: VudavTheme.labelFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Repeater {
                            model: group.modelData.paths

                            Text {
                                required property string modelData

                                Layout.fillWidth: true
                                Layout.maximumWidth: 600
                                text: modelData
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                font: VudavTheme.monoFont
                                color: VudavTheme.text
                                Accessible.name: text
                            }
                        }

                        Text {
                            objectName: "restoreGroupOverflow"
                            visible: text.length > 0
                            text: group.modelData.overflow
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.tertiaryText
                            Accessible.name: text
                        }
                    }
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "restoreUndoNote"
            visible: root.inspector.restoreShowsUndoNote
            Layout.fillWidth: true
            text: "Corvel will add a Before restore checkpoint so you can undo this in Checkpoints. Prior versions of replaced files are also kept in Corvel's trash."
            wrapMode: Text.Wrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }

        Text {
            textFormat: Text.PlainText
            objectName: "restoreExclusionsNote"
            Layout.fillWidth: true
            text: root.inspector.restoreExclusionsNote
            wrapMode: Text.Wrap
            font: VudavTheme.captionFont
            color: VudavTheme.tertiaryText
            Accessible.name: text
        }

        Text {
            objectName: "restoreError"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.inspector.checkpointError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            Accessible.name: "Restore error: " + text
        }

        RowLayout {
            Layout.fillWidth: true

            VudavButton {
                objectName: "restoreCancelButton"
                text: root.inspector.restoreCancelTitle
                onClicked: root.inspector.closeRestorePreview()
            }

            Item {
                Layout.fillWidth: true
            }

            VudavButton {
                objectName: "restoreButton"
                kind: "primary"
                text: "Restore"
                enabled: root.inspector.restoreEnabled
                Accessible.description: root.inspector.restoreTooltip
                onClicked: root.inspector.restore()
                VudavToolTip { text: root.inspector.restoreTooltip; shown: parent.hovered }
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "restoreBlockedReason"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.inspector.restoreSheetBlockedReason
            wrapMode: Text.Wrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
    }
}
