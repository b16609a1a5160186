import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui

// The transcript of the active chat: each message as its author and its
// text, following the end as replies stream in. An empty chat offers the
// starter cards, which only fill the composer.
//
//   RidirAravChat { model: shell.model; notifications: shell.notifications }
Item {
    id: root

    required property QtObject model
    property QtObject notifications: null
    property bool reviewingPlan: false

    readonly property RidirAravChatModel chatViewModel: chat

    objectName: "RidirAravChat"

    RidirAravChatModel {
        id: chat

        model: root.model
        notifications: root.notifications
    }

    ListView {
        id: transcript

        // Brings the last row to the bottom edge. Scrolls the program makes
        // never count as the user's own, so they cannot stop the following.
        function toEnd(): void {
            transcript.forceLayout()
            transcript.contentY = Math.max(transcript.originY,
                                           transcript.originY + transcript.contentHeight - transcript.height)
        }
        function reportGeometry(): void {
            chat.viewportGeometry(transcript.contentHeight, transcript.contentY - transcript.originY, transcript.height)
        }

        objectName: "chatTranscript"
        anchors.fill: parent
        clip: true
        spacing: 12
        model: chat.messageWindow
        ScrollBar.vertical: ScrollBar {}
        Accessible.name: "RidirAravChat"
        onContentYChanged: reportGeometry()
        onContentHeightChanged: reportGeometry()
        onHeightChanged: reportGeometry()
        onMovementStarted: chat.userScrollPhase(true)
        onMovementEnded: chat.userScrollPhase(false)
        Component.onCompleted: Qt.callLater(transcript.toEnd)

        Connections {
            target: chat

            function onScrollToEnd(animated: bool): void {
                Qt.callLater(transcript.toEnd)
            }
        }

        // This file stays without bound components: the list view makes its
        // header and footer outside this file's context, and a bound
        // component refuses that ("Cannot instantiate bound component").
        header: Item {
            width: ListView.view.width
            height: chat.hiddenMessageCount > 0 ? earlier.implicitHeight + 24 : 12

            VudavButton {
                id: earlier

                objectName: "showEarlierButton"
                visible: chat.hiddenMessageCount > 0
                anchors.centerIn: parent
                text: chat.showEarlierTitle
                ToolTip.visible: hovered
                ToolTip.text: chat.showEarlierTooltip
                onClicked: chat.showEarlier()
            }
        }

        delegate: Column {
            id: message

            required property string role
            required property string text
            required property var author
            required property var model
            required property int index

            width: ListView.view.width - 32
            x: 16
            spacing: 4

            // The steps of the turn this message closed, folded.
            VudavTurnActivity {
                chat: root.chatViewModel
                messageId: message.model.id
                width: parent.width
                visible: (activity.total ?? 0) > 0
            }
            Text {
                text: message.role === "user" ? "You" : (message.author ? message.author : "Muse")
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
            }
            MessageText {
                objectName: "chatMessage"
                width: parent.width
                text: message.text
                onLinkActivated: (link) => LinkPolicy.open(link)
            }
            // The latest reply keeps its retry in view.
            VudavButton {
                objectName: "retryButton"
                visible: message.role !== "user" && message.index === transcript.count - 1 && !chat.liveTurnRunning
                text: "Retry"
                ToolTip.visible: hovered
                ToolTip.text: "Send the last request again"
                onClicked: chat.retryLatest()
            }
        }

        footer: Column {
            width: ListView.view.width - 32
            x: 16
            topPadding: 12
            bottomPadding: 28
            spacing: 12

            Text {
                objectName: "planModeError"
                visible: chat.planModeError !== ""
                width: parent.width
                text: chat.planModeError
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
            }
            // The live turn before its first step: a ticking working line.
            Row {
                objectName: "pendingRow"
                visible: chat.showPendingRow
                spacing: 8

                BusyIndicator {
                    width: 16
                    height: 16
                    running: parent.visible
                }
                Text {
                    objectName: "workingLine"
                    text: chat.workingLineText
                    font: VudavTheme.labelFont
                    color: VudavTheme.secondaryText
                }
            }
            VudavTurnActivity {
                visible: chat.showLiveActivity
                width: parent.width
                chat: root.chatViewModel
            }
            RidirAravApprovalBoard {
                visible: chat.approvalBoardVisible
                width: parent.width
                chat: root.chatViewModel
            }
            Column {
                objectName: "RidirAravUserInput"
                visible: chat.userInputBoardVisible
                width: parent.width
                spacing: 10

                Repeater {
                    model: chat.userInputCards

                    delegate: UserInputCard {
                        required property var modelData

                        card: modelData
                        width: parent.width
                    }
                }
                Repeater {
                    model: chat.foreignUserInputRows

                    delegate: RidirAravWaitingRow {
                        required property var modelData

                        objectName: "userInputRow:" + modelData.userInputId
                        width: parent.width
                        icon: "questionmark.circle"
                        text: modelData.text
                        accessibleName: modelData.text
                        tooltip: "Open the chat where this input is needed"
                        onOpen: chat.openOrigin(modelData.threadID)
                    }
                }
                Text {
                    objectName: "userInputError"
                    visible: chat.userInputError !== ""
                    width: parent.width
                    text: chat.userInputError
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.dangerText
                    wrapMode: Text.WordWrap
                    Accessible.name: "Input error: " + chat.userInputError
                }
            }
            Text {
                objectName: "chatNotice"
                visible: chat.chatNotice !== ""
                width: parent.width
                text: chat.chatNotice
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "chatError"
                visible: chat.chatError !== "" && !chat.empty
                width: parent.width
                text: chat.chatError
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Accessible.name: "Chat error: " + chat.chatError
            }
            Text {
                objectName: "liveTurnError"
                visible: chat.liveTurnErrorText !== ""
                width: parent.width
                text: chat.liveTurnErrorText
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
            }
        }
    }

    // Shown while the user has scrolled away from the newest content.
    VudavButton {
        objectName: "jumpToLatestButton"
        visible: !chat.followingLatest
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        text: "Jump to latest"
        onClicked: chat.jumpToLatest()
    }

    // The empty chat: three starter prompts.
    ColumnLayout {
        objectName: "starterCards"
        visible: chat.empty
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 720)
        spacing: 12

        Text {
            objectName: "starterCardsBlocked"
            visible: chat.starterBlockedReason !== ""
            Layout.fillWidth: true
            text: chat.starterBlockedReason
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Repeater {
                model: chat.starterCards

                delegate: AbstractButton {
                    id: card

                    required property var modelData

                    objectName: "starterCard:" + modelData.id
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    enabled: chat.starterBlockedReason === ""
                    opacity: enabled ? 1 : 0.45
                    padding: 12
                    Accessible.name: modelData.accessibleName
                    Accessible.description: chat.starterBlockedReason !== "" ? chat.starterBlockedReason
                                                                             : "Fills the composer; you press Send"
                    ToolTip.visible: hovered
                    ToolTip.text: chat.starterBlockedReason !== "" ? chat.starterBlockedReason
                                                                   : "Put this prompt in the composer \u2014 you send it"
                    onClicked: chat.requestDraftReplacement(modelData.prompt)

                    background: VudavBackground {
                        material: "level2"
                    }
                    contentItem: ColumnLayout {
                        spacing: 8

                        Rectangle {
                            implicitWidth: 30
                            implicitHeight: 30
                            radius: 9
                            color: VudavTheme.withOpacity(VudavTheme.accent, 0.14)

                            VudavIconView {
                                anchors.centerIn: parent
                                icon: card.modelData.icon
                                size: 13
                                color: VudavTheme.accent
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData.title
                            font: VudavTheme.labelFont
                            color: VudavTheme.text
                            wrapMode: Text.WordWrap
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData.detail
                            font: VudavTheme.captionFont
                            color: VudavTheme.tertiaryText
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }
        Text {
            visible: chat.chatError !== ""
            Layout.fillWidth: true
            text: chat.chatError
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            wrapMode: Text.WordWrap
        }
    }

    // "Replace your unsent draft?"
    Popup {
        objectName: "replaceDraftDialog"
        anchors.centerIn: Overlay.overlay
        width: 380
        modal: true
        visible: chat.replacementPending
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: chat.keepDraft()

        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12

            Text {
                text: "Replace your unsent draft?"
                font: VudavTheme.headingFont
                color: VudavTheme.text
            }
            Text {
                Layout.fillWidth: true
                text: "This chat already has an unsent draft. Replacing it cannot be undone."
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                VudavButton {
                    objectName: "keepDraftButton"
                    text: "Keep draft"
                    onClicked: chat.keepDraft()
                }
                VudavButton {
                    objectName: "replaceDraftButton"
                    kind: "dangerGhost"
                    text: "Replace draft"
                    onClicked: chat.confirmDraftReplacement()
                }
            }
        }
    }
}
