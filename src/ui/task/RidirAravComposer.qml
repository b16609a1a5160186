pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The composer of the task screen: host notices, the running-elsewhere
// notice, attachments, the slash menu, the draft field, voice rows, the
// bottom bar and the error line. Every decision is the composer
// view-model's (RidirAravComposerModel); Ctrl+Return is the window's
// send-message command and reaches the composer through the model.
//
//   RidirAravComposer { model: shell.model; notifications: shell.notifications }
Item {
    id: root

    required property QtObject model
    property QtObject notifications: null
    // A layer over the screen has turned it off with the rest.
    property bool covered: false
    readonly property alias composer: composer

    objectName: "RidirAravComposer"
    implicitHeight: rows.implicitHeight + 24
    // A project whose folder is gone takes no messages until it is located;
    // Stop stays, so a turn running when the folder went can still be ended.
    readonly property bool takesMessages: !composer.folderMissing

    Component.onCompleted: composer.drainTaskCommand()

    VudavBackground {
        anchors.fill: parent
        material: "level2"
    }

    // Files dragged over the whole composer. Only files are taken, and as
    // a copy: a program told that what it dragged was moved here deletes
    // its own (an editor its selected text), and nothing of it would stay.
    DropArea {
        anchors.fill: parent
        enabled: root.takesMessages
        keys: ["text/uri-list"]
        onEntered: (drag) => drag.accepted = composer.dragEntered(drag.urls)
        onExited: composer.dropTargeted = false
        onDropped: (drop) => {
            composer.drop(drop.urls)
            drop.accept(Qt.CopyAction)
        }
    }

    // A row shown in some states only (a notice, attachments, the voice
    // rows) is made while shown: the composer opens with every chat, and
    // most of them show none of these.
    ColumnLayout {
        id: rows

        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        // 1. The host notice: resting after idling, or offline. Its
        // Reconnect goes with it once the agent is back: the keyboard goes
        // on to the message, which is what the person came to write.
        VudavShownOnDemand {
            id: idleNotice

            when: composer.hostNotice === "idle"
            Layout.fillWidth: true

            ComposerNotice {
                objectName: "idleNotice"

                Text {
                    Layout.fillWidth: true
                    text: "Muse is resting to save battery. Sending a message reconnects it."
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.text
                    wrapMode: Text.WordWrap
                }
                VudavButton {
                    objectName: "reconnectButton"
                    text: "Reconnect"
                    onClicked: composer.reconnect()
                }
            }
        }
        VudavFocusKeeper {
            place: idleNotice
            onLost: root.takeKeyboard()
        }
        ComposerNotice {
            id: offlineBanner

            objectName: "offlineBanner"
            visible: composer.hostNotice === "offline"
            Accessible.name: "Runtime offline"

            VudavIconView {
                icon: "wifi.slash"
                size: 12
                color: VudavTheme.warningFill
            }
            Text {
                objectName: "offlineBannerText"
                Layout.fillWidth: true
                text: composer.offlineText
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
            VudavButton {
                objectName: "offlineReconnectButton"
                visible: composer.offlineOffersReconnect
                text: "Reconnect"
                Accessible.name: "Reconnect"
                onClicked: composer.reconnect()
                VudavToolTip { text: "Start Muse Code again and connect to it"; shown: parent.hovered }
            }
            VudavButton {
                objectName: "setUpButton"
                visible: !composer.offlineOffersReconnect
                text: "Set up\u2026"
                Accessible.name: "Set up Muse Code"
                onClicked: composer.setUp()
                VudavToolTip { text: "Install, sign in to, and connect Muse Code"; shown: parent.hovered }
            }
        }

        VudavFocusKeeper {
            place: offlineBanner
            onLost: root.takeKeyboard()
        }

        // 2. A turn runs in another chat.
        VudavShownOnDemand {
            when: composer.showsRunningElsewhere
            Layout.fillWidth: true

            ComposerNotice {
                objectName: "runningElsewhereNotice"

                Text {
                    Layout.fillWidth: true
                    text: composer.runningElsewhereText
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.WordWrap
                }
                VudavButton {
                    objectName: "openRunningChatButton"
                    visible: composer.showsOpenRunningChat
                    text: "Open running chat"
                    onClicked: composer.openRunningChat()
                }
            }
        }

        // 3. Attachments.
        VudavShownOnDemand {
            when: composer.attachments.length > 0
            enabled: root.takesMessages
            Layout.fillWidth: true

            VudavScrollArea {
                id: attachmentStrip

                objectName: "attachmentStrip"
                implicitHeight: chips.implicitHeight
                T.ScrollBar.horizontal.policy: T.ScrollBar.AlwaysOff
                T.ScrollBar.vertical.policy: T.ScrollBar.AlwaysOff

                Row {
                    id: chips

                    spacing: 6

                    // The row only goes sideways: a mouse's wheel, which only
                    // turns up and down, moves it along.
                    WheelHandler {
                        readonly property Flickable row: attachmentStrip.contentItem as Flickable

                        enabled: row !== null && row.contentWidth > row.width
                        acceptedDevices: PointerDevice.Mouse
                        orientation: Qt.Vertical
                        onWheel: (event) => {
                            const along = row.contentX - event.angleDelta.y / 120 * 40
                            row.contentX = Math.max(0, Math.min(row.contentWidth - row.width, along))
                        }
                    }

                    Repeater {
                        // Keyed: a chip removed leaves the others, and the focus on them.
                        model: VudavKeyedRows {
                            keyField: "url"
                            rows: composer.attachments
                        }

                        delegate: AttachmentChip {
                            required property var modelData

                            url: modelData.url
                            onRemove: composer.removeAttachment(modelData.url)
                        }
                    }
                }
            }
        }

        // 4. The slash menu.
        Column {
            objectName: "VudavSlashMenu"
            visible: composer.slashRows.length > 0
            enabled: root.takesMessages
            Layout.fillWidth: true
            padding: 4
            Accessible.role: Accessible.List
            Accessible.name: "Commands"

            Repeater {
                model: composer.slashRows

                delegate: VudavAbstractButton {
                    id: slashRow

                    required property var modelData
                    required property int index

                    objectName: "slashRow:" + modelData.name
                    width: parent.width - 8
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 5
                    bottomPadding: 5
                    Accessible.name: modelData.accessibleName
                    Accessible.selected: modelData.highlighted
                    onClicked: composer.chooseSlashRow(slashRow.index)

                    background: Rectangle {
                        radius: 5
                        color: slashRow.modelData.highlighted ? VudavTheme.withOpacity(VudavTheme.accentFill, 0.12)
                                                              : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8

                        Text {
                            text: "/" + slashRow.modelData.name
                            textFormat: Text.PlainText
                            font: VudavTheme.monoFont
                            color: VudavTheme.text
                        }
                        Text {
                            visible: slashRow.modelData.arguments !== ""
                            text: slashRow.modelData.arguments
                            textFormat: Text.PlainText
                            font: VudavTheme.monoFont
                            color: VudavTheme.tertiaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: slashRow.modelData.summary
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Text {
                            Layout.leftMargin: 8
                            visible: slashRow.modelData.source !== ""
                            text: slashRow.modelData.source
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.tertiaryText
                        }
                    }
                }
            }
        }

        // 5. The draft field: from one line up to five.
        VudavScrollArea {
            id: draftScroll

            enabled: root.takesMessages
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(draftField.implicitHeight,
                                             draftField.topPadding + draftField.bottomPadding
                                             + 5 * fontMetrics.lineSpacing)

            FontMetrics {
                id: fontMetrics

                font: VudavTheme.bodyFont
            }

            VudavDraftArea {
                id: draftField

                objectName: "draftField"
                draftModel: composer
                draftHolder: composer.draftHolder
                placeholderText: composer.placeholder
                Accessible.name: composer.placeholder
                wrapMode: TextEdit.Wrap
                background: null
                onActiveFocusChanged: composer.draftFocused = draftField.activeFocus
                onPreeditTextChanged: composer.composing = draftField.preeditText !== ""

                Keys.onPressed: (event) => {
                    const plain = (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && plain) {
                        event.accepted = composer.returnPressed()
                    } else if (event.key === Qt.Key_Tab && plain) {
                        event.accepted = composer.tabPressed()
                    } else if ((event.key === Qt.Key_Down || event.key === Qt.Key_Up) && plain) {
                        event.accepted = composer.arrowPressed(event.key === Qt.Key_Down)
                    }
                }

                // As the composer's own: files only, taken as a copy.
                DropArea {
                    anchors.fill: parent
                    keys: ["text/uri-list"]
                    onEntered: (drag) => drag.accepted = composer.dragEntered(drag.urls)
                    onExited: composer.dropTargeted = false
                    onDropped: (drop) => {
                        composer.drop(drop.urls)
                        drop.accept(Qt.CopyAction)
                    }
                }
            }
        }

        // 6–9. Voice rows.
        VudavShownOnDemand {
            when: composer.voiceConsentNeeded
            enabled: root.takesMessages
            Layout.fillWidth: true

            RowLayout {
                objectName: "voiceConsentRow"
                spacing: 8
                Accessible.role: Accessible.Grouping
                Accessible.name: "Voice transcription consent"

                Text {
                    objectName: "voiceConsentQuestion"
                    Layout.fillWidth: true
                    text: composer.consentQuestion
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.text
                    wrapMode: Text.WordWrap
                    Accessible.name: text
                }
                // The row goes with the answer: the keyboard goes to the
                // message field, where what is dictated or typed next lands.
                VudavButton {
                    objectName: "voiceConsentOnDevice"
                    text: "On-device only"
                    Accessible.name: text
                    onClicked: {
                        composer.confirmVoiceChoice(false)
                        root.takeKeyboard()
                    }
                }
                VudavButton {
                    objectName: "voiceConsentServers"
                    text: composer.consentServersTitle
                    Accessible.name: text
                    onClicked: {
                        composer.confirmVoiceChoice(true)
                        root.takeKeyboard()
                    }
                }
                VudavAbstractButton {
                    objectName: "voiceConsentCancel"
                    Accessible.name: "Cancel"
                    onClicked: {
                        composer.cancelVoiceConsent()
                        root.takeKeyboard()
                    }
                    contentItem: Text {
                        text: "Cancel"
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.secondaryText
                    }
                }
            }
        }
        VudavShownOnDemand {
            when: composer.showsTalkStatus
            enabled: root.takesMessages
            Layout.fillWidth: true

            ColumnLayout {
                objectName: "talkStatus"
                spacing: 4
                Accessible.role: Accessible.Grouping
                Accessible.name: "Voice conversation"

                RowLayout {
                    visible: composer.talkActive
                    Layout.fillWidth: true
                    spacing: 8
                    VudavIconView {
                        icon: composer.talkStateIcon
                        size: 13
                        color: VudavTheme.text
                    }
                    Text {
                        objectName: "talkStateLabel"
                        text: composer.talkStateLabel
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.text
                        Accessible.name: text
                    }
                    VudavButton {
                        objectName: "stopSpeakingButton"
                        visible: composer.talkSpeaking
                        text: "Stop speaking"
                        Accessible.name: text
                        onClicked: composer.stopSpeaking()
                    }
                    Item { Layout.fillWidth: true }
                    VudavButton {
                        objectName: "endConversationButton"
                        text: "End conversation"
                        Accessible.name: text
                        // Its row goes with the conversation.
                        onClicked: {
                            composer.endTalk()
                            root.takeKeyboard()
                        }
                    }
                }
                Text {
                    objectName: "talkPathCaption"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: composer.talkPathCaption
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.WordWrap
                }
                Text {
                    objectName: "talkTranscript"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: composer.talkTranscript
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.secondaryText
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    wrapMode: Text.WordWrap
                }
                Text {
                    objectName: "talkErrorText"
                    visible: composer.talkError !== ""
                    Layout.fillWidth: true
                    text: composer.talkError
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.dangerText
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    wrapMode: Text.WordWrap
                    Accessible.name: "Voice status. " + composer.talkError
                    // Cut to two lines, the sentence's advice is often the
                    // part cut off: the pointer shows it whole.
                    HoverHandler { id: talkErrorHover }
                    VudavToolTip { text: composer.talkError; shown: talkErrorHover.hovered }
                }
                Text {
                    objectName: "unsentVoiceNotice"
                    visible: composer.talkError === "" && composer.unsentVoiceNotice !== ""
                    Layout.fillWidth: true
                    text: composer.unsentVoiceNotice
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.warningFill
                    wrapMode: Text.WordWrap
                    Accessible.name: "Unsent voice turns. " + composer.unsentVoiceNotice
                }
            }
        }
        Text {
            visible: composer.dictationActive
            Layout.fillWidth: true
            text: "Dictating \u2014 pause to finish, or tap the mic to stop."
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
        }
        Text {
            visible: composer.dictationError !== ""
            Layout.fillWidth: true
            text: composer.dictationError
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            wrapMode: Text.WordWrap
        }

        // 10. The bottom bar.
        RowLayout {
            id: bottomBar

            Layout.fillWidth: true
            spacing: 6

            VudavAbstractButton {
                objectName: "attachButton"
                enabled: composer.attachEnabled && root.takesMessages
                padding: 4
                Accessible.name: "Attach files"
                onClicked: root.openAttachPanel()
                contentItem: VudavIconView {
                    icon: "paperclip"
                    size: 14
                    color: VudavTheme.secondaryText
                }
                VudavToolTip { text: "Attach files or pictures to this message (or drop them on the composer)"; shown: parent.hovered }
            }
            VudavAbstractButton {
                objectName: "talkButton"
                enabled: composer.talkEnabled && root.takesMessages
                // Pressed with the pointer, it leaves the cursor in the
                // message field, where a space goes on typing instead of
                // pressing it again; Tab still reaches it.
                focusPolicy: Qt.TabFocus
                padding: 4
                checkable: false
                Accessible.name: "Talk to Corvel"
                Accessible.description: composer.talkActive ? "on" : "off"
                Accessible.checkable: true
                Accessible.selected: composer.talkActive
                checked: composer.talkActive
                onClicked: composer.requestTalk()
                contentItem: VudavIconView {
                    icon: composer.talkActive ? "waveform.circle.fill" : "waveform.circle"
                    size: 16
                    color: composer.talkActive ? VudavTheme.accentText : VudavTheme.secondaryText
                }
                Shortcut {
                    sequence: composer.talkSequence
                    enabled: parent.enabled && parent.visible
                    onActivated: composer.requestTalk()
                }
                VudavToolTip { text: composer.talkHelp; shown: parent.hovered }
            }
            VudavAbstractButton {
                objectName: "dictateButton"
                enabled: composer.dictateEnabled && root.takesMessages
                // As the talk button: a space typed after the dictation
                // would start another one and empty the draft.
                focusPolicy: Qt.TabFocus
                padding: 4
                Accessible.name: "Dictate"
                Accessible.description: composer.dictationActive ? "recording" : "off"
                onClicked: composer.requestDictation()
                contentItem: VudavIconView {
                    icon: "mic"
                    size: 14
                    color: composer.dictationActive ? VudavTheme.dangerFill : VudavTheme.secondaryText
                }
                VudavToolTip { text: composer.dictateHelp; shown: parent.hovered }
            }
            PickerMenu {
                objectName: "modelMenu"
                enabled: root.takesMessages
                title: pickers.modelTitle
                help: pickers.modelHelp
                accessibleName: pickers.modelAccessibleName
                section: pickers.modelRows.length > 0 ? "MODEL \u00B7 THIS PROJECT" : ""
                rows: pickers.modelRows
                statusLine: pickers.modelRows.length > 0 ? "" : pickers.modelStatusLine
                onChosen: (key) => pickers.chooseModel(key)
            }
            PickerMenu {
                objectName: "effortMenu"
                title: pickers.effortTitle
                help: pickers.effortHelp
                accessibleName: pickers.effortAccessibleName
                enabled: pickers.scopedPickersEnabled && root.takesMessages
                section: pickers.effortSection
                rows: pickers.effortRows
                onChosen: (key) => pickers.chooseEffort(key)
            }
            PickerMenu {
                objectName: "approvalMenu"
                title: pickers.approvalTitle
                help: pickers.approvalHelp
                accessibleName: pickers.approvalAccessibleName
                enabled: pickers.scopedPickersEnabled && root.takesMessages
                section: pickers.approvalSection
                rows: pickers.approvalRows
                onChosen: (key) => pickers.chooseApproval(key)
            }
            PickerMenu {
                objectName: "planMenu"
                title: pickers.planTitle
                help: pickers.planHelp
                accessibleName: pickers.planAccessibleName
                enabled: pickers.planEnabled && root.takesMessages
                section: "MODE \u00B7 THIS SESSION"
                rows: pickers.planRows
                onChosen: (key) => pickers.choosePlanMode(key === "plan")
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            VudavButton {
                id: stopButton

                objectName: "stopButton"
                visible: composer.showsStop
                text: "Stop"
                contentItem: VudavButtonLabel { button: stopButton; icon: "stop.fill" }
                Accessible.name: "Stop the running turn"
                onClicked: composer.stop()
                VudavToolTip { text: composer.stopHelp; shown: parent.hovered }
            }
            // A control of the bar that hides under the keyboard (Stop, as
            // the turn ends, stopped from here or done) hands the keyboard
            // to the message field, rather than keep it on a control no one
            // sees.
            VudavFocusKeeper {
                place: bottomBar
                onLost: root.takeKeyboard()
            }
            VudavButton {
                id: sendButton

                // Sent from the keyboard, the draft empties and Send goes
                // off until the next message is typed: the cursor goes where
                // that is typed, rather than nowhere.
                readonly property bool off: !sendButton.enabled
                onOffChanged: if (sendButton.off && sendButton.focus) Qt.callLater(sendButton.handToDraft)
                function handToDraft(): void {
                    if (sendButton.off && VudavFocus.fellBack(sendButton))
                        root.takeKeyboard()
                }

                objectName: "sendButton"
                kind: "primary"
                text: composer.sendLabel
                contentItem: VudavButtonLabel { button: sendButton; icon: "arrow.up" }
                enabled: composer.sendEnabled
                Accessible.name: composer.sendHelp
                onClicked: composer.send()
                VudavToolTip { text: composer.sendHelp; shown: parent.hovered }
            }
        }

        // 11. The error line.
        Text {
            objectName: "composerError"
            visible: composer.chatError !== ""
            Layout.fillWidth: true
            text: composer.chatError
            textFormat: Text.PlainText
            Accessible.name: "Send error: " + composer.chatError
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            wrapMode: Text.WordWrap
        }
    }

    // The drop highlight.
    Rectangle {
        objectName: "dropHighlight"
        visible: composer.dropTargeted
        anchors.fill: parent
        anchors.margins: 4
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: VudavTheme.accent
    }

    // The text cursor into the message field, as after a send. A field that
    // takes nothing (the project's folder gone) would hold the keyboard
    // where no one sees it: it is offered to what holds the composer.
    signal keyboardRefused()
    function takeKeyboard(): void {
        if (composer.folderMissing)
            root.keyboardRefused()
        else
            draftField.forceActiveFocus(Qt.OtherFocusReason)
    }
    // A chat opened with the keyboard in the field (from the command bar)
    // whose folder is gone turns the field off under it: the keyboard is
    // offered on as well. Only as the chat changes: a folder found gone as
    // the person types leaves the next keys where they were going, rather
    // than send them onto a button.
    function offerKeyboardOfChatChanged(): void {
        if (composer.folderMissing && draftField.focus && VudavFocus.fellBack(root))
            root.keyboardRefused()
    }
    Connections {
        target: composer

        function onDraftHolderChanged() { Qt.callLater(root.offerKeyboardOfChatChanged) }
    }

    // The file panel, made (and compiled) the first time a person attaches.
    VudavOnDemand {
        id: attachPanel

        source: "VudavFolderPanel.qml"
        initial: ({
            objectName: "attachPanel",
            title: "Attach files or pictures to this message",
            choosesFiles: true,
            choosesSeveral: true
        })
    }

    Connections {
        target: attachPanel.made

        function onAccepted() {
            root.attach(attachPanel.made.selectedFiles)
        }
    }

    function openAttachPanel() {
        attachPanel.make().open()
    }
    // What is typed next is the message the files go with. The panel's
    // handler calls this untyped function, which hands attachUrls the list
    // as URLs; made in the compiled handler itself, that call is refused.
    function attach(files) {
        composer.attachUrls(files)
        root.takeKeyboard()
    }

    // Declared last: the engine binds what comes last in a file first, so
    // the view-model has its model before the items above are bound to it,
    // and they are bound once.
    RidirAravComposerPickers {
        id: pickers

        composer: composer
    }

    RidirAravComposerModel {
        id: composer

        model: root.model
        notifications: root.notifications
        covered: root.covered
        onFocusRequested: root.takeKeyboard()
        onChatErrorChanged: if (composer.chatError !== "") Announcer.announce("Error: " + composer.chatError)
    }

    // One picker of the bottom bar: a borderless button naming the effective
    // choice, opening one titled section of rows with the current one marked.
    // The model picker shows a status line and "Reconnect" while it has no rows.
    component PickerMenu: VudavAbstractButton {
        id: picker

        property string title
        property string help
        property string accessibleName
        property string section
        property var rows: []
        property string statusLine
        signal chosen(string key)

        padding: 0
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: picker.accessibleName
        onClicked: pickerPopup.toggle()
        contentItem: Text {
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            text: picker.title
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.secondaryText
            opacity: picker.enabled ? 1 : 0.5
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        VudavMenuOnDemand {
            id: pickerPopup

            VudavMenu {
                id: pickerMenu

                objectName: picker.objectName + "Popup"
                y: -height

                VudavMenuItem {
                    objectName: picker.objectName + "Section"
                    visible: picker.section !== ""
                    height: visible ? implicitHeight : 0
                    enabled: false
                    text: picker.section
                    font: VudavTheme.captionFont
                    Accessible.name: picker.section
                }
                VudavMenuItem {
                    objectName: picker.objectName + "Status"
                    visible: picker.statusLine !== ""
                    height: visible ? implicitHeight : 0
                    enabled: false
                    text: picker.statusLine
                    Accessible.name: picker.statusLine
                }
                VudavMenuItem {
                    objectName: "modelReconnect"
                    visible: picker.statusLine !== ""
                    height: visible ? implicitHeight : 0
                    enabled: pickers.reconnectEnabled
                    text: "Reconnect"
                    Accessible.name: "Reconnect"
                    onTriggered: pickers.reconnect()
                }
                Instantiator {
                    model: picker.rows
                    onObjectAdded: (index, object) => pickerMenu.insertItem(index + 3, object)
                    onObjectRemoved: (index, object) => pickerMenu.removeItem(object)

                    delegate: VudavMenuItem {
                        id: pickerRow

                        required property var modelData

                        objectName: picker.objectName + "Row_" + (pickerRow.modelData.divider ? "divider" : pickerRow.modelData.key)
                        enabled: !pickerRow.modelData.divider
                        height: pickerRow.modelData.divider ? 9 : implicitHeight
                        Accessible.name: pickerRow.modelData.divider ? "" : pickerRow.modelData.accessibleName
                        // The line between the rows is drawn, not read.
                        Accessible.ignored: pickerRow.modelData.divider === true
                        Accessible.checkable: pickerRow.modelData.selected === true
                        Accessible.selected: pickerRow.modelData.selected === true
                        checked: pickerRow.modelData.selected === true
                        onTriggered: picker.chosen(pickerRow.modelData.key)

                        contentItem: Item {
                            implicitWidth: Math.max(rowTitle.implicitWidth, rowSubtitle.implicitWidth) + 16
                            implicitHeight: pickerRow.modelData.divider ? 1 : rowText.implicitHeight

                            Rectangle {
                                visible: pickerRow.modelData.divider === true
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                height: 1
                                color: VudavTheme.hairline
                            }
                            Column {
                                id: rowText

                                visible: !pickerRow.modelData.divider
                                spacing: 1
                                Text {
                                    id: rowTitle

                                    text: (pickerRow.modelData.selected ? "\u2713 " : "") + (pickerRow.modelData.title || "")
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                }
                                Text {
                                    id: rowSubtitle

                                    visible: (pickerRow.modelData.subtitle || "") !== ""
                                    text: pickerRow.modelData.subtitle || ""
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                }
                            }
                        }
                        background: Rectangle {
                            color: pickerRow.highlighted && !pickerRow.modelData.divider
                                   ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
                        }
                    }
                }
            }
        }
        // Not over its own open menu, which opens where the card would show.
        VudavToolTip { text: picker.help; shown: parent.hovered && !pickerPopup.isOpen() }
    }

    // A notice row on the flat material.
    component ComposerNotice: Item {
        default property alias content: noticeRow.data

        Layout.fillWidth: true
        implicitHeight: noticeRow.implicitHeight + 16
        Accessible.role: Accessible.Grouping

        VudavBackground {
            anchors.fill: parent
            material: "flat"
        }
        RowLayout {
            id: noticeRow

            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
        }
    }
}
