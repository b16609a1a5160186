import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// One review comment under the hunk that holds its line. Open: who wrote it,
// where and when, its text, "Ask Muse to address" and "Resolve". Resolved: a
// single row that reopens it. The card keeps only its own send; resolving
// goes back to the screen's comment list through `resolve`.
Item {
    id: root

    required property QtObject model
    // {id, initials, author, place, header, resolvedText, body, resolved, line}
    required property var comment
    required property string file

    signal resolve(bool resolved)

    implicitHeight: root.comment.resolved ? resolvedRow.implicitHeight : openCard.implicitHeight

    VudavReviewCommentCardModel {
        id: card

        model: root.model
        file: root.file
        line: root.comment.line
        body: root.comment.body
    }

    VudavAbstractButton {
        id: resolvedRow

        objectName: "commentReopen"
        visible: root.comment.resolved
        width: root.width
        leftPadding: 10; rightPadding: 10; topPadding: 6; bottomPadding: 6
        Accessible.role: Accessible.Button
        Accessible.name: "Reopen comment"
        onClicked: root.resolve(false)
        contentItem: RowLayout {
            spacing: 6
            VudavIconView { icon: "check"; size: 12; color: VudavTheme.success }
            Text {
                objectName: "commentResolvedText"
                text: root.comment.resolvedText
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.tertiaryText
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            Text { textFormat: Text.PlainText; objectName: "commentReopenText"; text: "Reopen"; font: VudavTheme.labelFont; color: VudavTheme.accent }
        }
    }

    Item {
        id: openCard

        objectName: "commentCard"
        visible: !root.comment.resolved
        width: root.width
        implicitHeight: column.implicitHeight + 24
        Accessible.role: Accessible.Grouping
        Accessible.name: "Comment " + root.comment.place + ": " + root.comment.body

        VudavBackground {
            anchors.fill: parent
            material: "level2"
        }

        ColumnLayout {
            id: column

            x: 12; y: 12
            width: parent.width - 24
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    implicitWidth: 26; implicitHeight: 26
                    radius: 13
                    color: Qt.alpha(VudavTheme.accentFill, 0.18)
                    Text {
                        objectName: "commentInitials"
                        anchors.centerIn: parent
                        text: root.comment.initials
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.accent
                    }
                }
                Text {
                    objectName: "commentAuthor"
                    text: root.comment.author
                    textFormat: Text.PlainText
                    font: VudavTheme.headingFont
                    color: VudavTheme.text
                    Accessible.name: text
                }
                Text {
                    objectName: "commentHeader"
                    text: root.comment.header
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.tertiaryText
                    Accessible.name: text
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            }
            Text {
                objectName: "commentBody"
                Layout.fillWidth: true
                text: root.comment.body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                Accessible.name: text
            }
            RowLayout {
                spacing: 8
                VudavButton {
                    objectName: "commentAskButton"
                    kind: "primary"
                    text: "Ask Muse to address"
                    Accessible.name: text
                    enabled: card.askEnabled
                    onClicked: card.ask()
                }
                VudavButton {
                    objectName: "commentResolveButton"
                    text: "Resolve"
                    Accessible.name: text
                    onClicked: root.resolve(true)
                }
                VudavSpinner {
                    visible: card.sendState === "sending"
                }
                Text {
                    objectName: "commentSent"
                    visible: card.sendState === "sent"
                    text: "Sent to chat."
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.success
                    Accessible.name: text
                }
            }
            Text {
                objectName: "commentSendFailure"
                visible: card.sendState === "failed"
                Layout.fillWidth: true
                text: card.failureText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.bodyFont
                color: VudavTheme.danger
                Accessible.name: text
            }
        }
    }
}
