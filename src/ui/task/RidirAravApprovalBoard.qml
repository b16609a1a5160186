pragma ComponentBehavior: Bound

import QtQuick
import Corvel.Ui

// The agent's pending permission requests: a card for each of this chat's,
// numbered when there are several (digits pick one while the board has
// focus), a row for each other chat with requests waiting, and the last
// decision error.
//
//   RidirAravApprovalBoard { chat: chatViewModel }
FocusScope {
    id: root

    required property RidirAravChatModel chat

    objectName: "RidirAravApprovals"
    implicitHeight: column.implicitHeight
    // Kept while the board holds the focus: the last card goes first, and
    // the focus leaves after it.
    activeFocusOnTab: cardRows.count > 0 || root.activeFocus
    Accessible.name: "RidirAravApprovals"
    Keys.onPressed: (event) => {
        if (root.chat.approvalCards.length === 0 || event.text.length !== 1 || event.text < "1" || event.text > "9")
            return
        event.accepted = root.chat.pickApproval(Number(event.text))
    }
    Component.onCompleted: root.chat.normalizeApprovalFocus()

    TapHandler {
        enabled: root.chat.approvalCards.length > 0
        onTapped: root.forceActiveFocus()
    }

    Column {
        id: column

        width: root.width
        spacing: 10

        Repeater {
            // Keyed, so a card outlives the chat's other changes (a notice
            // of the host, a row of another chat) with the focus in it.
            model: VudavKeyedRows {
                id: cardRows

                keyField: "approvalId"
                rows: root.chat.approvalCards
                onCountChanged: {
                    if (cardRows.count === 0 && VudavFocus.holds(root, root.Window.activeFocusItem))
                        root.chat.handKeyboardToComposer()
                }
            }

            // Named by file: the card stays out of the compile that the
            // window's first frame waits for.
            delegate: Loader {
                id: cardHolder

                required property var modelData

                width: column.width
                Component.onCompleted: setSource("RidirAravApprovalCard.qml", { card: Qt.binding(() => cardHolder.modelData) })

                Connections {
                    target: cardHolder.item

                    function onDecide(choiceId: string) {
                        root.chat.decideApproval(cardHolder.modelData.approvalId, choiceId)
                    }
                    function onExpandToggled(expanded: bool) {
                        root.chat.setApprovalExpanded(cardHolder.modelData.approvalId, expanded)
                    }
                }
            }
        }
        Text {
            objectName: "approvalPickHint"
            visible: root.chat.approvalPickHint !== ""
            width: parent.width
            text: root.chat.approvalPickHint
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.tertiaryText
            wrapMode: Text.WordWrap
            Accessible.name: root.chat.approvalPickHintSpoken
        }
        Repeater {
            model: root.chat.foreignApprovalRows

            delegate: RidirAravWaitingRow {
                required property var modelData

                objectName: "approvalRow:" + modelData.threadID
                width: column.width
                icon: "shield"
                text: modelData.text
                accessibleName: modelData.accessibleName
                tooltip: "Open the chat where this is waiting"
                onOpen: root.chat.openOrigin(modelData.threadID)
            }
        }
        Text {
            objectName: "approvalError"
            visible: root.chat.approvalError !== ""
            width: parent.width
            text: root.chat.approvalError
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            wrapMode: Text.WordWrap
        }
    }
}
