import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The MCP connectors screen: notice and runtime cards, one section per hosted
// service, the other connectors, skipped entries and the error line. All
// wording and every action come from the view-model (`content`).
Item {
    id: root

    required property QtObject model
    // Created here so the screen starts with its own view state each time.
    readonly property MCPViewModel content: MCPViewModel {
        model: root.model
    }

    component BodyText: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: VudavTheme.bodyFont
        color: VudavTheme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component SheetField: VudavTextField {
        Layout.fillWidth: true
        Accessible.name: placeholderText
    }
    // Grows to four lines, then scrolls: longer text stays inside the field.
    // The field itself is named by `fieldName`.
    component SheetArea: VudavScrollArea {
        property alias text: sheetAreaField.text
        property alias typedText: sheetAreaField.typedText
        property alias placeholderText: sheetAreaField.placeholderText
        property alias fieldName: sheetAreaField.objectName
        property alias textHolder: sheetAreaField.textHolder

        Layout.fillWidth: true
        Layout.minimumHeight: 2 * sheetAreaField.font.pixelSize * 1.4 + sheetAreaField.topPadding + sheetAreaField.bottomPadding
        Layout.maximumHeight: 4 * sheetAreaField.font.pixelSize * 1.4 + sheetAreaField.topPadding + sheetAreaField.bottomPadding
        clip: true

        VudavTextArea {
            id: sheetAreaField

            wrapMode: TextEdit.NoWrap
            Accessible.name: placeholderText
        }
    }
    component Caption: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.preferredWidth: 420
        wrapMode: Text.Wrap
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        visible: text.length > 0
        Accessible.name: text
    }
    component ConnectorRow: ColumnLayout {
        id: row
        required property var modelData
        Layout.fillWidth: true
        spacing: 8
        Accessible.role: Accessible.Grouping
        Accessible.name: row.modelData.accessibleName

        function takeFocus(): void {
            if (authLoader.item)
                authLoader.item.takeFocus()
            else
                enabledToggle.forceActiveFocus(Qt.OtherFocusReason)
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                BodyText {
                    objectName: "connectorName_" + row.modelData.id
                    text: row.modelData.name
                    font: VudavTheme.headingFont
                }
                Text {
                    objectName: "connectorSummary_" + row.modelData.id
                    Layout.fillWidth: true
                    text: row.modelData.summary
                    textFormat: Text.PlainText
                    font: VudavTheme.monoFont
                    color: VudavTheme.secondaryText
                    elide: Text.ElideMiddle
                    Accessible.name: text
                }
                RowLayout {
                    visible: row.modelData.problem.length > 0
                    spacing: 4
                    VudavIconView {
                        icon: "exclamationmark.triangle.fill"
                        color: VudavTheme.warningText
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "connectorProblem_" + row.modelData.id
                        text: row.modelData.problem
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.warningText
                        Accessible.name: text
                    }
                }
            }
            Item { Layout.minimumWidth: 8 }
            VudavToggle {
                id: enabledToggle
                objectName: "connectorEnabled_" + row.modelData.id
                title: "Enabled"
                Accessible.name: row.modelData.enableName
                checked: row.modelData.enabled
                onToggled: {
                    root.content.setEnabled(row.modelData.id, checked)
                    checked = Qt.binding(function() { return row.modelData.enabled })
                }
            }
            VudavButton {
                objectName: "connectorEdit_" + row.modelData.id
                visible: row.modelData.editable
                text: root.content.customSheet.openingEditor ? "Opening\u2026" : "Edit / Rotate\u2026"
                enabled: !root.content.customSheet.openingEditor
                Accessible.description: "Keep saved credentials or enter new values to rotate them"
                onClicked: root.content.customSheet.startEditing(row.modelData.id)
                HoverHandler { id: editHover }
                VudavToolTip { text: "Keep saved credentials or enter new values to rotate them"; shown: editHover.hovered }
            }
            VudavButton {
                objectName: "connectorRemove_" + row.modelData.id
                kind: "dangerGhost"
                text: "Remove"
                Accessible.description: row.modelData.removeTooltip
                onClicked: root.content.removeConnector(row.modelData.id, row.modelData.mayHaveOAuth)
                HoverHandler { id: removeHover }
                VudavToolTip { text: row.modelData.removeTooltip; shown: removeHover.hovered }
            }
            VudavButton {
                objectName: "removeLocally_" + row.modelData.id
                visible: row.modelData.mayHaveOAuth
                kind: "dangerGhost"
                text: "Remove locally\u2026"
                Accessible.description: "Keep the Muse sign-in saved and remove only Corvel's connector"
                onClicked: root.content.askRemoveLocally(row.modelData.id)
                HoverHandler { id: localHover }
                VudavToolTip { text: "Keep the Muse sign-in saved and remove only Corvel's connector"; shown: localHover.hovered }
            }
        }
        Rectangle {
            visible: row.modelData.showSignIn
            Layout.fillWidth: true
            implicitHeight: 1
            color: VudavTheme.hairline
        }
        Loader {
            id: authLoader
            active: row.modelData.showSignIn
            visible: active
            Layout.fillWidth: true
            sourceComponent: ConnectorAuthSection {
                model: root.model
                connectorId: row.modelData.id
            }
        }
        TextEdit {
            objectName: "connectorAuthNote_" + row.modelData.id
            visible: row.modelData.showSignIn && row.modelData.authNote.length > 0
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            text: row.modelData.authNote
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
    }

    Component.onCompleted: root.content.shown()

    // The error line sits at the foot of a list that outgrows the window,
    // far from the switch or button pressed: when the person's own action is
    // refused, the line is brought into sight and read out. What the check
    // puts there on its own leaves the list where the person left it.
    Connections {
        target: root.content
        function onRefusalShown() {
            if (root.content.errorText.length === 0)
                return
            scroller.reveal(errorLine)
            Announcer.announce(root.content.errorText)
        }
    }

    // The list grows with every connector added: it scrolls, and Tab
    // brings each control it reaches into sight.
    VudavScrollView {
        id: scroller

        objectName: "mcpScroll"
        anchors.fill: parent
        T.ScrollBar.vertical.policy: T.ScrollBar.AsNeeded

        // Inset on every side, so that nothing touches the panel's rounded edge.
        Item {
            width: scroller.availableWidth
            implicitHeight: column.implicitHeight + 32

            ColumnLayout {
                id: column

                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12

                BodyText {
                    objectName: "mcpIntroduction"
                    text: root.content.introduction
                    color: VudavTheme.secondaryText
                }

                VudavCard {
                    objectName: "mcpNoticeCard"
                    Accessible.name: root.content.noticeText
                    Layout.fillWidth: true
                    visible: root.content.noticeText.length > 0
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        BodyText {
                            objectName: "mcpNoticeText"
                            text: root.content.noticeText
                        }
                        RowLayout {
                            spacing: 8
                            VudavButton {
                                objectName: "mcpReconnectNow"
                                kind: "primary"
                                text: "Reconnect now"
                                visible: root.content.showReconnect
                                enabled: root.content.reconnectEnabled
                                onClicked: root.content.reconnect()
                            }
                            VudavButton {
                                objectName: "mcpDismissNotice"
                                text: "Dismiss"
                                onClicked: root.content.dismissNotice()
                            }
                        }
                    }
                }

                VudavCard {
                    objectName: "mcpDisabledRuntimeCard"
                    Accessible.name: root.content.disabledRuntimeText
                    Layout.fillWidth: true
                    visible: root.content.runtimeCard === "disabled"
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        VudavIconView {
                            Layout.alignment: Qt.AlignTop
                            icon: "exclamationmark.triangle.fill"
                            color: VudavTheme.warningFill
                        }
                        BodyText {
                            objectName: "mcpDisabledRuntimeText"
                            text: root.content.disabledRuntimeText
                        }
                    }
                }

                VudavCard {
                    objectName: "mcpUnverifiedRuntimeCard"
                    Accessible.name: root.content.unverifiedRuntimeAccessibleText
                    Layout.fillWidth: true
                    visible: root.content.runtimeCard === "unverified"
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        VudavIconView {
                            Layout.alignment: Qt.AlignTop
                            icon: "questionmark.circle.fill"
                            color: VudavTheme.warningFill
                        }
                        BodyText {
                            objectName: "mcpUnverifiedRuntimeText"
                            text: root.content.unverifiedRuntimeText
                            Accessible.name: root.content.unverifiedRuntimeAccessibleText
                        }
                    }
                }

                Repeater {
                    model: root.content.sectionList
                    delegate: ColumnLayout {
                        id: section
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 8

                        VudavSectionHeader {
                            objectName: "mcpSection_" + section.modelData.preset
                            Layout.fillWidth: true
                            title: section.modelData.title
                            caption: section.modelData.caption.length > 0 ? section.modelData.caption : undefined
                        }
                        VudavCard {
                            objectName: "mcpPresetAdd_" + section.modelData.preset
                            Accessible.name: section.modelData.title
                            Layout.fillWidth: true
                            visible: section.modelData.accounts.length === 0
                            RowLayout {
                                width: parent.width
                                spacing: 12
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    BodyText {
                                        text: section.modelData.title
                                        font: VudavTheme.headingFont
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: section.modelData.endpoint
                                        textFormat: Text.PlainText
                                        font: VudavTheme.monoFont
                                        color: VudavTheme.secondaryText
                                        elide: Text.ElideMiddle
                                        Accessible.name: text
                                    }
                                    BodyText {
                                        text: section.modelData.credentialHint
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.tertiaryText
                                    }
                                }
                                Item { Layout.minimumWidth: 8 }
                                VudavButton {
                                    id: addPreset
                                    objectName: "mcpAddPreset_" + section.modelData.preset
                                    kind: "primary"
                                    text: "Add"
                                    onClicked: root.content.addPreset(section.modelData.preset)
                                }
                            }
                        }
                        Repeater {
                            model: section.modelData.accountList
                            delegate: ConnectorRow {}
                            // The add card hides with its first account: the
                            // focus goes on to that account's key or sign-in.
                            onItemAdded: (index, item) => {
                                if (addPreset.activeFocus)
                                    item.takeFocus()
                            }
                        }
                        // A removed account takes its row, and the button
                        // the keyboard was on, with it: the keyboard goes on
                        // to what adds the next one. A control that only hid
                        // is its row's own to hand on.
                        VudavFocusKeeper {
                            place: section
                            onlyWhenGone: true
                            onLost: VudavFocus.focusFirst([addPreset, addAnother])
                        }
                        VudavButton {
                            id: addAnother
                            objectName: "mcpAddAnother_" + section.modelData.preset
                            visible: section.modelData.accounts.length > 0
                            text: section.modelData.addAnotherTitle
                            Accessible.description: section.modelData.addAnotherHelp
                            onClicked: root.content.accountSheet.openFor(section.modelData.preset)
                            HoverHandler { id: anotherHover }
                            VudavToolTip { text: section.modelData.addAnotherHelp; shown: anotherHover.hovered }
                        }
                    }
                }

                VudavSectionHeader {
                    objectName: "mcpOtherConnectors"
                    Layout.fillWidth: true
                    title: "Other connectors"
                    caption: root.content.otherCaption.length > 0 ? root.content.otherCaption : undefined
                }
                BodyText {
                    objectName: "mcpOtherEmpty"
                    visible: root.content.otherRowList.count === 0
                    text: root.content.otherEmptyText
                    color: VudavTheme.secondaryText
                }
                ColumnLayout {
                    id: otherRows
                    Layout.fillWidth: true
                    spacing: column.spacing

                    Repeater {
                        model: root.content.otherRowList
                        delegate: ConnectorRow {}
                    }
                    VudavButton {
                        id: addCustom
                        objectName: "mcpAddCustom"
                        text: "Add a connector\u2026"
                        onClicked: root.content.addCustomConnector()
                    }
                    VudavFocusKeeper {
                        place: otherRows
                        onlyWhenGone: true
                        onLost: addCustom.forceActiveFocus(Qt.OtherFocusReason)
                    }
                }

                BodyText {
                    objectName: "mcpSkipped"
                    visible: text.length > 0
                    text: root.content.skippedText
                    color: VudavTheme.warningText
                }
                BodyText {
                    id: errorLine

                    objectName: "mcpError"
                    visible: text.length > 0
                    text: root.content.errorText
                    color: VudavTheme.dangerText
                }
                VudavButton {
                    objectName: "mcpRetryCheck"
                    text: "Retry connector check"
                    visible: root.content.showRetry
                    onClicked: root.content.retryCheck()
                }
            }
        }
    }

    VudavDialog {
        id: removeDialog
        objectName: "mcpRemoveLocallyDialog"
        title: "Remove locally without signing out?"
        shown: root.content.pendingLocalRemovalID.length > 0
        anchors.centerIn: T.Overlay.overlay
        onDismissed: root.content.cancelRemoveLocally()
        ColumnLayout {
            spacing: 12
            BodyText {
                Layout.preferredWidth: 360
                text: "This removes the connector from Corvel, but a Muse sign-in may remain saved. Add the connector again if you need to log out later."
            }
            RowLayout {
                spacing: 8
                VudavButton {
                    objectName: "mcpRemoveLocallyConfirm"
                    kind: "dangerGhost"
                    text: "Remove locally"
                    onClicked: root.content.confirmRemoveLocally()
                }
                VudavButton {
                    objectName: "mcpRemoveLocallyCancel"
                    text: "Cancel"
                    onClicked: root.content.cancelRemoveLocally()
                }
            }
        }
    }

    // The second account sheet: closes only through Cancel or a finished add.
    VudavSheet {
        id: accountPopup
        readonly property MCPAccountSheet sheet: root.content.accountSheet
        objectName: "mcpAccountSheet"
        initialFocusItem: accountField
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 20
        shown: accountPopup.sheet.open
        closePolicy: accountPopup.sheet.saving ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
        onDismissed: accountPopup.sheet.cancel()
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }
        ColumnLayout {
            width: Math.max(340, implicitWidth)
            spacing: 12
            Text {
                text: accountPopup.sheet.title
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: 340
                text: "Name this account so you can tell them apart \u2014 \u201cwork\u201d, \u201cpersonal\u201d, a client's name."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            VudavTextField {
                id: accountField
                objectName: "mcpAccountName"
                Layout.fillWidth: true
                placeholderText: "work"
                text: accountPopup.sheet.draft
                enabled: !accountPopup.sheet.saving
                focus: true
                Accessible.name: "Account name"
                onTextEdited: accountPopup.sheet.draft = text
                onAccepted: accountPopup.sheet.add()
            }
            Text {
                objectName: "mcpAccountCaption"
                Layout.fillWidth: true
                Layout.preferredWidth: 340
                text: accountPopup.sheet.caption
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.captionFont
                color: accountPopup.sheet.nameTaken ? VudavTheme.dangerText : VudavTheme.secondaryText
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "mcpAccountCancel"
                    text: "Cancel"
                    enabled: !accountPopup.sheet.saving
                    onClicked: accountPopup.sheet.cancel()
                }
                VudavButton {
                    objectName: "mcpAccountAdd"
                    kind: "primary"
                    text: "Add"
                    enabled: accountPopup.sheet.canAdd
                    onClicked: accountPopup.sheet.add()
                }
            }
            RowLayout {
                visible: accountPopup.sheet.saving
                spacing: 6
                VudavSpinner {}
                Text {
                    text: "Adding account\u2026"
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.secondaryText
                    Accessible.name: text
                }
            }
            Text {
                objectName: "mcpAccountError"
                Layout.fillWidth: true
                Layout.preferredWidth: 340
                visible: text.length > 0
                text: accountPopup.sheet.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                Accessible.name: accountPopup.sheet.errorAccessibleName
            }
        }
    }

    // The custom connector sheet, in add or edit mode.
    VudavSheet {
        id: customPopup
        readonly property MCPCustomSheet sheet: root.content.customSheet
        readonly property bool http: customPopup.sheet.draftTransport === "streamable_http"
        objectName: "mcpCustomSheet"
        initialFocusItem: customNameField
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 20
        shown: customPopup.sheet.open
        closePolicy: customPopup.sheet.saving ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
        onDismissed: customPopup.sheet.cancel()
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }
        ColumnLayout {
            width: Math.max(320, implicitWidth)
            spacing: 12
            Text {
                objectName: "mcpCustomTitle"
                text: customPopup.sheet.title
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            SheetField {
                id: customNameField
                objectName: "mcpCustomName"
                placeholderText: "Name (e.g. my-tools)"
                text: customPopup.sheet.draftID
                enabled: !customPopup.sheet.editing
                onTextEdited: customPopup.sheet.draftID = text
                // Return is the sheet's Add or Save, as on the button.
                onAccepted: customPopup.sheet.submit()
            }
            RowLayout {
                spacing: 8
                Accessible.name: "Transport"
                VudavButton {
                    objectName: "mcpCustomTransportHTTP"
                    kind: customPopup.http ? "primary" : "secondary"
                    text: "Streamable HTTP"
                    onClicked: customPopup.sheet.draftTransport = "streamable_http"
                }
                VudavButton {
                    objectName: "mcpCustomTransportStdio"
                    kind: customPopup.http ? "secondary" : "primary"
                    text: "stdio"
                    onClicked: customPopup.sheet.draftTransport = "stdio"
                }
            }
            ColumnLayout {
                visible: customPopup.http
                Layout.fillWidth: true
                spacing: 12
                SheetField {
                    objectName: "mcpCustomURL"
                    placeholderText: "URL (https://\u2026)"
                    text: customPopup.sheet.draftURL
                    onTextEdited: customPopup.sheet.draftURL = text
                    onAccepted: customPopup.sheet.submit()
                }
                SheetArea {
                    fieldName: "mcpCustomHeaders"
                    placeholderText: "Headers, one Key: value per line (optional)"
                    typedText: customPopup.sheet.draftHeaders
                    // Secrets: undo in the next sheet opened brings none back.
                    textHolder: customPopup.sheet.draftHolder
                    onTypedTextChanged: if (typedText !== customPopup.sheet.draftHeaders) customPopup.sheet.draftHeaders = typedText
                }
                Caption { text: "Corvel keeps custom headers in the keyring and sends them only to this server." }
                Caption {
                    visible: customPopup.sheet.editing
                    text: "Headers and URL query values are never shown here. Leave Headers blank to keep saved values, or enter Key: new value lines to rotate them. Enter a new URL query to rotate a query key; leaving it off keeps the saved query. Changing the server address or path drops saved credentials so they cannot reach a new server."
                }
                Caption { text: "With custom headers, this bridge supports 2025-era MCP with direct JSON and finite SSE replies. Server-to-client requests, resumable SSE, and the 2026 transport are not supported yet. For those servers, use the provider's OAuth connection or a stdio connector." }
                Caption {
                    objectName: "mcpCustomCleartext"
                    text: customPopup.sheet.cleartextRefusal
                    color: VudavTheme.dangerText
                }
                Caption {
                    objectName: "mcpCustomShortHTTP"
                    text: customPopup.sheet.shortCredentialRefusal
                    color: VudavTheme.dangerText
                }
            }
            ColumnLayout {
                visible: !customPopup.http
                Layout.fillWidth: true
                spacing: 12
                SheetField {
                    objectName: "mcpCustomCommand"
                    placeholderText: "Command"
                    text: customPopup.sheet.draftCommand
                    onTextEdited: customPopup.sheet.draftCommand = text
                    onAccepted: customPopup.sheet.submit()
                }
                SheetArea {
                    fieldName: "mcpCustomArgs"
                    placeholderText: "Args, one per line (optional)"
                    typedText: customPopup.sheet.draftArgs
                    onTypedTextChanged: if (typedText !== customPopup.sheet.draftArgs) customPopup.sheet.draftArgs = typedText
                }
                Caption { text: "Arguments are visible to local processes. Put keys in Env, not Command or Args. Corvel stores Env in the keyring." }
                SheetArea {
                    fieldName: "mcpCustomEnv"
                    placeholderText: "Env, one KEY=value per line (optional)"
                    typedText: customPopup.sheet.draftEnv
                    // Secrets: undo in the next sheet opened brings none back.
                    textHolder: customPopup.sheet.draftHolder
                    onTypedTextChanged: if (typedText !== customPopup.sheet.draftEnv) customPopup.sheet.draftEnv = typedText
                }
                Caption {
                    visible: customPopup.sheet.editing
                    text: "Env values are never shown here. Leave this blank to keep them, or enter KEY=new value lines to rotate. Changing Command or Args drops saved Env values."
                }
                Caption {
                    objectName: "mcpCustomShortStdio"
                    text: customPopup.sheet.shortCredentialRefusal
                    color: VudavTheme.dangerText
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "mcpCustomCancel"
                    text: "Cancel"
                    enabled: !customPopup.sheet.saving
                    onClicked: customPopup.sheet.cancel()
                }
                VudavButton {
                    objectName: "mcpCustomSave"
                    kind: "primary"
                    text: customPopup.sheet.actionTitle
                    enabled: customPopup.sheet.valid && !customPopup.sheet.saving
                    onClicked: customPopup.sheet.submit()
                }
            }
            Caption {
                objectName: "mcpCustomError"
                text: customPopup.sheet.formError
                color: VudavTheme.dangerText
            }
        }
    }
}
