import QtQuick
import Corvel.Ui

// The strip under a reply: Copy, and Retry for the chat's latest reply.
// Invisible until the pointer is over it or the keyboard's focus is in it,
// except under the latest reply and for a moment after a copy; it keeps its
// place either way.
//
//   VudavMessageActions { chat: chatViewModel; text: message.text; alwaysVisible: row.latestReply; retryOffered: row.retry; onRetry: chat.retryLatest() }
Row {
    id: root

    required property QtObject chat
    property string text
    property bool alwaysVisible: false
    property bool retryOffered: false
    property bool hovering: hover.hovered
    property bool copied: false

    signal retry()

    objectName: "vudavMessageActions"
    height: 16
    spacing: 2
    opacity: root.alwaysVisible || root.hovering || root.copied || copyButton.activeFocus || retryButton.activeFocus ? 1 : 0
    Accessible.role: Accessible.Grouping

    HoverHandler { id: hover }

    // Each copy waits its own 1.5 seconds; a later copy does not extend the first.
    Component {
        id: copiedEnd

        Timer {
            interval: 1500
            running: true
            onTriggered: {
                root.copied = false
                destroy()
            }
        }
    }

    VudavAbstractButton {
        id: copyButton

        objectName: "copyReplyButton"
        height: 16
        text: root.copied ? "Copied" : "Copy"
        Accessible.name: text
        onClicked: {
            root.chat.copyPlainText(root.text)
            root.copied = true
            copiedEnd.createObject(root)
        }

        contentItem: Row {
            spacing: 3

            VudavIconView {
                icon: root.copied ? "checkmark" : "doc.on.doc"
                size: 11
                color: VudavTheme.tertiaryText
            }
            Text {
                text: root.copied ? "Copied" : "Copy"
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
                Accessible.ignored: true
            }
        }
        VudavToolTip { text: "Copy this reply"; shown: parent.hovered }
    }
    VudavAbstractButton {
        id: retryButton

        objectName: "retryButton"
        visible: root.retryOffered
        height: 16
        text: "Retry"
        Accessible.name: text
        onClicked: root.retry()

        contentItem: Row {
            spacing: 3

            VudavIconView {
                icon: "arrow.clockwise"
                size: 11
                color: VudavTheme.tertiaryText
            }
            Text {
                text: "Retry"
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
                Accessible.ignored: true
            }
        }
        VudavToolTip { text: "Send the last request again"; shown: parent.hovered }
    }
}
