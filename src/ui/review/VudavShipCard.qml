import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The last card of the review column: push the task worktree's branch and
// open a pull request once nothing blocks it. VudavShipCardModel decides;
// the model publishes.
VudavInspectorCard {
    id: root

    required property QtObject model
    property VudavReviewSession session: null

    objectName: "shipCard"
    icon: "pr"
    title: "Ship"

    // The card's logic; a plain property, since the card's children are its
    // folding content.
    readonly property VudavShipCardModel ship: VudavShipCardModel {
        model: root.model
        sharedSession: root.session
    }

    ColumnLayout {
        id: column
        spacing: 8

        // A pull request opened spends the drafts, and Push + open PR stays
        // disabled: the keyboard of the person who pressed it goes on to the
        // title, where the next one starts. A failed one keeps its drafts,
        // and the button takes the keyboard back itself.
        readonly property VudavFocusReturn keyboardBack: VudavFocusReturn {
            place: column
            target: titleField
            working: root.ship.working
        }

        VudavInspectorRow { objectName: "shipWorktree"; key: "Worktree"; value: root.ship.worktreeLine }
        VudavInspectorRow { objectName: "shipBase"; key: "Base"; value: root.ship.baseLine }
        VudavInspectorRow {
            objectName: "shipRemote"
            key: "Remote"
            value: root.ship.remoteLine
            valueColor: root.ship.remoteReady ? VudavTheme.successText : VudavTheme.warningText
        }
        VudavButton {
            objectName: "recheckOriginButton"
            visible: root.ship.showsRecheck
            text: "Recheck origin"
            onClicked: root.ship.checkRemote()
        }
        VudavTextField {
            id: titleField
            objectName: "prTitleField"
            Layout.fillWidth: true
            placeholderText: "PR title"
            text: root.ship.prTitle
            textHolder: root.ship.draftHolder
            enabled: !root.ship.editorDisabled
            background: VudavBackground { material: "flat"; focused: parent ? parent.activeFocus : false }
            Accessible.name: "PR title"
            onTextEdited: root.ship.prTitle = text
        }
        VudavTextField {
            objectName: "prBodyField"
            Layout.fillWidth: true
            placeholderText: "PR body (optional)"
            text: root.ship.prBody
            textHolder: root.ship.draftHolder
            enabled: !root.ship.editorDisabled
            background: VudavBackground { material: "flat"; focused: parent ? parent.activeFocus : false }
            Accessible.name: "PR body (optional)"
            onTextEdited: root.ship.prBody = text
        }
        VudavButton {
            objectName: "shipButton"
            kind: "primary"
            text: "Push + open PR"
            enabled: root.ship.shipEnabled
            onClicked: {
                column.keyboardBack.arm()
                root.ship.shipDrafts()
            }
        }
        RowLayout {
            visible: root.ship.working
            spacing: 6
            VudavSpinner {}
            Text { textFormat: Text.PlainText; text: "Pushing…"; font: VudavTheme.labelFont; color: VudavTheme.secondaryText }
        }
        Text {
            objectName: "shipBlockers"
            Layout.fillWidth: true
            text: root.ship.blockerCaption
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
        TextEdit {
            objectName: "shipPublication"
            visible: text.length > 0
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WordWrap
            text: root.ship.publicationText
            font: VudavTheme.bodyFont
            color: root.ship.publicationConfirmed ? VudavTheme.successText : VudavTheme.warningText
            Accessible.name: text
        }
        Text {
            visible: root.ship.showsRetry
            Layout.fillWidth: true
            text: "Retry uses the saved title and body for this unconfirmed attempt."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
        }
        VudavButton {
            objectName: "retrySavedPRButton"
            visible: root.ship.showsRetry && root.ship.retryHere
            text: "Retry saved PR"
            enabled: root.ship.retryEnabled
            onClicked: root.ship.retrySaved()
            VudavToolTip { text: root.ship.retryTooltip; shown: parent.hovered }
        }
        Text {
            visible: root.ship.showsRetry && !root.ship.retryHere
            Layout.fillWidth: true
            text: root.ship.retryElsewhereLine
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.warningText
        }
        Text {
            objectName: "prPersistenceError"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.ship.persistenceError
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.dangerText
            Accessible.name: text
        }
        VudavButton {
            objectName: "retrySavingPRButton"
            visible: root.ship.showsRetrySave
            text: "Retry saving PR details"
            enabled: root.ship.retrySaveEnabled
            onClicked: root.ship.retrySavingDetails()
            VudavToolTip { text: "Save the current PR draft and recovery receipt without contacting GitHub."; shown: parent.hovered }
        }
        TextEdit {
            objectName: "shipError"
            visible: text.length > 0
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WordWrap
            text: root.ship.worktreeError
            font: VudavTheme.bodyFont
            color: VudavTheme.dangerText
            Accessible.name: text
        }
    }
}
