import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The premium speech settings: the ElevenLabs key, voices, quality and a
// preview. Everything it shows and does comes from PremiumVoiceSettingsModel.
ColumnLayout {
    id: root

    required property PremiumVoiceSettingsModel content

    objectName: "premiumVoiceSettings"
    spacing: 10

    Component.onCompleted: root.content.appear()
    Component.onDestruction: root.content.disappear()

    RowLayout {
        spacing: 8
        Text {
            text: "ElevenLabs API key"
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
        }
        VudavIconView {
            objectName: "premiumKeyPermissionsInfo"
            icon: "info.circle"
            Accessible.name: "Required ElevenLabs key permissions"
            Accessible.description: "Text to Speech access and Voices read access. A credit limit is recommended."
            HoverHandler {
                id: permissionsHover
            }
            VudavToolTip {
                text: "Create a restricted key with Text to Speech access and Voices read access. Set a monthly credit limit. No Agents, voice cloning, or write permission is needed."
                shown: permissionsHover.hovered
            }
        }
    }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "Restricted key: Text to Speech access + Voices read."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
    }
    RowLayout {
        spacing: 8
        VudavTextField {
            id: premiumKeyFieldInput
            objectName: "premiumKeyField"
            Layout.preferredWidth: 330
            echoMode: TextInput.Password
            background: Rectangle {
                radius: 5
                color: "transparent"
                border.width: premiumKeyFieldInput.activeFocus ? 2 : 1
                border.color: premiumKeyFieldInput.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
            }
            placeholderText: root.content.keyPlaceholder
            text: root.content.keyDraft
            onTextEdited: root.content.keyDraft = text
            Accessible.name: "ElevenLabs API key"
        }
        VudavButton {
            objectName: "premiumKeySave"
            text: root.content.saveTitle
            enabled: root.content.saveEnabled
            onClicked: root.content.confirmingKeyVerification = true
            Accessible.name: text
            Accessible.description: root.content.saveHint
        }
        VudavButton {
            objectName: "premiumKeyRemove"
            visible: root.content.hasKey
            text: "Remove key"
            enabled: root.content.removeEnabled
            onClicked: root.content.confirmingRemoval = true
            Accessible.name: text
            Accessible.description: root.content.removeHint
        }
    }
    Text {
        objectName: "premiumKeyState"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.content.keyStateText
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.name: text
    }
    VudavButton {
        objectName: "premiumCheckKeyring"
        visible: root.content.keyAction === "check"
        enabled: !root.content.checkingKey
        text: "Check keyring status"
        onClicked: root.content.checkKey()
        Accessible.name: text
    }
    VudavSpinner {
        objectName: "premiumKeyChecking"
        visible: root.content.keyAction === "spinner"
        implicitWidth: 20
        implicitHeight: 20
        Accessible.name: "Checking ElevenLabs key\u2026"
    }
    Text {
        visible: root.content.keyAction === "retry"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "Could not read the ElevenLabs key from the keyring. Unlock the keyring and try again."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.text
    }
    VudavButton {
        objectName: "premiumRetryKeyCheck"
        visible: root.content.keyAction === "retry"
        enabled: root.content.retryEnabled
        text: "Retry key check"
        onClicked: root.content.checkKey()
        Accessible.name: text
    }
    Text {
        objectName: "premiumManageKeys"
        text: "<a href=\"https://elevenlabs.io/app/settings/api-keys\">Manage ElevenLabs API keys</a>"
        textFormat: Text.StyledText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        linkColor: VudavTheme.accentText
        onLinkActivated: (link) => LinkPolicy.open(link)
        Accessible.name: "Manage ElevenLabs API keys"
    }
    RowLayout {
        visible: root.content.hasKey
        spacing: 8
        Text {
            text: "Voice"
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
        }
        VudavComboBox {
            objectName: "premiumVoicePicker"
            Layout.maximumWidth: 350
            model: root.content.voiceItems
            textRole: "title"
            valueRole: "id"
            currentIndex: root.content.selectedVoiceIndex
            enabled: root.content.voicePickerEnabled
            onActivated: (index) => root.content.chooseVoiceAt(index)
            Accessible.name: "Voice"
        }
        VudavButton {
            objectName: "premiumRefreshVoices"
            text: "Refresh voices"
            enabled: root.content.refreshEnabled
            onClicked: root.content.refreshVoices()
            Accessible.name: text
        }
        VudavButton {
            objectName: "premiumPreview"
            text: root.content.previewTitle
            enabled: root.content.previewEnabled
            onClicked: root.content.togglePreview()
            Accessible.name: text
            VudavToolTip { text: "Preview uses your ElevenLabs credits."; shown: parent.hovered }
        }
    }
    Text {
        visible: root.content.hasKey && root.content.previewing
        Layout.fillWidth: true
        text: "Stop the preview before changing the key or refreshing voices."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
    }
    RowLayout {
        visible: root.content.hasKey
        spacing: 8
        Text {
            text: "Quality"
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
        }
        VudavComboBox {
            objectName: "premiumQualityPicker"
            model: root.content.speechModelTitles
            currentIndex: root.content.selectedSpeechModelIndex
            enabled: root.content.qualityEnabled
            onActivated: (index) => root.content.chooseSpeechModelAt(index)
            Accessible.name: "Quality"
        }
    }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "Corvel sends reply text to ElevenLabs for speech. Long replies use several paid segments and take longer to finish. Microphone transcription stays on the service chosen above. Voice previews also use credits."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
    }
    Text {
        objectName: "premiumNotice"
        visible: text !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.content.notice
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.name: text
    }

    VudavDialog {
        objectName: "premiumVerifyDialog"
        shown: root.content.confirmingKeyVerification
        title: root.content.verifyTitle
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        onDismissed: root.content.confirmingKeyVerification = false
        ColumnLayout {
            spacing: 8
            Text {
                Layout.preferredWidth: 360
                wrapMode: Text.Wrap
                text: "Corvel sends the fixed sample \u201cReady.\u201d to ElevenLabs to check Text to Speech access. Each attempt may use credits. If the check fails, your existing key remains stored."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                VudavButton {
                    objectName: "premiumVerifyCancel"
                    text: "Cancel"
                    onClicked: root.content.confirmingKeyVerification = false
                    Accessible.name: text
                }
                VudavButton {
                    objectName: "premiumVerifyAndSave"
                    kind: "primary"
                    text: "Verify and save key"
                    onClicked: root.content.saveKey()
                    Accessible.name: text
                }
            }
        }
    }
    VudavDialog {
        objectName: "premiumRemoveDialog"
        shown: root.content.confirmingRemoval
        title: "Remove the ElevenLabs key from this computer?"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        onDismissed: root.content.confirmingRemoval = false
        ColumnLayout {
            spacing: 8
            Text {
                Layout.preferredWidth: 360
                wrapMode: Text.Wrap
                text: "This removes Corvel's local copy. Revoke the key in ElevenLabs if it should stop working everywhere."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                VudavButton {
                    objectName: "premiumRemoveCancel"
                    text: "Cancel"
                    onClicked: root.content.confirmingRemoval = false
                    Accessible.name: text
                }
                VudavButton {
                    objectName: "premiumConfirmRemove"
                    kind: "dangerGhost"
                    text: "Remove key"
                    onClicked: root.content.removeKey()
                    Accessible.name: text
                }
            }
        }
    }
}
