import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// One connector's key and sign-in controls under its row. Every text and
// state comes from ConnectorAuthSectionModel; this file lays them out.
ColumnLayout {
    id: root

    required property QtObject model
    required property string connectorId
    readonly property ConnectorAuthSectionModel section: ConnectorAuthSectionModel {
        model: root.model
        connectorId: root.connectorId
    }

    objectName: "connectorAuth_" + root.connectorId
    spacing: 8
    Component.onCompleted: root.section.shown()

    // The first thing to do for a connector just added: its key, else its sign-in.
    function takeFocus(): void {
        if (root.section.showTokenBlock)
            tokenField.forceActiveFocus(Qt.OtherFocusReason)
        else if (root.section.showSignInBlock)
            signInButton.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Each sign-in step hides the button that started it; the focus follows
    // to the next step's control, unless the user has moved it elsewhere.
    readonly property string signInState: root.section.signInState
    onSignInStateChanged: {
        if (!VudavFocus.holds(signInBlock, root.Window.activeFocusItem))
            return
        if (root.signInState === "waiting")
            redirectField.forceActiveFocus(Qt.OtherFocusReason)
        else if (root.signInState === "starting")
            startingCancel.forceActiveFocus(Qt.OtherFocusReason)
        else
            signInButton.forceActiveFocus(Qt.OtherFocusReason)
    }

    ColumnLayout {
        id: tokenBlock
        objectName: "connectorTokenBlock_" + root.connectorId
        visible: root.section.showTokenBlock
        Layout.fillWidth: true
        spacing: 4

        // A saved key empties the field, and Save stays disabled: the
        // keyboard goes back into the field, as it stays there when Return
        // saves. A refused key stays typed, and Save takes it back itself.
        readonly property VudavFocusReturn keyboardBack: VudavFocusReturn {
            place: tokenBlock
            target: tokenField
            working: root.section.tokenSaving
        }
        // Clear goes with the key it cleared; the keyboard stays with the field.
        readonly property VudavFocusKeeper keyboardKept: VudavFocusKeeper {
            place: tokenBlock
            onLost: tokenField.forceActiveFocus(Qt.OtherFocusReason)
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            VudavTextField {
                id: tokenField
                objectName: "connectorTokenField_" + root.connectorId
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: root.section.tokenPlaceholder
                text: root.section.tokenDraft
                enabled: !root.section.tokenSaving
                Accessible.name: root.section.tokenPlaceholder
                Accessible.description: root.section.tokenTooltip
                onTextEdited: root.section.tokenDraft = text
                onAccepted: root.section.saveToken()
                HoverHandler { id: tokenHover }
                VudavToolTip { text: root.section.tokenTooltip; shown: tokenHover.hovered }
            }
            VudavButton {
                objectName: "connectorTokenSave_" + root.connectorId
                text: "Save"
                enabled: root.section.canSaveToken
                onClicked: {
                    tokenBlock.keyboardBack.arm()
                    root.section.saveToken()
                }
            }
            VudavButton {
                objectName: "connectorTokenClear_" + root.connectorId
                kind: "dangerGhost"
                text: "Clear"
                visible: root.section.showClear
                enabled: !root.section.tokenSaving
                Accessible.description: "Removes the saved token (the connector stays)"
                onClicked: root.section.clearToken()
                HoverHandler { id: clearHover }
                VudavToolTip { text: "Removes the saved token (the connector stays)"; shown: clearHover.hovered }
            }
        }
        RowLayout {
            visible: root.section.tokenSaving
            spacing: 6
            VudavSpinner {}
            Text {
                text: "Saving key\u2026"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
        }
        RowLayout {
            objectName: "connectorTokenStatus_" + root.connectorId
            spacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: root.section.tokenStatusAccessibleName
            // Beside the text's first line: the row lays the text out at the
            // window's first, narrower widths too, and a mark centred on the
            // row kept the height of the text wrapped there.
            VudavIconView {
                Layout.alignment: Qt.AlignTop
                icon: root.section.tokenVerified ? "checkmark.circle.fill" : "circle"
                color: root.section.tokenVerified ? VudavTheme.successText : VudavTheme.secondaryText
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                text: root.section.tokenStatusText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                Accessible.ignored: true
            }
        }
        Text {
            objectName: "connectorTokenHint_" + root.connectorId
            Layout.fillWidth: true
            text: root.section.tokenHint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
        Text {
            objectName: "connectorTokenError_" + root.connectorId
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.section.tokenError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            Accessible.name: text
        }
    }

    ColumnLayout {
        id: signInBlock
        objectName: "connectorSignInBlock_" + root.connectorId
        visible: root.section.showSignInBlock
        Layout.fillWidth: true
        spacing: 6

        // Waiting for the pasted redirect.
        ColumnLayout {
            visible: root.section.signInState === "waiting"
            Layout.fillWidth: true
            spacing: 6
            VudavButton {
                objectName: "connectorOpenAuthorization_" + root.connectorId
                visible: root.section.loginURLIsLink
                text: "Open authorization page"
                onClicked: LinkPolicy.open(root.section.loginURL)
            }
            TextEdit {
                visible: !root.section.loginURLIsLink
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                text: root.section.loginURL
                font: VudavTheme.labelFont
                color: VudavTheme.text
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                text: "Complete the page, then paste the localhost redirect URL below."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                text: "If the page says \u201cInvalid flow state\u201d, Cancel here and Log in again \u2014 then complete the newly opened page in the same browser. Old tabs, refreshes, and retries invalidate the flow."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                VudavTextField {
                    id: redirectField
                    objectName: "connectorRedirectField_" + root.connectorId
                    Layout.fillWidth: true
                    placeholderText: "http://127.0.0.1:\u2026/oauth/callback?\u2026"
                    text: root.section.redirectDraft
                    Accessible.name: "Redirect URL"
                    onTextEdited: root.section.redirectDraft = text
                    onAccepted: root.section.submit()
                }
                VudavButton {
                    objectName: "connectorRedirectSubmit_" + root.connectorId
                    kind: "primary"
                    text: "Submit"
                    enabled: root.section.canSubmit
                    onClicked: root.section.submit()
                }
                VudavButton {
                    objectName: "connectorRedirectCancel_" + root.connectorId
                    text: "Cancel"
                    onClicked: root.section.cancelWaiting()
                }
            }
        }

        // The sign-in or sign-out child is starting.
        RowLayout {
            objectName: "connectorSignInStarting_" + root.connectorId
            visible: root.section.signInState === "starting"
            spacing: 8
            VudavSpinner {}
            Text {
                text: "Starting login\u2026"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            VudavButton {
                id: startingCancel
                objectName: "connectorSignInCancel_" + root.connectorId
                text: "Cancel"
                onClicked: root.section.cancelStarting()
            }
        }

        // Idle.
        ColumnLayout {
            visible: root.section.signInState === "idle"
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                spacing: 12
                VudavButton {
                    id: signInButton
                    objectName: "connectorSignIn_" + root.connectorId
                    text: root.section.signInTitle
                    Accessible.description: "Opens the sign-in page in your browser"
                    onClicked: root.section.signIn()
                    HoverHandler { id: signInHover }
                    VudavToolTip { text: "Opens the sign-in page in your browser"; shown: signInHover.hovered }
                }
                VudavButton {
                    objectName: "connectorLogOut_" + root.connectorId
                    text: "Log out"
                    visible: root.section.showLogOut
                    Accessible.description: "Removes this connector's saved sign-in"
                    onClicked: root.section.logOut()
                    HoverHandler { id: logOutHover }
                    VudavToolTip { text: "Removes this connector's saved sign-in"; shown: logOutHover.hovered }
                }
            }
            VudavButton {
                id: clientDisclosure
                property bool expanded: false
                objectName: "connectorClientToggle_" + root.connectorId
                visible: root.section.showClientID
                text: (expanded ? "\u25BE " : "\u25B8 ") + "OAuth client ID (rarely needed)"
                Accessible.name: "OAuth client ID (rarely needed)"
                onClicked: expanded = !expanded
            }
            RowLayout {
                visible: root.section.showClientID && clientDisclosure.expanded
                Layout.fillWidth: true
                spacing: 8
                VudavTextField {
                    objectName: "connectorClientField_" + root.connectorId
                    Layout.fillWidth: true
                    placeholderText: "Only if this server rejects sign-in without one"
                    text: root.section.clientDraft
                    Accessible.name: "OAuth client ID"
                    onTextEdited: root.section.clientDraft = text
                    onAccepted: root.section.saveClient()
                }
                VudavButton {
                    objectName: "connectorClientSave_" + root.connectorId
                    text: "Save"
                    Accessible.name: "Save OAuth client ID"
                    onClicked: root.section.saveClient()
                }
            }
        }
    }
}
