import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The first card of the review column: approve exactly the snapshot under
// review, or ask the agent for changes instead. All logic lives in
// VudavApproveCardModel; this file lays it out.
VudavInspectorCard {
    id: root

    required property QtObject model
    property VudavReviewSession session: null

    objectName: "approveCard"
    icon: "shield"
    title: "Approve"

    // The card's logic; a plain property, since the card's children are its
    // folding content.
    readonly property VudavApproveCardModel card: VudavApproveCardModel {
        model: root.model
        sharedSession: root.session
    }

    ColumnLayout {
        spacing: 8

        Shortcut {
            sequence: root.card.approveKeys
            enabled: root.card.approveEnabled
            onActivated: root.card.approve()
        }
        Shortcut {
            sequence: root.card.requestKeys
            enabled: root.card.requestEnabled
            onActivated: root.card.toggleRequestingChanges()
        }

        Text {
            Layout.fillWidth: true
            text: "Approval binds to exactly this snapshot. Any later edit invalidates it — nothing ships silently."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
        TextEdit {
            objectName: "approveDigest"
            visible: root.card.hasSnapshot
            readOnly: true
            selectByMouse: true
            text: root.card.digestLine
            font: VudavTheme.monoFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
        RowLayout {
            visible: root.card.approvalView === "approved"
            spacing: 8
            VudavStatusPill { status: "fresh" }
            Text {
                objectName: "approvedLine"
                Layout.fillWidth: true
                text: root.card.approvalView === "approved" ? root.card.approvalLine : ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
        }
        Text {
            objectName: "approvalWarning"
            visible: root.card.approvalView === "stale" || root.card.approvalView === "mismatch"
            Layout.fillWidth: true
            text: visible ? root.card.approvalLine : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.warningText
            Accessible.name: text
        }
        VudavButton {
            objectName: "recaptureButton"
            visible: root.card.approvalView === "stale" || root.card.approvalView === "mismatch"
            text: "Recapture snapshot"
            enabled: !root.card.working
            onClicked: root.card.recapture()
        }
        VudavTextField {
            objectName: "reviewerNameField"
            Layout.fillWidth: true
            placeholderText: "Reviewer name (required)"
            text: root.card.reviewerName
            leftPadding: 10
            rightPadding: 10
            topPadding: 7
            bottomPadding: 7
            background: VudavBackground { material: "flat"; focused: parent ? parent.activeFocus : false }
            Accessible.name: "Reviewer name, required"
            onTextEdited: root.card.reviewerName = text
        }
        ColumnLayout {
            visible: root.card.partialPaths.length > 0
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "partialWarning"
                Layout.fillWidth: true
                text: root.card.partialWarningText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: VudavTheme.bodyFont
                color: VudavTheme.warningText
            }
            TextEdit {
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                text: root.card.partialPaths.join("\n")
                font: VudavTheme.monoFont
                color: VudavTheme.secondaryText
            }
            VudavCheckBox {
                objectName: "partialAcknowledgement"
                Layout.fillWidth: true
                text: root.card.partialAcknowledgeText
                checked: root.card.partialTicked
                onToggled: root.card.partialTicked = checked
            }
        }
        VudavShortcutButton {
            id: approveButton

            // Approved, the button stays off: the keyboard of the person who
            // pressed it goes on to the next control, as Tab would, not to
            // nothing. One that failed comes back on and keeps it.
            property bool pressedToApprove: false
            readonly property bool approving: root.card.working

            objectName: "approveButton"
            Layout.fillWidth: true
            kind: "primary"
            text: "Approve this snapshot"
            keys: root.card.approveShortcutText
            enabled: root.card.approveEnabled
            onClicked: {
                approveButton.pressedToApprove = true
                root.card.approve()
            }
            onApprovingChanged: if (!approveButton.approving && approveButton.pressedToApprove) Qt.callLater(approveButton.handOn)
            function handOn(): void {
                approveButton.pressedToApprove = false
                if (!approveButton.enabled && VudavFocus.fellBack(root))
                    VudavFocus.focusNext(approveButton)
            }
            Accessible.name: root.card.approveAccessibleName
            Accessible.description: root.card.approveAccessibleValue
            VudavToolTip { text: root.card.approveTooltip; shown: parent.hovered }
        }
        VudavShortcutButton {
            objectName: "requestChangesButton"
            Layout.fillWidth: true
            text: "Request changes"
            keys: root.card.requestShortcutText
            enabled: root.card.requestEnabled
            onClicked: root.card.toggleRequestingChanges()
            Accessible.name: root.card.requestAccessibleName
        }
        Text {
            objectName: "approveBlocker"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.card.blockerLine
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.labelFont
            color: VudavTheme.warningText
            Accessible.name: text
        }
        RowLayout {
            visible: root.card.working
            spacing: 6
            VudavSpinner {}
            Text { textFormat: Text.PlainText; text: "Approving…"; font: VudavTheme.labelFont; color: VudavTheme.secondaryText }
        }
        ColumnLayout {
            objectName: "changeRequestEditor"
            visible: root.card.requestingChanges
            Layout.fillWidth: true
            spacing: 8
            // The cursor lands in the note once the editor shows, also when
            // the sheet that holds it opens with it: after the sheet has
            // taken the focus for itself.
            onVisibleChanged: if (visible) Qt.callLater(() => changeNote.forceActiveFocus())
            Component.onCompleted: if (visible) Qt.callLater(() => changeNote.forceActiveFocus())
            VudavTextField {
                id: changeNote

                objectName: "changeNoteField"
                Layout.fillWidth: true
                placeholderText: "What should change?"
                text: root.card.changeNote
                enabled: root.card.requestState !== "sending"
                leftPadding: 10
                rightPadding: 10
                topPadding: 7
                bottomPadding: 7
                background: VudavBackground { material: "flat"; focused: parent ? parent.activeFocus : false }
                Accessible.name: "What should change?"
                onTextEdited: root.card.changeNote = text
                onAccepted: root.card.sendRequest()
                // Return sends; with Ctrl, Alt or Super it is another
                // command's key (Ctrl+Shift+Return approves), which reaches
                // the field only while that command is off, and sends nothing.
                Keys.onReturnPressed: (event) => { event.accepted = (event.modifiers & commandKeys) !== 0 }
                Keys.onEnterPressed: (event) => { event.accepted = (event.modifiers & commandKeys) !== 0 }
                readonly property int commandKeys: Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier
            }
            RowLayout {
                spacing: 8
                VudavButton {
                    objectName: "sendRequestButton"
                    kind: "primary"
                    text: "Send request"
                    enabled: root.card.requestState !== "sending"
                    onClicked: root.card.sendRequest()
                }
                VudavButton {
                    objectName: "cancelRequestButton"
                    text: "Cancel"
                    enabled: root.card.requestState !== "sending"
                    onClicked: root.card.cancelRequest()
                }
                VudavSpinner {
                    visible: root.card.requestState === "sending"
                }
                Text {
                    objectName: "requestSent"
                    visible: root.card.requestState === "sent"
                    text: "Sent to chat."
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.successText
                    Accessible.name: text
                }
            }
            Text {
                objectName: "requestError"
                visible: root.card.requestState === "failed"
                Layout.fillWidth: true
                text: root.card.requestError
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: VudavTheme.bodyFont
                color: VudavTheme.dangerText
                Accessible.name: text
            }
        }
    }
}
