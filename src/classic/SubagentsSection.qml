import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The classic inspector's subagents group: the live turn's children as an
// active and a done list, or one child's detail with its result and actions,
// and the note sheet. Everything it shows and does is the view-model's.
ColumnLayout {
    id: root

    required property QtObject model
    required property ClassicWindowModel window
    readonly property ClassicSubagentsModel panel: panelModel

    objectName: "subagentsSection"
    spacing: 8

    ClassicSubagentsModel {
        id: panelModel
        model: root.model
    }

    ClassicErrorLine {
        objectName: "agentError"
        text: panelModel.agentError
    }

    Text {
        objectName: "subagentsHint"
        visible: !panelModel.showsAgents
        text: "Subagents appear when a live turn delegates work."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // --- The list ------------------------------------------------------------------
    ColumnLayout {
        objectName: "subagentList"
        visible: panelModel.showsAgents && !panelModel.hasSelection
        spacing: 6
        Layout.fillWidth: true

        ClassicCaption { objectName: "activeHeading"; text: panelModel.activeHeading }
        ClassicCaption {
            visible: panelModel.activeRows.length === 0
            text: "No active subagents"
        }
        Repeater {
            model: panelModel.activeRows
            delegate: subagentRow
        }
        ClassicCaption { objectName: "doneHeading"; text: panelModel.doneHeading }
        Repeater {
            model: panelModel.doneRows
            delegate: subagentRow
        }
        VudavButton {
            objectName: "subagentsFold"
            visible: panelModel.foldTitle !== ""
            text: panelModel.foldTitle
            onClicked: panelModel.toggleShowAll()
        }
    }

    Component {
        id: subagentRow
        ClassicPressable {
            id: rowItem
            required property var modelData
            objectName: "subagentRow_" + rowItem.modelData.id
            enabled: rowItem.modelData.enabled
            opacity: enabled ? 1 : 0.45
            implicitHeight: rowLine.implicitHeight + 4
            Layout.fillWidth: true
            Accessible.name: rowItem.modelData.accessibleName
            Accessible.description: rowItem.modelData.help
            // The keyboard reaches a child and opens it as a click does.
            onActivated: panelModel.openAgent(rowItem.modelData.id)

            RowLayout {
                id: rowLine
                anchors.fill: parent
                spacing: 6
                VudavIconView {
                    icon: root.window.icon(rowItem.modelData.symbol)
                    size: 12
                    color: rowItem.modelData.done ? VudavTheme.successText : VudavTheme.accentText
                }
                Text {
                    text: rowItem.modelData.label
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
                Text {
                    text: rowItem.modelData.age
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    Accessible.ignored: true
                }
            }
            HoverHandler { id: rowHover }
            VudavToolTip { shown: rowHover.hovered; text: rowItem.modelData.help }
        }
    }

    // --- One child's detail ---------------------------------------------------------
    ColumnLayout {
        id: detailPane
        objectName: "subagentDetail"
        visible: panelModel.showsAgents && panelModel.hasSelection
        spacing: 6
        Layout.fillWidth: true

        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            ClassicPressable {
                objectName: "subagentBack"
                implicitWidth: backIcon.implicitWidth
                implicitHeight: backIcon.implicitHeight
                Accessible.name: "Back to subagents"
                onActivated: panelModel.back()
                VudavIconView {
                    id: backIcon
                    anchors.fill: parent
                    icon: root.window.icon("chevron.left")
                    size: 13
                    color: VudavTheme.secondaryText
                }
            }
            Text {
                objectName: "subagentDetailLabel"
                text: panelModel.detail.label || ""
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Text {
            objectName: "subagentStatus"
            text: panelModel.detail.status || ""
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            Accessible.name: panelModel.detail.statusAccessibleName || ""
        }
        Text {
            objectName: "subagentSummary"
            visible: panelModel.detail.hasResult === true
            text: panelModel.detail.summary || ""
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.text
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TextEdit {
            objectName: "subagentResultText"
            visible: panelModel.detail.hasResult === true && (panelModel.detail.text || "") !== ""
            text: panelModel.detail.text || ""
            readOnly: true
            selectByMouse: true
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            wrapMode: TextEdit.Wrap
            Layout.fillWidth: true
            Accessible.name: text
        }
        ClassicCaption {
            objectName: "subagentNoResult"
            visible: panelModel.detail.hasResult !== true
            text: "No result read yet."
        }
        RowLayout {
            objectName: "subagentActions"
            spacing: 14
            enabled: panelModel.detail.actionsEnabled === true
            opacity: enabled ? 1 : 0.45
            Repeater {
                model: [
                    { name: "readSubagentResult", title: "Read result", symbol: "arrow.clockwise", help: "Read this child's result envelope" },
                    { name: "messageSubagent", title: "Message subagent", symbol: "message", help: "Send this child a note" },
                    { name: "interruptSubagent", title: "Interrupt subagent", symbol: "pause.circle", help: "Interrupt this child, keeping it alive for follow-ups" },
                    { name: "stopSubagent", title: "Stop subagent", symbol: "stop.circle", help: "Stop this child outright" }
                ]
                delegate: ClassicPressable {
                    id: action
                    required property var modelData
                    objectName: action.modelData.name
                    implicitWidth: actionIcon.implicitWidth
                    implicitHeight: actionIcon.implicitHeight
                    Accessible.name: action.modelData.title
                    Accessible.description: action.modelData.help
                    onActivated: detailPane.act(action.modelData.name)
                    VudavIconView {
                        id: actionIcon
                        anchors.fill: parent
                        icon: root.window.icon(action.modelData.symbol)
                        size: 15
                        color: VudavTheme.secondaryText
                    }
                    HoverHandler { id: actionHover }
                    VudavToolTip { shown: actionHover.hovered; text: action.modelData.help }
                }
            }
        }

        function act(name) {
            if (name === "readSubagentResult") panelModel.readResult()
            else if (name === "messageSubagent") panelModel.openMessage()
            else if (name === "interruptSubagent") panelModel.interrupt()
            else if (name === "stopSubagent") panelModel.stop()
        }
    }

    // --- The note sheet ---------------------------------------------------------------
    VudavSheet {
        objectName: "subagentMessageSheet"
        accessibleName: "Message subagent"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 16
        shown: panelModel.messageSheetOpen
        initialFocusItem: noteField
        // Escape is Cancel; a stray press outside keeps the note being
        // typed, which the next opening would start afresh without.
        closePolicy: Popup.CloseOnEscape
        // Escape or Cancel: the sheet's target goes.
        onDismissed: panelModel.closeMessage()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 12
            Text { textFormat: Text.PlainText; text: "Message subagent"; font: VudavTheme.headingFont; color: VudavTheme.text }
            VudavTextField {
                id: noteField
                objectName: "subagentNote"
                placeholderText: "Note for the child agent"
                Accessible.name: "Note for the child agent"
                text: panelModel.subagentMessageBody
                // Whom the note is for, none while the sheet is closed: undo
                // starts afresh with each opening.
                textHolder: panelModel.subagentMessageID
                onTextEdited: panelModel.subagentMessageBody = text
                onAccepted: panelModel.sendSubagentMessage()
                Layout.minimumWidth: 300
                Layout.fillWidth: true
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton { objectName: "cancelSubagentMessage"; text: "Cancel"; onClicked: panelModel.closeMessage() }
                VudavButton {
                    objectName: "sendSubagentMessage"
                    kind: "primary"
                    text: "Send"
                    enabled: panelModel.sendEnabled
                    onClicked: panelModel.sendSubagentMessage()
                }
            }
        }
    }
}
