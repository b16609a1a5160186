import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The rows of the settings screen's "Secrets" section. Everything it shows
// and does comes from the view-model; this file only lays it out.
ColumnLayout {
    id: root

    required property SecretsSettingsModel content

    spacing: 8

    // Staged, removed, cleared or saved from the keyboard, the button
    // pressed hides, goes or stays disabled: once the work is done, the
    // keyboard goes on in the secret's row, the row now in its place, the
    // first row (its Use shown again), or the name of the next secret to add.
    property string keyboardRow
    property int keyboardIndex: -1
    property bool keyboardOnSave: false
    property bool keyboardOnClearStaged: false
    function keepKeyboardInList(): void {
        if (root.working || (root.keyboardRow === "" && !root.keyboardOnSave && !root.keyboardOnClearStaged)
                || !VudavFocus.fellBack(root))
            return
        let row = null
        for (let i = 0; i < secretRepeater.count; ++i) {
            const item = secretRepeater.itemAt(i)
            if (item && item.modelData.name === root.keyboardRow)
                row = item
        }
        if (!row && root.keyboardIndex >= 0 && secretRepeater.count > 0)
            row = secretRepeater.itemAt(Math.min(root.keyboardIndex, secretRepeater.count - 1))
        if (!row && root.keyboardOnClearStaged && secretRepeater.count > 0)
            row = secretRepeater.itemAt(0)
        if (!row || !row.takeFocus())
            nameField.forceActiveFocus(Qt.OtherFocusReason)
    }
    readonly property bool working: root.content.busy
    onWorkingChanged: Qt.callLater(root.keepKeyboardInList)
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged(): void {
            const focused = root.Window.activeFocusItem
            if (!focused || !VudavFocus.holds(root, focused) || focused === root)
                return
            root.keyboardOnSave = focused === saveButton
            root.keyboardOnClearStaged = focused === clearStagedButton
            for (let i = 0; i < secretRepeater.count; ++i) {
                const item = secretRepeater.itemAt(i)
                if (item && VudavFocus.holds(item, focused)) {
                    root.keyboardRow = item.modelData.name
                    root.keyboardIndex = i
                    return
                }
            }
            root.keyboardRow = ""
            root.keyboardIndex = -1
        }
    }

    component Caption: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component RowTitle: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font: VudavTheme.labelFont
        color: VudavTheme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Caption {
        objectName: "secretsIntroduction"
        text: root.content.introduction
    }

    // Stored group
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        RowTitle {
            objectName: "secretsStoredTitle"
            text: qsTr("Stored")
        }
        Caption {
            objectName: "secretsStoredCount"
            Layout.fillWidth: false
            text: root.content.storedCount
            Accessible.name: qsTr("Stored") + " " + text
        }
        VudavButton {
            objectName: "secretsRefresh"
            text: qsTr("Refresh")
            enabled: !root.content.busy
            onClicked: root.content.refresh()
            VudavToolTip { text: qsTr("Re-read secret names from the keyring"); shown: parent.hovered }
        }
    }

    Caption {
        objectName: "secretsStatusLine"
        visible: text.length > 0
        text: root.content.statusLine
    }

    Repeater {
        id: secretRepeater

        // Keyed: a secret's row lives as long as the secret.
        model: VudavKeyedRows {
            keyField: "name"
            rows: root.content.rows
        }
        delegate: RowLayout {
            id: row

            required property var modelData

            function takeFocus(): bool {
                return VudavFocus.focusFirst([useButton, removeButton])
            }

            objectName: "secretRow"
            Layout.fillWidth: true
            spacing: 8
            Accessible.role: Accessible.Row
            Accessible.name: row.modelData.reference

            TextEdit {
                id: reference

                objectName: "secretReference"
                // A long name gives up its middle to the row's buttons instead
                // of running under them; taken to select, it is whole again, so
                // a copy is always the real reference.
                readonly property bool cut: referenceMetrics.elidedText !== row.modelData.reference
                text: reference.cut && !reference.activeFocus ? referenceMetrics.elidedText : row.modelData.reference
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                clip: true
                font: VudavTheme.monoFont
                color: VudavTheme.text
                Layout.fillWidth: true
                Layout.minimumWidth: 8
                // The whole reference's width, whichever text shows.
                Layout.preferredWidth: Math.ceil(referenceMetrics.advanceWidth)
                Accessible.name: row.modelData.reference

                TextMetrics {
                    id: referenceMetrics

                    font: reference.font
                    text: row.modelData.reference
                    elide: Text.ElideMiddle
                    elideWidth: reference.width
                }
            }
            Text {
                objectName: "secretStaged"
                visible: row.modelData.staged
                text: qsTr("staged for next turn")
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.successText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            VudavButton {
                id: useButton
                objectName: "secretUseInNextTurn"
                visible: !row.modelData.staged
                text: qsTr("Use in next turn")
                enabled: !root.content.busy
                onClicked: root.content.stage(row.modelData.name)
                VudavToolTip { text: qsTr("Share this value with the next new turn only"); shown: parent.hovered }
            }
            VudavButton {
                id: removeButton
                objectName: "secretRemove"
                kind: "dangerGhost"
                text: qsTr("Remove")
                enabled: !root.content.busy
                onClicked: root.content.remove(row.modelData.name)
            }
        }
    }

    VudavButton {
        id: clearStagedButton
        objectName: "secretsClearStaged"
        visible: root.content.showClearStaged
        text: qsTr("Clear staged secrets")
        enabled: !root.content.busy
        // Done at once: it hides with the staging it clears.
        onClicked: {
            root.content.clearStaged()
            Qt.callLater(root.keepKeyboardInList)
        }
    }

    TextEdit {
        objectName: "secretsError"
        visible: text.length > 0
        text: root.content.errorText
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font: VudavTheme.captionFont
        color: VudavTheme.dangerText
        Accessible.name: text
    }

    // Add group
    RowLayout {
        Layout.fillWidth: true
        RowTitle {
            objectName: "secretsAddTitle"
            text: qsTr("Add a secret")
        }
        Caption {
            objectName: "secretsNameHint"
            Layout.fillWidth: false
            text: qsTr("Lowercase, digits and dashes")
        }
    }

    VudavTextField {
        id: nameField
        objectName: "secretName"
        Layout.fillWidth: true
        // The field follows the theme in dark mode too, as the design
        // system's own fields do.
        background: Rectangle {
            radius: 5
            color: "transparent"
            border.width: nameField.activeFocus ? 2 : 1
            border.color: nameField.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
        }
        placeholderText: qsTr("Name")
        Accessible.name: qsTr("Secret name")
        text: root.content.draft.nameDraft
        onTextEdited: root.content.draft.nameDraft = text
    }

    VudavTextField {
        id: secretValueInput
        objectName: "secretValue"
        Layout.fillWidth: true
        // The field follows the theme in dark mode too, as the design
        // system's own fields do.
        background: Rectangle {
            radius: 5
            color: "transparent"
            border.width: secretValueInput.activeFocus ? 2 : 1
            border.color: secretValueInput.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
        }
        placeholderText: qsTr("Value")
        Accessible.name: qsTr("Secret value")
        echoMode: TextInput.Password
        text: root.content.draft.valueDraft
        onTextEdited: root.content.draft.valueDraft = text
        onAccepted: root.content.saveSecret()
    }

    RowLayout {
        Layout.fillWidth: true
        Item {
            Layout.fillWidth: true
        }
        VudavButton {
            id: saveButton
            objectName: "secretSave"
            kind: "primary"
            text: root.content.saveButtonTitle
            enabled: root.content.saveEnabled
            onClicked: root.content.saveSecret()
        }
    }

    Caption {
        objectName: "secretsNotice"
        visible: text.length > 0
        text: root.content.noticeText
        color: root.content.noticeIsError ? VudavTheme.dangerText : VudavTheme.secondaryText
    }

    // History group
    RowLayout {
        Layout.fillWidth: true
        RowTitle {
            objectName: "secretsHistoryTitle"
            text: qsTr("History")
        }
        VudavButton {
            objectName: "secretsScanHistory"
            text: root.content.scanButtonTitle
            enabled: !root.content.historyBusy
            onClicked: root.content.scanHistory()
            VudavToolTip { text: qsTr("Find stored secret values in chat history (read-only)"); shown: parent.hovered }
        }
    }

    Caption {
        objectName: "secretsHistoryExplanation"
        text: root.content.historyExplanationText
    }

    Caption {
        objectName: "secretsExposure"
        visible: text.length > 0
        text: root.content.exposureLine
        color: root.content.exposureIsWarning ? VudavTheme.warningText : VudavTheme.secondaryText
    }

    RowLayout {
        visible: root.content.redactButtonTitle.length > 0
        Layout.fillWidth: true
        Item {
            Layout.fillWidth: true
        }
        VudavButton {
            objectName: "secretsRedactHistory"
            kind: "primary"
            text: root.content.redactButtonTitle
            enabled: !root.content.historyBusy
            onClicked: root.content.redactHistory()
            VudavToolTip { text: qsTr("Rewrite stored literals to secret://refs"); shown: parent.hovered }
        }
    }

    Caption {
        objectName: "secretsHistoryNotice"
        visible: text.length > 0
        text: root.content.historyNotice
    }
}
