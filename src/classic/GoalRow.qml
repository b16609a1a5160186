import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// One goal of the classic inspector: title and state with its controls (move,
// pause or resume, edit, delete), then its plan preview or "Add plan…".
ColumnLayout {
    id: root

    required property ClassicInspectorModel inspector
    required property var goal

    objectName: "goalRow_" + root.goal.id
    spacing: 4

    ClassicGoalRowModel {
        id: rowModel
        inspector: root.inspector
        goalId: root.goal.id
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Text { textFormat: Text.PlainText; text: root.goal.title; font: VudavTheme.bodyFont; color: VudavTheme.text; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Text {
                text: root.goal.state
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                Accessible.name: "State: " + root.goal.state
            }
        }
        VudavSpinner {
            visible: !rowModel.allowedLoaded
        }
        VudavButton {
            objectName: "moveGoal"
            visible: rowModel.allowedLoaded && rowModel.allowedStates.length > 0
            enabled: !rowModel.busy
            text: "\u21BB"
            Accessible.name: "Move goal to another state"
            // A second click closes the menu again.
            onClicked: moveMenu.visible ? moveMenu.close() : moveMenu.popup()
            VudavToolTip { shown: parent.hovered; text: "Move goal to another state" }
            Menu {
                id: moveMenu

                // A press on the button is left to its click, which closes the menu.
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                Repeater {
                    model: rowModel.allowedStates
                    delegate: MenuItem {
                        required property string modelData
                        objectName: "moveGoalTo_" + modelData
                        text: modelData
                        Accessible.name: text
                        onTriggered: rowModel.transition(modelData)
                    }
                }
            }
        }
        VudavButton {
            objectName: "pauseResumeGoal"
            visible: rowModel.allowedLoaded
            enabled: rowModel.pauseEnabled
            text: rowModel.pauseTitle
            Accessible.name: rowModel.pauseTitle
            onClicked: rowModel.pauseResume()
            VudavToolTip { shown: parent.hovered; text: rowModel.pauseHelp }
        }
        VudavButton {
            objectName: "editGoal"
            enabled: !rowModel.busy
            text: "Edit"
            Accessible.name: "Edit goal"
            onClicked: root.inspector.beginEditGoal(root.goal.id)
            VudavToolTip { shown: parent.hovered; text: "Edit this goal's title" }
        }
        VudavButton {
            objectName: "deleteGoal"
            kind: "dangerGhost"
            enabled: !rowModel.busy
            text: "Delete"
            Accessible.name: "Delete goal"
            onClicked: rowModel.remove()
            VudavToolTip { shown: parent.hovered; text: "Delete this goal (explicit \u2014 required before project removal)" }
        }
    }

    VudavButton {
        objectName: "addPlan"
        visible: !root.goal.hasPlan
        text: "Add plan\u2026"
        onClicked: root.inspector.openPlan(root.goal.id, true)
        VudavToolTip { shown: parent.hovered; text: "Write this goal's plan document (markdown)" }
    }
    // The plan's first three lines, drawn as replies are: Qt's own markdown
    // would lay out the plan's HTML and fetch its images. The preview takes
    // no clicks of its own, so a click anywhere on it opens the plan.
    Item {
        objectName: "planPreview"
        visible: root.goal.hasPlan
        implicitHeight: Math.min(planPreviewText.implicitHeight, planPreviewLines.lineSpacing * 3)
        clip: true
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: "Expand plan"
        FontMetrics { id: planPreviewLines; font: VudavTheme.captionFont }
        MessageText {
            id: planPreviewText
            width: parent.width
            enabled: false
            text: root.goal.plan
            font: VudavTheme.captionFont
        }
        TapHandler { onTapped: root.inspector.openPlan(root.goal.id, false) }
        HoverHandler { id: planHover }
        VudavToolTip { shown: planHover.hovered; text: "Expand the full plan" }
    }
    RowLayout {
        visible: root.goal.hasPlan
        spacing: 12
        VudavButton { objectName: "expandPlan"; text: "Expand"; onClicked: root.inspector.openPlan(root.goal.id, false) }
        VudavButton { objectName: "editPlan"; text: "Edit"; onClicked: root.inspector.openPlan(root.goal.id, true) }
    }
}
