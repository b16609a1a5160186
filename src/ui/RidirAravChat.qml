pragma ComponentBehavior: Bound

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

    objectName: "RidirAravChat"

    RidirAravChatModel {
        id: chat

        model: root.model
        notifications: root.notifications
    }

    ListView {
        id: transcript

        objectName: "chatTranscript"
        anchors.fill: parent
        visible: !chat.empty
        clip: true
        spacing: 14
        model: root.model.chatMessagesModel
        onCountChanged: Qt.callLater(transcript.positionViewAtEnd)
        ScrollBar.vertical: ScrollBar {}

        delegate: Column {
            id: message

            required property string role
            required property string text
            required property var author

            width: ListView.view.width - 16
            x: 8
            spacing: 4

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
        }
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
