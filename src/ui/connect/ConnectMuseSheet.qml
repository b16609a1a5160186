import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The connect sheet: install the agent CLI, sign in, and a final check that
// it starts and lists models. Every word and every rule comes from the
// view-model (`sheet`); a new sheet starts at the step the model chooses.
//
//   ConnectMuseSheet { model: shell.model; onCloseRequested: ... }
//
// Not dismissable while an install or a browser sign-in runs: Escape then
// runs the footer's cancel button, like every other state's leading button.
VudavPopup {
    id: root

    required property QtObject model
    readonly property ConnectMuseSheetModel sheet: ConnectMuseSheetModel {
        model: root.model
        onAnnouncement: text => Announcer.announce(text)
        onCloseRequested: root.closeRequested()
    }

    signal closeRequested()

    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
    }

    anchors.centerIn: T.Overlay.overlay
    // Never beyond the window, however small its screen: neither Escape nor
    // a click beside the sheet closes it, so its buttons have to stay in
    // reach; its steps scroll instead.
    width: Math.min(Math.max(640, Math.min(720, (parent ? parent.width : 720) - 40)), (parent ? parent.width : 720) - 16)
    height: Math.min(Math.max(520, Math.min(600, (parent ? parent.height : 600) - 40)), (parent ? parent.height : 600) - 16)
    modal: true
    padding: 24
    closePolicy: T.Popup.NoAutoClose
    onOpened: {
        root.sheet.appeared()
        contentColumn.forceActiveFocus()
    }

    // The running sign-in's page, when it is on the vendor's domains.
    function openSignInPage() {
        if (root.sheet.openSignInPage())
            LinkPolicy.openInSheet(root.sheet.loginURL)
    }

    function tint(name) {
        switch (name) {
        case "success": return VudavTheme.success
        case "warning": return VudavTheme.warning
        case "danger": return VudavTheme.danger
        default: return VudavTheme.secondaryText
        }
    }

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    // An icon and a wrapping text, read as the text alone.
    component StatusLine: RowLayout {
        id: line
        property var status: ({})
        visible: line.status.text !== undefined && line.status.text !== ""
        Layout.fillWidth: true
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: line.status.text || ""
        VudavIconView {
            Layout.alignment: Qt.AlignTop
            icon: line.status.icon || "info.circle"
            size: 15
            color: root.tint(line.status.tint)
        }
        TextEdit {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: line.status.text || ""
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font: VudavTheme.bodyFont
            color: VudavTheme.text
            Accessible.ignored: true
        }
    }

    component ProgressLine: RowLayout {
        id: progress
        property string text
        visible: progress.text !== ""
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: progress.text
        VudavSpinner {
            implicitWidth: 18
            implicitHeight: 18
        }
        Text {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: progress.text
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.text
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }

    component OutputBox: Item {
        id: box
        property string text
        property string accessibleName
        visible: box.text !== ""
        Layout.fillWidth: true
        implicitHeight: outputText.implicitHeight + 16
        Accessible.role: Accessible.StaticText
        Accessible.name: box.accessibleName
        VudavBackground {
            anchors.fill: parent
            material: "flat"
        }
        TextEdit {
            id: outputText
            anchors.fill: parent
            anchors.margins: 8
            text: box.text
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font: VudavTheme.monoFont
            color: VudavTheme.secondaryText
            Accessible.ignored: true
        }
    }

    component BodyText: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        wrapMode: Text.Wrap
        font: VudavTheme.bodyFont
        color: VudavTheme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    contentItem: ColumnLayout {
        id: contentColumn

        // The popup is no item: its content carries the sheet's name.
        objectName: "ConnectMuseSheet"
        Accessible.role: Accessible.Dialog
        Accessible.name: "Connect Muse Code"
        spacing: 16
        focus: true
        Keys.onEscapePressed: root.sheet.leadingAction()

        // Header: the title and the step pills.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            Text {
                objectName: "connectTitle"
                text: "Connect Muse Code"
                textFormat: Text.PlainText
                font: VudavTheme.titleFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            RowLayout {
                objectName: "connect.step"
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: root.sheet.stepHeading

                Repeater {
                    model: root.sheet.pills

                    Rectangle {
                        id: pill
                        required property var modelData
                        objectName: "connectPill_" + pill.modelData.title
                        radius: height / 2
                        color: pill.modelData.current ? VudavTheme.accentFill : VudavTheme.secondaryFill
                        implicitWidth: pillRow.implicitWidth + 20
                        implicitHeight: pillRow.implicitHeight + 10
                        Accessible.ignored: true

                        RowLayout {
                            id: pillRow
                            anchors.centerIn: parent
                            spacing: 6
                            VudavIconView {
                                icon: pill.modelData.icon
                                color: pill.modelData.current ? VudavTheme.foregroundOnAccent : VudavTheme.text
                            }
                            Text {
                                text: pill.modelData.title
                                textFormat: Text.PlainText
                                font: VudavTheme.labelFont
                                color: pill.modelData.current ? VudavTheme.foregroundOnAccent : VudavTheme.text
                            }
                        }
                    }
                }
            }
        }

        // Why the sheet was opened.
        Item {
            objectName: "connectReason"
            visible: root.sheet.reason !== ""
            Layout.fillWidth: true
            implicitHeight: reasonRow.implicitHeight + 20
            Accessible.role: Accessible.StaticText
            Accessible.name: root.sheet.reason
            VudavBackground {
                anchors.fill: parent
                material: "flat"
            }
            RowLayout {
                id: reasonRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                VudavIconView {
                    Layout.alignment: Qt.AlignTop
                    icon: "exclamationmark.triangle.fill"
                    color: VudavTheme.warning
                }
                Text {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: root.sheet.reason
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VudavTheme.bodyFont
                    color: VudavTheme.text
                    Accessible.ignored: true
                }
            }
        }

        VudavScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            clip: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: 14

                // ---- Install ----
                ColumnLayout {
                    visible: root.sheet.step === 0
                    Layout.fillWidth: true
                    spacing: 14

                    StatusLine {
                        objectName: "connectInstalledLine"
                        visible: root.sheet.showInstalledLine
                        status: ({ icon: "checkmark.circle.fill", tint: "success", text: root.sheet.installedLine })
                    }
                    VudavCard {
                        objectName: "connectInstallCard"
                        visible: !root.sheet.showInstalledLine
                        Layout.fillWidth: true
                        Accessible.name: "Install Muse Code"

                        ColumnLayout {
                            spacing: 12

                            Text {
                                text: "Install Muse Code"
                                textFormat: Text.PlainText
                                font: VudavTheme.headingFont
                                color: VudavTheme.text
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            ColumnLayout {
                                objectName: "connectConsent"
                                Layout.fillWidth: true
                                spacing: 6
                                Accessible.role: Accessible.StaticText
                                Accessible.name: root.sheet.consentAccessibleName
                                Repeater {
                                    model: root.sheet.consentLines
                                    RowLayout {
                                        required property string modelData
                                        Layout.fillWidth: true
                                        spacing: 6
                                        Text {
                                            Layout.alignment: Qt.AlignTop
                                            text: "\u2022"
                                            textFormat: Text.PlainText
                                            font: VudavTheme.bodyFont
                                            color: VudavTheme.text
                                            Accessible.ignored: true
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            Layout.preferredWidth: 1
                                            text: parent.modelData
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: VudavTheme.bodyFont
                                            color: VudavTheme.text
                                            Accessible.ignored: true
                                        }
                                    }
                                }
                            }
                            VudavToggle {
                                objectName: "connectAddToPath"
                                Layout.fillWidth: true
                                title: "Also add ~/.local/bin to my shell PATH"
                                Accessible.description: root.sheet.pathToggleHelp
                                enabled: root.sheet.pathToggleEnabled
                                checked: root.sheet.addToPath
                                onToggled: root.sheet.addToPath = checked
                            }
                            Text {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: root.sheet.pathToggleNote
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VudavTheme.labelFont
                                color: VudavTheme.secondaryText
                                Accessible.name: text
                            }
                            ProgressLine {
                                objectName: "connectInstallProgress"
                                text: root.sheet.installProgress
                            }
                            StatusLine {
                                objectName: "connectInstallStatus"
                                status: root.sheet.installStatus
                            }
                            Text {
                                objectName: "connectPathNote"
                                visible: text !== ""
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: root.sheet.installPathNote
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VudavTheme.labelFont
                                color: VudavTheme.secondaryText
                                Accessible.name: text
                            }
                            Text {
                                objectName: "connectProbeNote"
                                visible: text !== ""
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: root.sheet.installProbeNote
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VudavTheme.labelFont
                                color: VudavTheme.warning
                                Accessible.name: text
                            }
                            RowLayout {
                                visible: root.sheet.installPhase === "confirmReplace"
                                Layout.alignment: Qt.AlignHCenter
                                spacing: 8
                                VudavButton {
                                    objectName: "connectReplace"
                                    kind: "dangerGhost"
                                    text: "Replace it"
                                    Accessible.name: root.sheet.replaceAccessibleName
                                    onClicked: root.sheet.startInstall(true)
                                }
                                VudavButton {
                                    objectName: "connectKeep"
                                    text: "Keep it"
                                    Accessible.name: "Keep the existing file and don't install"
                                    onClicked: root.sheet.keepExisting()
                                }
                            }
                            OutputBox {
                                objectName: "connectInstallOutput"
                                text: root.sheet.installOutput
                                accessibleName: root.sheet.installOutputAccessibleName
                            }
                            VudavButton {
                                objectName: "connectInstall"
                                visible: root.sheet.installButtonLabel !== ""
                                kind: "primary"
                                text: root.sheet.installButtonLabel
                                Accessible.name: "Install Muse Code from Meta"
                                onClicked: root.sheet.startInstall(false)
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        VudavAbstractButton {
                            id: fallbackToggle
                            objectName: "connectFallbackToggle"
                            property bool expanded: false
                            Accessible.name: "Prefer to install from the terminal?"
                            Accessible.description: expanded ? "Expanded" : "Collapsed"
                            onClicked: expanded = !expanded
                            contentItem: Text {
                                text: (fallbackToggle.expanded ? "\u25BE " : "\u25B8 ") + "Prefer to install from the terminal?"
                                textFormat: Text.PlainText
                                font: VudavTheme.labelFont
                                color: VudavTheme.text
                            }
                        }
                        ColumnLayout {
                            visible: fallbackToggle.expanded
                            Layout.fillWidth: true
                            Layout.topMargin: 6
                            spacing: 8
                            TextEdit {
                                objectName: "connectInstallCommand"
                                visible: root.sheet.installCommand !== ""
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: root.sheet.installCommand
                                readOnly: true
                                selectByMouse: true
                                wrapMode: Text.WrapAnywhere
                                font: VudavTheme.monoFont
                                color: VudavTheme.text
                                Accessible.name: "Install command: " + root.sheet.installCommand
                            }
                            VudavButton {
                                objectName: "connectCopyCommand"
                                visible: root.sheet.installCommand !== ""
                                text: "Copy command"
                                Accessible.name: "Copy the terminal install command"
                                onClicked: root.sheet.copyInstallCommand()
                            }
                            Text {
                                objectName: "connectInstallGuide"
                                text: "<a href=\"guide\">Muse Code install guide</a>"
                                textFormat: Text.StyledText
                                font: VudavTheme.labelFont
                                color: VudavTheme.accentText
                                linkColor: VudavTheme.accentText
                                Accessible.role: Accessible.Link
                                Accessible.name: "Open the Muse Code install guide"
                                Accessible.onPressAction: LinkPolicy.openInSheet(root.sheet.installDocsURL)
                                onLinkActivated: LinkPolicy.openInSheet(root.sheet.installDocsURL)
                            }
                        }
                    }
                }

                // ---- Sign in ----
                ColumnLayout {
                    visible: root.sheet.step === 1
                    Layout.fillWidth: true
                    spacing: 14

                    StatusLine {
                        objectName: "connect.accountStatus"
                        status: ({ icon: root.sheet.signedIn ? "person.crop.circle.badge.checkmark" : "person.crop.circle.badge.questionmark",
                                   tint: root.sheet.signedIn ? "success" : "secondaryText",
                                   text: root.sheet.accountSummary })
                    }
                    Text {
                        objectName: "connectBillingNote"
                        visible: text !== ""
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: root.sheet.billingNote
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VudavTheme.labelFont
                        color: root.tint(root.sheet.billingTint)
                        Accessible.name: text
                    }
                    RowLayout {
                        visible: root.sheet.signedIn
                        spacing: 10
                        Text {
                            objectName: "connectManageSubscription"
                            text: "<a href=\"manage\">Manage subscription</a>"
                            textFormat: Text.StyledText
                            font: VudavTheme.labelFont
                            linkColor: VudavTheme.accentText
                            Accessible.role: Accessible.Link
                            Accessible.name: "Manage your Muse Code subscription on Meta Accounts Center"
                            Accessible.onPressAction: LinkPolicy.openInSheet(root.sheet.manageSubscriptionURL)
                            onLinkActivated: LinkPolicy.openInSheet(root.sheet.manageSubscriptionURL)
                        }
                        VudavButton {
                            objectName: "connectSignOut"
                            kind: "dangerGhost"
                            text: "Sign out"
                            Accessible.name: "Sign out of Muse Code"
                            enabled: root.sheet.signOutEnabled
                            onClicked: root.sheet.confirmingSignOut = true
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 14

                        // Sign in with the vendor's account in the browser.
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 10

                            Text {
                                text: "Continue with Meta"
                                textFormat: Text.PlainText
                                font: VudavTheme.headingFont
                                color: VudavTheme.text
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            BodyText {
                                text: "Sign in with your Meta account in the browser. Required for a Muse Code subscription."
                                color: VudavTheme.secondaryText
                            }
                            ColumnLayout {
                                visible: root.sheet.loginRunning
                                Layout.fillWidth: true
                                spacing: 8

                                Text {
                                    visible: root.sheet.loginCode !== ""
                                    text: "Confirm this code on the sign-in page:"
                                    textFormat: Text.PlainText
                                    font: VudavTheme.labelFont
                                    color: VudavTheme.secondaryText
                                    Accessible.name: text
                                }
                                TextEdit {
                                    objectName: "connect.code"
                                    visible: root.sheet.loginCode !== ""
                                    text: root.sheet.loginCode
                                    readOnly: true
                                    selectByMouse: true
                                    font.family: VudavTheme.monoFont.family
                                    font.pixelSize: 28
                                    font.weight: Font.DemiBold
                                    color: VudavTheme.text
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: root.sheet.loginCodeAccessibleName
                                }
                                VudavButton {
                                    objectName: "connectCopyCode"
                                    visible: root.sheet.loginCode !== ""
                                    text: root.sheet.codeCopied ? "Copied" : "Copy code"
                                    Accessible.name: "Copy the sign-in code"
                                    onClicked: root.sheet.copyCode()
                                }
                                VudavButton {
                                    objectName: "connectOpenSignIn"
                                    visible: root.sheet.loginURL !== "" && root.sheet.loginURLAllowed
                                    kind: "primary"
                                    text: "Open sign-in page"
                                    Accessible.name: "Open the Meta sign-in page in your browser"
                                    onClicked: root.openSignInPage()
                                    VudavToolTip { text: root.sheet.loginURL; shown: parent.hovered }
                                }
                                TextEdit {
                                    objectName: "connectSignInAddress"
                                    visible: root.sheet.loginURL !== "" && !root.sheet.loginURLAllowed
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    text: root.sheet.loginURL
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: Text.WrapAnywhere
                                    font: VudavTheme.monoFont
                                    color: VudavTheme.text
                                    Accessible.name: "Sign-in address: " + root.sheet.loginURL
                                }
                                Text {
                                    visible: root.sheet.loginURL !== "" && !root.sheet.loginURLAllowed
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    text: "This address isn't on a Meta domain, so Corvel won't open it. Check it before visiting."
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: VudavTheme.labelFont
                                    color: VudavTheme.warning
                                    Accessible.name: text
                                }
                                OutputBox {
                                    objectName: "connectLoginOutput"
                                    text: root.sheet.loginOutput
                                    accessibleName: "Sign-in output: " + root.sheet.loginOutput.split("\n").join(". ")
                                }
                                ProgressLine {
                                    objectName: "connectLoginWaiting"
                                    text: root.sheet.loginWaiting
                                }
                                VudavButton {
                                    objectName: "connectCancelLogin"
                                    text: "Cancel"
                                    Accessible.name: "Cancel signing in with Meta"
                                    onClicked: root.sheet.cancelSignIn()
                                }
                            }
                            StatusLine {
                                objectName: "connectLoginResult"
                                visible: !root.sheet.loginRunning && root.sheet.loginResult.text !== undefined
                                status: root.sheet.loginResult
                            }
                            OutputBox {
                                objectName: "connectLoginResultOutput"
                                text: root.sheet.loginResultOutput
                                accessibleName: "Sign-in output: " + root.sheet.loginResultOutput.split("\n").join(". ")
                            }
                            VudavButton {
                                objectName: "connectWithMeta"
                                visible: !root.sheet.loginRunning
                                kind: "primary"
                                text: "Continue with Meta"
                                Accessible.name: "Continue with Meta: sign in in your browser"
                                enabled: root.sheet.metaEnabled
                                onClicked: root.sheet.signInWithMeta()
                            }
                        }

                        // Store a pay-as-you-go key with the CLI.
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 10

                            Text {
                                text: "Use an API key"
                                textFormat: Text.PlainText
                                font: VudavTheme.headingFont
                                color: VudavTheme.text
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            BodyText {
                                text: "API keys are billed pay-as-you-go. Meta Managed Accounts (MMA) must use a key."
                                color: VudavTheme.secondaryText
                            }
                            VudavTextField {
                                objectName: "connectKeyField"
                                Layout.fillWidth: true
                                echoMode: TextInput.Password
                                placeholderText: "API key"
                                text: root.sheet.keyDraft
                                enabled: root.sheet.keyFieldEnabled
                                Accessible.name: "API key"
                                Accessible.description: "Stored by Muse Code on this computer. Corvel never shows or logs it."
                                onTextEdited: root.sheet.keyDraft = text
                                onAccepted: root.sheet.saveKey()
                                // The field lets Return go on after it is done with it; the
                                // sheet's own Return would then start the browser sign-in or
                                // move on a step, even with nothing typed.
                                Keys.priority: Keys.AfterItem
                                Keys.onReturnPressed: (event) => event.accepted = true
                                Keys.onEnterPressed: (event) => event.accepted = true
                            }
                            RowLayout {
                                spacing: 10
                                VudavButton {
                                    objectName: "connectSaveKey"
                                    text: root.sheet.keyWorking ? "Saving\u2026" : "Save key"
                                    Accessible.name: "Save the API key"
                                    enabled: root.sheet.canSaveKey
                                    onClicked: root.sheet.saveKey()
                                }
                                Text {
                                    objectName: "connectGetKey"
                                    text: "<a href=\"keys\">Get an API key</a>"
                                    textFormat: Text.StyledText
                                    font: VudavTheme.labelFont
                                    linkColor: VudavTheme.accentText
                                    Accessible.role: Accessible.Link
                                    Accessible.name: "Get an API key from the Meta Model API dashboard"
                                    Accessible.onPressAction: LinkPolicy.openInSheet(root.sheet.apiKeysURL)
                                    onLinkActivated: LinkPolicy.openInSheet(root.sheet.apiKeysURL)
                                }
                            }
                            Text {
                                objectName: "connectKeyNote"
                                visible: text !== ""
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: root.sheet.keyNote
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VudavTheme.labelFont
                                color: VudavTheme.danger
                                Accessible.name: text
                            }
                        }
                    }
                }

                // ---- Ready ----
                ColumnLayout {
                    id: readyStep
                    visible: root.sheet.step === 2
                    Layout.fillWidth: true
                    spacing: 14

                    StatusLine {
                        objectName: "connectReadyCli"
                        status: root.sheet.readyCliStatus
                    }
                    StatusLine {
                        objectName: "connectReadyAccount"
                        status: root.sheet.readyAccountStatus
                    }
                    VudavButton {
                        objectName: "connectCheck"
                        visible: root.sheet.verificationPhase === "idle"
                        text: "Check connection"
                        Accessible.name: "Check the Muse Code connection"
                        onClicked: root.sheet.startVerify()
                    }
                }

                // The check's result, on the sign-in and ready steps.
                ColumnLayout {
                    visible: root.sheet.step !== 0
                    Layout.fillWidth: true
                    spacing: 8

                    ProgressLine {
                        objectName: "connectVerifying"
                        text: root.sheet.verificationPhase === "verifying" ? "Starting Muse Code and checking the connection\u2026" : ""
                    }
                    StatusLine {
                        objectName: root.sheet.verificationConnected ? "connect.connected" : "connectVerification"
                        status: root.sheet.verificationStatus
                    }
                    VudavButton {
                        objectName: "connectRetryCheck"
                        visible: root.sheet.verificationPhase === "failed"
                        text: "Try again"
                        Accessible.name: "Check the connection again"
                        onClicked: root.sheet.startVerify()
                    }
                }

                // A real round trip, when the credential file shows no sign-in.
                ColumnLayout {
                    visible: root.sheet.step === 1 && root.sheet.showCheckAnyway
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "The line above is what Muse Code's credential file says. If the CLI signs in another way \u2014 an API key in its own environment, or a custom credential path \u2014 a real round trip is the proof that counts. Run one:"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VudavTheme.labelFont
                        color: VudavTheme.secondaryText
                        Accessible.name: text
                    }
                    VudavButton {
                        objectName: "connectCheckAnyway"
                        text: "Check connection anyway"
                        Accessible.name: "Check the connection anyway \u2014 a successful round trip counts as proof of sign-in"
                        enabled: root.sheet.checkAnywayEnabled
                        onClicked: root.sheet.checkAnyway()
                    }
                }
            }
        }

        // Footer.
        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            VudavButton {
                objectName: "connectLeading"
                text: root.sheet.leadingLabel
                Accessible.name: root.sheet.leadingAccessibleName
                onClicked: root.sheet.leadingAction()
            }
            Item {
                Layout.fillWidth: true
            }
            VudavButton {
                objectName: "connectBack"
                visible: root.sheet.showBack
                text: "Back"
                Accessible.name: root.sheet.backAccessibleName
                enabled: !root.sheet.busy
                onClicked: root.sheet.back()
            }
            VudavButton {
                objectName: "connectPrimary"
                kind: "primary"
                text: root.sheet.primaryLabel
                Accessible.name: root.sheet.primaryAccessibleName
                enabled: root.sheet.primaryEnabled
                onClicked: root.sheet.primaryAction()
            }
        }

        Keys.onReturnPressed: event => {
            switch (root.sheet.returnAction()) {
            case "primary": root.sheet.primaryAction(); break
            case "signIn": root.sheet.signInWithMeta(); break
            case "openSignIn": root.openSignInPage(); break
            case "install": root.sheet.startInstall(false); break
            }
        }
    }

    // The sign-out confirmation.
    VudavConfirmation {
        objectName: "connectSignOutDialog"
        width: 420
        title: "Sign out of Muse Code?"
        message: "This removes the stored sign-in or API key from this computer. Live turns stop until you sign in again."
        confirmTitle: "Sign Out"
        confirmObjectName: "connectSignOutConfirm"
        cancelObjectName: "connectSignOutCancel"
        shown: root.sheet.confirmingSignOut
        onConfirmed: root.sheet.confirmSignOut()
        onCancelled: root.sheet.confirmingSignOut = false
    }
}
