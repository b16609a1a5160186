import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rows of the settings screen's "Secrets" section. Everything it shows
// and does comes from the view-model; this file only lays it out.
ColumnLayout {
    id: root

    required property SecretsSettingsModel content

    spacing: 8

    Label {
        objectName: "secretsIntroduction"
        Layout.fillWidth: true
        text: root.content.introduction
        Accessible.name: text
        wrapMode: Text.Wrap
        font.pointSize: 9
        color: VudavTheme.secondaryText
    }

    // Stored group
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: qsTr("Stored")
            Layout.fillWidth: true
        }
        Label {
            objectName: "secretsStoredCount"
            text: root.content.storedCount
            Accessible.name: qsTr("Stored") + " " + text
            font.pointSize: 9
            color: VudavTheme.secondaryText
        }
        Button {
            objectName: "secretsRefresh"
            text: qsTr("Refresh")
            Accessible.name: text
            ToolTip.text: qsTr("Re-read secret names from the Keychain")
            ToolTip.visible: hovered
            enabled: !root.content.busy
            onClicked: root.content.refresh()
        }
    }

    Label {
        objectName: "secretsStatusLine"
        visible: text.length > 0
        text: root.content.statusLine
        Accessible.name: text
        font.pointSize: 9
        color: VudavTheme.secondaryText
    }

    Repeater {
        model: root.content.rows
        delegate: RowLayout {
            id: row

            required property var modelData

            Layout.fillWidth: true
            spacing: 8
            Accessible.role: Accessible.Row
            Accessible.name: row.modelData.reference

            TextEdit {
                objectName: "secretReference"
                text: row.modelData.reference
                readOnly: true
                selectByMouse: true
                font.family: "monospace"
                font.pointSize: 9
                color: VudavTheme.primaryText
                Layout.fillWidth: true
                Layout.minimumWidth: 8
                Accessible.name: text
            }
            Label {
                objectName: "secretStaged"
                visible: row.modelData.staged
                text: qsTr("staged for next turn")
                Accessible.name: text
                font.pointSize: 9
                color: VudavTheme.successText
            }
            Button {
                objectName: "secretUseInNextTurn"
                visible: !row.modelData.staged
                text: qsTr("Use in next turn")
                Accessible.name: text
                ToolTip.text: qsTr("Share this value with the next new turn only")
                ToolTip.visible: hovered
                enabled: !root.content.busy
                onClicked: root.content.stage(row.modelData.name)
            }
            Button {
                objectName: "secretRemove"
                text: qsTr("Remove")
                Accessible.name: text
                palette.buttonText: VudavTheme.destructiveText
                enabled: !root.content.busy
                onClicked: root.content.remove(row.modelData.name)
            }
        }
    }

    Button {
        objectName: "secretsClearStaged"
        visible: root.content.showClearStaged
        text: qsTr("Clear staged secrets")
        Accessible.name: text
        palette.buttonText: VudavTheme.secondaryText
        enabled: !root.content.busy
        onClicked: root.content.clearStaged()
    }

    TextEdit {
        objectName: "secretsError"
        visible: text.length > 0
        text: root.content.errorText
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.pointSize: 9
        color: VudavTheme.destructiveText
        Accessible.name: text
    }

    // Add group
    RowLayout {
        Layout.fillWidth: true
        Label {
            text: qsTr("Add a secret")
            Layout.fillWidth: true
        }
        Label {
            objectName: "secretsNameHint"
            text: qsTr("Lowercase, digits and dashes")
            Accessible.name: text
            font.pointSize: 9
            color: VudavTheme.secondaryText
        }
    }

    TextField {
        objectName: "secretName"
        Layout.fillWidth: true
        placeholderText: qsTr("Name")
        Accessible.name: qsTr("Secret name")
        text: root.content.draft.nameDraft
        onTextEdited: root.content.draft.nameDraft = text
    }

    TextField {
        objectName: "secretValue"
        Layout.fillWidth: true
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
        Button {
            objectName: "secretSave"
            text: root.content.saveButtonTitle
            Accessible.name: text
            enabled: root.content.saveEnabled
            onClicked: root.content.saveSecret()
        }
    }

    Label {
        objectName: "secretsNotice"
        visible: text.length > 0
        text: root.content.noticeText
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.pointSize: 9
        color: root.content.noticeIsError ? VudavTheme.destructiveText : VudavTheme.secondaryText
    }

    // History group
    RowLayout {
        Layout.fillWidth: true
        Label {
            text: qsTr("History")
            Layout.fillWidth: true
        }
        Button {
            objectName: "secretsScanHistory"
            text: root.content.scanButtonTitle
            Accessible.name: text
            ToolTip.text: qsTr("Find stored secret values in chat history (read-only)")
            ToolTip.visible: hovered
            enabled: !root.content.historyBusy
            onClicked: root.content.scanHistory()
        }
    }

    Label {
        objectName: "secretsHistoryExplanation"
        text: root.content.historyExplanationText
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.pointSize: 9
        color: VudavTheme.secondaryText
    }

    Label {
        objectName: "secretsExposure"
        visible: text.length > 0
        text: root.content.exposureLine
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.pointSize: 9
        color: root.content.exposureIsWarning ? VudavTheme.warningText : VudavTheme.secondaryText
    }

    RowLayout {
        visible: root.content.redactButtonTitle.length > 0
        Layout.fillWidth: true
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: "secretsRedactHistory"
            text: root.content.redactButtonTitle
            Accessible.name: text
            highlighted: true
            ToolTip.text: qsTr("Rewrite stored literals to secret://refs")
            ToolTip.visible: hovered
            enabled: !root.content.historyBusy
            onClicked: root.content.redactHistory()
        }
    }

    Label {
        objectName: "secretsHistoryNotice"
        visible: text.length > 0
        text: root.content.historyNotice
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.pointSize: 9
        color: VudavTheme.secondaryText
    }
}
