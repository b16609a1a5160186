import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The rows of the settings screen's "Voice" section: transcription, the
// Muse Voice key, the transcription question, then the spoken replies.
// Everything it shows and does comes from VoiceSettingsModel.
ColumnLayout {
    id: root

    required property VoiceSettingsModel content
    readonly property SpokenVoiceSettingsModel spoken: root.content.spokenReplies

    objectName: "voiceSettingsContent"
    spacing: 12

    Component.onCompleted: root.spoken.appear()
    Component.onDestruction: root.spoken.disappear()

    RowLayout {
        spacing: 8
        Text {
            text: "Transcription service"
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
        }
        VudavComboBox {
            objectName: "transcriptionServicePicker"
            model: root.content.providerTitles
            currentIndex: root.content.providerIndex
            onActivated: (index) => root.content.providerIndex = index
            Accessible.name: "Transcription service"
            VudavToolTip { text: "On-device speech is the default. Muse Voice requires a separate Model API key when enabled."; shown: parent.hovered }
        }
    }
    VudavToggle {
        objectName: "keepTranscriptionOnDevice"
        Layout.fillWidth: true
        title: "Keep transcription on this computer"
        checked: root.content.onDeviceOnly
        onToggled: root.content.onDeviceOnly = checked
        Accessible.name: title
        VudavToolTip { text: "When on, Talk and Dictation use on-device speech even if Muse Voice is selected."; shown: parent.hovered }
    }
    Text {
        objectName: "transcriptionCaption"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.content.audioCaption
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.name: text
    }

    ColumnLayout {
        id: keyGroup

        objectName: "museVoiceKeyGroup"
        visible: root.content.showsKeyGroup
        Layout.fillWidth: true
        spacing: 6

        // Save goes disabled as it starts, and stays so once the key it
        // empties is stored: the keyboard goes back to the key's field. A
        // refused key stays typed, and Save takes the keyboard back itself.
        readonly property VudavFocusReturn keyboardBack: VudavFocusReturn {
            place: keyGroup
            target: museVoiceKeyFieldInput
            working: root.content.keySave.mutationBusy
        }

        RowLayout {
            spacing: 8
            Text {
                text: "Meta Model API key"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
            }
            VudavTextField {
                id: museVoiceKeyFieldInput
                objectName: "museVoiceKeyField"
                Layout.preferredWidth: 260
                echoMode: TextInput.Password
                background: Rectangle {
                    radius: 5
                    color: "transparent"
                    border.width: museVoiceKeyFieldInput.activeFocus ? 2 : 1
                    border.color: museVoiceKeyFieldInput.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
                }
                placeholderText: "Paste key"
                text: root.content.keySave.valueDraft
                onTextEdited: root.content.keySave.valueDraft = text
                Accessible.name: "Meta Model API key"
            }
            VudavButton {
                objectName: "museVoiceKeySave"
                text: root.content.saveKeyTitle
                enabled: root.content.saveKeyEnabled
                onClicked: {
                    keyGroup.keyboardBack.arm()
                    root.content.saveKey()
                }
                Accessible.name: text
            }
        }
        Text {
            objectName: "museVoiceKeyStatus"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.content.keyStatus
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: root.content.keyStatusIsError ? VudavTheme.dangerText : VudavTheme.secondaryText
            Accessible.name: text
        }
        Text {
            objectName: "museVoiceSecretsError"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.content.secretsError
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.dangerText
            Accessible.name: text
        }
        Text {
            objectName: "museVoiceKeyNotice"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.content.keyNotice
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: root.content.keySave.noticeIsError ? VudavTheme.dangerText : VudavTheme.secondaryText
            Accessible.name: text
        }
    }

    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "Talk automatically sends completed speech and flags any turn it cannot send. Dictation fills the composer for review, never sends."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.name: text
    }
    VudavButton {
        objectName: "reaskTranscriptionChoice"
        text: "Re-ask transcription choice"
        onClicked: root.content.reaskTranscriptionChoice()
        Accessible.name: text
        VudavToolTip { text: "Show the first-run transcription choice again before the next voice session."; shown: parent.hovered }
    }

    // Spoken replies.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: VudavTheme.hairline
    }
    Text {
        text: "Spoken replies"
        textFormat: Text.PlainText
        font: VudavTheme.headingFont
        color: VudavTheme.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    RowLayout {
        spacing: 8
        Text {
            text: "Reply voice service"
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
        }
        VudavComboBox {
            objectName: "replyVoiceServicePicker"
            model: root.spoken.providerTitles
            currentIndex: root.spoken.replyProviderIndex
            enabled: !root.spoken.talkActive
            onActivated: (index) => root.spoken.replyProviderIndex = index
            Accessible.name: "Reply voice service"
            VudavToolTip { text: "Changes take effect with the next Talk conversation."; shown: parent.hovered }
        }
    }
    Loader {
        objectName: "premiumVoiceLoader"
        active: root.spoken.premiumChosen
        visible: active
        Layout.fillWidth: true
        sourceComponent: PremiumVoiceSettingsContent {
            content: root.spoken.premium
        }
    }
    RowLayout {
        visible: !root.spoken.premiumChosen
        spacing: 8
        Text {
            text: "Voice"
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
        }
        VudavComboBox {
            objectName: "spokenReplyVoicePicker"
            Layout.maximumWidth: 350
            model: root.spoken.voiceItems
            textRole: "title"
            valueRole: "id"
            currentIndex: root.spoken.selectedVoiceIndex
            onActivated: (index) => root.spoken.chooseVoiceAt(index)
            Accessible.name: "Spoken reply voice"
        }
        VudavButton {
            objectName: "spokenReplyPreview"
            text: root.spoken.previewTitle
            enabled: !root.spoken.talkActive
            onClicked: root.spoken.togglePreview()
            Accessible.name: text
            VudavToolTip { text: "Hear a sample using the selected system voice"; shown: parent.hovered }
        }
    }
    VudavToggle {
        objectName: "showAllInstalledVoices"
        visible: !root.spoken.premiumChosen
        Layout.fillWidth: true
        title: "Show all installed voices"
        checked: root.spoken.showAllVoices
        onToggled: root.spoken.showAllVoices = checked
        Accessible.name: title
        VudavToolTip { text: "Include other languages and novelty voices"; shown: parent.hovered }
    }
    Text {
        objectName: "spokenReplyCaption"
        visible: !root.spoken.premiumChosen
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.spoken.caption
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.name: text
    }
}
