import QtQuick
import QtQml.Models
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The team board of the selected project: teammates, shared tasks, file
// activity and messages to other agent CLI sessions, with the board's status
// line and the teammate message sheet. All wording and logic live in `board`.
Item {
    id: root

    required property QtObject model
    readonly property TeamViewModel board: TeamViewModel {
        model: root.model
    }

    // Add goes disabled as the fields empty, so the next task's title is
    // typed into its field whichever way this one was added.
    function addTask(): void {
        root.board.addTask()
        if (root.board.taskTitle.length === 0)
            taskTitleField.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Send goes disabled as it empties the message, so the next message
    // is typed into its field whichever way this one went.
    function sendSessionMessage(): void {
        root.board.sendMessage()
        if (root.board.messageText.length === 0)
            sessionMessageField.forceActiveFocus(Qt.OtherFocusReason)
    }

    component Caption: Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component Section: VudavCard {
        id: section
        property string title
        default property alias body: sectionColumn.data
        Accessible.name: section.title
        ColumnLayout {
            id: sectionColumn
            width: parent.width
            spacing: 8
            VudavSectionHeader {
                Layout.fillWidth: true
                title: section.title
            }
        }
    }

    Component.onCompleted: root.board.appeared()

    // No project: the standard empty view.
    ColumnLayout {
        objectName: "teamNoProject"
        visible: !root.board.hasProject
        anchors.centerIn: parent
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: "No project selected"
        VudavIconView {
            Layout.alignment: Qt.AlignHCenter
            icon: "cpu"
            size: 28
            color: VudavTheme.secondaryText
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "No project selected"
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Select a project \u2014 the team board, tasks, and file activity are per-project."
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
        }
    }

    VudavScrollView {
        id: scroller
        visible: root.board.hasProject
        anchors.fill: parent
        clip: true

        ColumnLayout {
            id: boardColumn
            width: scroller.availableWidth - 32
            x: 16
            y: 16
            spacing: 12

            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Teammates are the live session's child agents. Tasks and claims coordinate them; file collisions come from observed tool activity this turn."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
            }

            GridLayout {
                id: cards

                // Wide: Teammates over Session messages beside Shared tasks
                // over Files in play, each column a stack of its own, so the
                // messages stay right under the teammates however long the
                // task list grows. Narrow: the two stacks one under the
                // other, the messages moved to the end. Read off the board's
                // own width, never the grid's: while the board is first laid
                // out the grid passes through the width of its longest
                // unwrapped line and through none.
                readonly property bool wide: boardColumn.width >= 820

                Layout.fillWidth: true
                columns: wide ? 2 : 1
                columnSpacing: 12
                rowSpacing: 12

                // The two columns share the row evenly, whatever their
                // cards' natural widths.
                ColumnLayout {
                    id: leftStack
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 12

                    Section {
                        id: teammatesCard
                        objectName: "teammatesCard"
                        Layout.fillWidth: true
                        title: "Teammates"
                        Caption {
                            objectName: "teammatesEmpty"
                            visible: root.board.teammates.length === 0
                            text: root.board.teammatesEmptyText
                        }
                        Repeater {
                            // Keyed: a teammate's row, and its Message button,
                            // live through its status changes.
                            model: VudavKeyedRows {
                                keyField: "id"
                                rows: root.board.teammates
                            }
                            delegate: RowLayout {
                                id: mate
                                required property var modelData
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: mate.modelData.accessibleName
                                // A child named at length wraps beside its
                                // Message button rather than pushing it out.
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Text {
                                        Layout.fillWidth: true
                                        text: mate.modelData.label
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: VudavTheme.bodyFont
                                        color: VudavTheme.text
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: mate.modelData.status
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.secondaryText
                                    }
                                }
                                VudavButton {
                                    objectName: "messageTeammate_" + mate.modelData.id
                                    text: "Message"
                                    Accessible.name: "Message " + mate.modelData.label
                                    enabled: !mate.modelData.acting
                                    onClicked: root.board.openMessage(mate.modelData.id)
                                }
                            }
                        }
                        VudavButton {
                            objectName: "shareBoardButton"
                            visible: root.board.teammates.length > 0
                            text: "Share board with team"
                            Accessible.name: "Share board with team"
                            onClicked: root.board.share()
                            VudavToolTip { text: "Send the task list, claims, and collisions to every active teammate"; shown: parent.hovered }
                        }
                        Caption {
                            visible: root.board.teammates.length > 0
                            text: "Shared as a message \u2014 teammates read it like any other note from you."
                        }
                    }
                }

                ColumnLayout {
                    id: rightStack
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 12

                    Section {
                        id: tasksCard
                        objectName: "tasksCard"
                        Layout.fillWidth: true
                        title: "Shared tasks"
                        // Where the task deleted with the keyboard on it stood,
                        // until the keyboard has been handed on from it.
                        property int deletedAt: -1
                        // A deleted task takes its row, and the keyboard, with
                        // it: the task now in its place takes it, else the one
                        // before, else the new task's field. A button that hides
                        // as its task moves on is its row's own to hand on.
                        VudavFocusKeeper {
                            place: tasksCard
                            onLost: {
                                if (tasksCard.deletedAt < 0)
                                    return
                                const row = tasksRepeater.itemAt(Math.min(tasksCard.deletedAt, tasksRepeater.count - 1))
                                tasksCard.deletedAt = -1
                                if (row === null || !row.takeKeyboard())
                                    taskTitleField.forceActiveFocus(Qt.OtherFocusReason)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            VudavTextField {
                                id: taskTitleField
                                objectName: "taskTitleField"
                                Accessible.name: "New task"
                                Layout.fillWidth: true
                                placeholderText: "New task"
                                text: root.board.taskTitle
                                onTextEdited: root.board.taskTitle = text
                                onAccepted: root.board.addTask()
                            }
                            VudavTextField {
                                objectName: "taskFilesField"
                                Accessible.name: "Files (comma-separated, optional)"
                                Layout.fillWidth: true
                                placeholderText: "Files (comma-separated, optional)"
                                text: root.board.taskFiles
                                onTextEdited: root.board.taskFiles = text
                                onAccepted: root.addTask()
                            }
                            VudavButton {
                                objectName: "addTaskButton"
                                text: "Add"
                                Accessible.name: "Add"
                                enabled: root.board.addEnabled
                                onClicked: root.addTask()
                            }
                        }
                        Caption {
                            objectName: "tasksEmpty"
                            visible: root.board.taskList.count === 0
                            text: "No shared tasks. Add one, then claim it so teammates know who holds it."
                        }
                        Repeater {
                            id: tasksRepeater
                            model: root.board.taskList
                            delegate: ColumnLayout {
                                id: task
                                required property var modelData
                                required property int index
                                // Complete, Release and Reopen each hide as the
                                // task moves on; the keyboard stays on the row.
                                onModelDataChanged: Qt.callLater(task.keepFocusInRow)
                                function keepFocusInRow(): void {
                                    VudavFocus.handOn(task, [claimButton, completeButton, releaseButton, reopenButton])
                                }
                                function takeKeyboard(): bool {
                                    return VudavFocus.focusFirst([claimButton, completeButton, releaseButton, reopenButton])
                                }
                                Layout.fillWidth: true
                                Layout.topMargin: 4
                                Layout.bottomMargin: 4
                                spacing: 4
                                Accessible.role: Accessible.Grouping
                                Accessible.name: task.modelData.accessibleName
                                RowLayout {
                                    Layout.fillWidth: true
                                    Text {
                                        objectName: "taskTitle_" + task.modelData.id
                                        Layout.fillWidth: true
                                        text: task.modelData.title
                                        textFormat: Text.PlainText
                                        font: VudavTheme.headingFont
                                        color: VudavTheme.text
                                        wrapMode: Text.Wrap
                                    }
                                    Text {
                                        id: taskStatus
                                        objectName: "taskStatus_" + task.modelData.id
                                        // Beside the title's first line when the title wraps;
                                        // a claimer named at length is cut short, and read
                                        // whole in its tooltip.
                                        Layout.alignment: Qt.AlignTop
                                        Layout.maximumWidth: 260
                                        text: task.modelData.statusText
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.secondaryText
                                        HoverHandler { id: statusHover }
                                        VudavToolTip { text: task.modelData.statusText; shown: statusHover.hovered && taskStatus.truncated }
                                    }
                                }
                                Caption {
                                    visible: task.modelData.files.length > 0
                                    text: task.modelData.files
                                }
                                RowLayout {
                                    spacing: 12
                                    VudavButton {
                                        id: claimButton
                                        objectName: "claimTask_" + task.modelData.id
                                        visible: task.modelData.status === "todo"
                                        text: "Claim"
                                        Accessible.name: "Claim"
                                        onClicked: claimMenu.toggle()
                                        VudavMenuOnDemand {
                                            id: claimMenu

                                            VudavMenu {
                                                id: claimMenuItems

                                                objectName: "claimMenu_" + task.modelData.id
                                                Instantiator {
                                                    model: task.modelData.claimers
                                                    delegate: VudavMenuItem {
                                                        required property string modelData
                                                        objectName: "claimAs_" + modelData
                                                        text: modelData
                                                        onTriggered: root.board.claim(task.modelData.id, modelData)
                                                    }
                                                    onObjectAdded: (index, object) => claimMenuItems.insertItem(index, object)
                                                    onObjectRemoved: (index, object) => claimMenuItems.removeItem(object)
                                                }
                                            }
                                        }
                                    }
                                    VudavButton {
                                        id: completeButton
                                        objectName: "completeTask_" + task.modelData.id
                                        visible: task.modelData.status !== "done"
                                        text: "Complete"
                                        Accessible.name: "Complete"
                                        onClicked: root.board.move(task.modelData.id, "done")
                                    }
                                    VudavButton {
                                        id: releaseButton
                                        objectName: "releaseTask_" + task.modelData.id
                                        visible: task.modelData.status === "claimed"
                                        text: "Release"
                                        Accessible.name: "Release"
                                        onClicked: root.board.move(task.modelData.id, "todo")
                                    }
                                    VudavButton {
                                        id: reopenButton
                                        objectName: "reopenTask_" + task.modelData.id
                                        visible: task.modelData.status === "done"
                                        text: "Reopen"
                                        Accessible.name: "Reopen"
                                        onClicked: root.board.move(task.modelData.id, "todo")
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                    }
                                    VudavAbstractButton {
                                        id: deleteButton
                                        objectName: "deleteTask_" + task.modelData.id
                                        padding: 6
                                        Accessible.name: "Delete task"
                                        background: null
                                        contentItem: VudavIconView {
                                            icon: "trash"
                                            color: VudavTheme.dangerText
                                        }
                                        onClicked: {
                                            tasksCard.deletedAt = deleteButton.activeFocus ? task.index : -1
                                            root.board.remove(task.modelData.id)
                                        }
                                        VudavToolTip { text: "Delete task"; shown: parent.hovered }
                                    }
                                }
                            }
                        }
                    }

                    Section {
                        id: filesCard
                        objectName: "filesCard"
                        Layout.fillWidth: true
                        title: "Files in play"
                        Caption {
                            objectName: "filesEmpty"
                            visible: root.board.filesEmpty
                            text: "No file activity this turn. Reads and writes by the lead and teammates show up here with collision warnings."
                        }
                        Repeater {
                            model: root.board.collisions
                            delegate: RowLayout {
                                id: collision
                                required property var modelData
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: "Collision on " + collision.modelData.file
                                VudavIconView {
                                    icon: "flag"
                                    color: VudavTheme.warningText
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    // A path deep in a checkout wraps inside the card.
                                    Text {
                                        Layout.fillWidth: true
                                        text: collision.modelData.file
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: VudavTheme.bodyFont
                                        color: VudavTheme.text
                                    }
                                    Caption {
                                        text: collision.modelData.detail
                                    }
                                }
                            }
                        }
                        Repeater {
                            model: root.board.claimOverlaps
                            delegate: ColumnLayout {
                                id: overlap
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: true
                                    text: overlap.modelData.file
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                }
                                Caption {
                                    text: overlap.modelData.detail
                                }
                            }
                        }
                        Repeater {
                            model: root.board.touches
                            delegate: RowLayout {
                                id: touchRow
                                required property var modelData
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: touchRow.modelData.accessibleName
                                // The name gives way to who touched it how; the
                                // whole path is its tooltip.
                                Text {
                                    Layout.fillWidth: true
                                    text: touchRow.modelData.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                    HoverHandler { id: touchNameHover }
                                    VudavToolTip { text: touchRow.modelData.file; shown: touchNameHover.hovered }
                                }
                                Text {
                                    text: touchRow.modelData.caption
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                }
                            }
                        }
                    }
                }

                Section {
                    id: messagesCard
                    objectName: "messagesCard"
                    // Moved, it goes last in its stack: under the teammates,
                    // or under the files.
                    parent: cards.wide ? leftStack : rightStack
                    Layout.fillWidth: true
                    title: "Session messages"
                    Caption {
                        text: "Message another CLI session (delivery needs the target live). This session's own ingress is usually closed \u2014 the inbox says so honestly."
                    }
                    VudavComboBox {
                        objectName: "targetSessionPicker"
                        Accessible.name: "Target session"
                        Layout.fillWidth: true
                        enabled: root.board.sessions.length > 0
                        model: root.board.sessions
                        textRole: "title"
                        valueRole: "id"
                        currentIndex: indexOfValue(root.board.messageTarget)
                        onActivated: root.board.messageTarget = currentValue
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        VudavTextField {
                            id: sessionMessageField
                            objectName: "sessionMessageField"
                            Accessible.name: "Message"
                            Layout.fillWidth: true
                            placeholderText: "Message"
                            text: root.board.messageText
                            onTextEdited: root.board.messageText = text
                            onAccepted: root.sendSessionMessage()
                        }
                        VudavButton {
                            objectName: "sessionSendButton"
                            text: "Send"
                            Accessible.name: "Send"
                            enabled: root.board.sendEnabled
                            onClicked: root.sendSessionMessage()
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: "Inbox"
                            textFormat: Text.PlainText
                            font: VudavTheme.bodyFont
                            color: VudavTheme.text
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        VudavSpinner {
                            visible: root.board.inboxWorking
                        }
                        VudavButton {
                            objectName: "inboxRefreshButton"
                            text: "Refresh"
                            Accessible.name: "Refresh"
                            onClicked: root.board.refreshInbox()
                        }
                    }
                    TextEdit {
                        objectName: "inboxText"
                        Layout.fillWidth: true
                        visible: root.board.inbox.length > 0
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: root.board.inbox
                        font: VudavTheme.monoFont
                        color: VudavTheme.secondaryText
                    }
                }
            }

            TextEdit {
                objectName: "boardNote"
                Layout.fillWidth: true
                visible: root.board.note.length > 0
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: root.board.note
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
            }
        }
    }

    VudavSheet {
        objectName: "teammateMessageSheet"
        initialFocusItem: teammateNoteField
        anchors.centerIn: parent
        width: 320
        modal: true
        shown: root.board.messaging
        closePolicy: T.Popup.CloseOnEscape
        onDismissed: root.board.closeMessage()
        padding: 16
        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                text: "Message teammate"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
            }
            VudavTextField {
                id: teammateNoteField
                objectName: "teammateNoteField"
                Accessible.name: "Note for the child agent"
                Layout.fillWidth: true
                placeholderText: "Note for the child agent"
                text: root.board.messageBody
                textHolder: root.board.messageHolder
                onTextEdited: root.board.messageBody = text
                onAccepted: root.board.sendChildMessage()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                VudavButton {
                    objectName: "teammateCancelButton"
                    text: "Cancel"
                    Accessible.name: "Cancel"
                    onClicked: root.board.closeMessage()
                }
                VudavButton {
                    objectName: "teammateSendButton"
                    kind: "primary"
                    text: "Send"
                    Accessible.name: "Send"
                    enabled: root.board.childSendEnabled
                    onClicked: root.board.sendChildMessage()
                }
            }
        }
    }
}
