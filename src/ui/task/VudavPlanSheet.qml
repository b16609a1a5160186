import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The plan of the selected project's current task, to read and edit, or a
// new task's plan when there is none; the agent's live steps above it.
// Every opening seeds the editor again from the stored plan. Cancel and
// Escape close it without saving; a save closes it once written, and a
// failed one keeps it open with its sentence.
//
//   VudavPlanSheet { model: root.model; open: chat.showingPlanEditor; onDone: chat.showingPlanEditor = false }
VudavSheet {
    id: root

    required property QtObject model
    property bool open: false
    readonly property VudavPlanSheetModel sheetModel: sheet

    signal done()

    objectName: "VudavPlanSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(480, Math.min(640, parent ? parent.width - 40 : 480))
    height: Math.max(420, Math.min(implicitHeight, parent ? parent.height - 40 : 420))
    modal: true
    padding: 20
    shown: root.open
    closePolicy: T.Popup.CloseOnEscape
    // The title of a new plan, else the plan itself.
    initialFocusItem: sheet.hasObjective ? editor : planTitleField
    // Seeded before the sheet hands out its first focus, which asks
    // whether there is a task to edit.
    onAboutToShow: sheet.begin()
    onDismissed: root.done()

    VudavPlanSheetModel {
        id: sheet

        model: root.model
        onSaved: root.done()
    }

    background: Rectangle {
        color: VudavTheme.ground2
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            objectName: "planSheetHeading"
            Layout.fillWidth: true
            text: sheet.heading
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        // The agent's steps as last reported, read-only.
        ColumnLayout {
            objectName: "planSheetLiveSteps"
            visible: sheet.showLiveSteps
            Layout.fillWidth: true
            spacing: 6

            Text {
                objectName: "planSheetStepLine"
                text: sheet.stepLine
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            VudavScrollArea {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(220, stepsColumn.implicitHeight)
                T.ScrollBar.vertical.policy: T.ScrollBar.AsNeeded
                clip: true

                Column {
                    id: stepsColumn

                    width: parent ? parent.width : 0
                    spacing: 6

                    Repeater {
                        model: sheet.liveSteps

                        delegate: Row {
                            required property var modelData

                            objectName: "planSheetStep"
                            width: stepsColumn.width
                            spacing: 6
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.accessibleName

                            VudavStatusView {
                                status: parent.modelData.status
                                Accessible.ignored: true
                            }
                            Text {
                                width: parent.width - 110
                                text: parent.modelData.text
                                textFormat: Text.PlainText
                                font: VudavTheme.bodyFont
                                color: VudavTheme.text
                                wrapMode: Text.Wrap
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
            Text {
                text: "Written plan"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
            }
        }
        VudavTextField {
            id: planTitleField
            objectName: "planSheetTitle"
            visible: !sheet.hasObjective
            Layout.fillWidth: true
            placeholderText: "Plan title"
            text: sheet.title
            onTextEdited: sheet.title = text
            padding: 8
            Accessible.name: "Plan title"
            background: VudavBackground {
                material: "flat"
                focused: planTitleField.activeFocus
            }
        }
        VudavScrollArea {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            clip: true

            VudavTextArea {
                id: editor

                objectName: "planSheetEditor"
                typedText: sheet.draft
                onTypedTextChanged: if (typedText !== sheet.draft) sheet.draft = typedText
                font: VudavTheme.monoFont
                wrapMode: TextEdit.Wrap
                padding: 8
                Accessible.name: "Plan markdown"
                background: VudavBackground {
                    material: "flat"
                    focused: editor.activeFocus
                }
            }
        }
        Text {
            objectName: "planSheetError"
            visible: sheet.error !== ""
            Layout.fillWidth: true
            text: sheet.error
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            wrapMode: Text.WordWrap
            Accessible.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            VudavButton {
                objectName: "planSheetCancel"
                text: "Cancel"
                onClicked: root.done()
            }
            VudavButton {
                objectName: "planSheetSave"
                kind: "primary"
                text: "Save"
                enabled: sheet.saveEnabled
                onClicked: sheet.save()
            }
        }
    }

    // Return saves, except inside the editor, where it starts a new line.
    Shortcut {
        enabled: root.visible && sheet.saveEnabled && !editor.activeFocus
        sequences: ["Return", "Enter"]
        context: Qt.WindowShortcut
        onActivated: sheet.save()
    }
}
