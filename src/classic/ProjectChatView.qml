import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The standalone chat screen of the selected project: notices, the context
// bar, the messages, the running turn's steps and boards, the shell strip
// and the composer, stacked in one column. Every rule lives in the screen's
// view-models; this file lays them out.
//
//   ProjectChatView { model: corvelModel }
Item {
    id: root

    property QtObject model
    property QtObject notifications: null
    property bool reduceMotion: VudavTheme.reduceMotion
    readonly property ProjectChatModel screen: screenModel
    readonly property ProjectChatComposer composer: composerModel
    readonly property ProjectChatMenus menus: menusModel

    objectName: "projectChatView"
    implicitWidth: 720
    implicitHeight: 640

    ProjectChatModel {
        id: screenModel

        model: root.model
        notifications: root.notifications
        reduceMotion: root.reduceMotion
        onAnnounce: text => Announcer.announce(text)
        onScrollToEnd: animated => messageList.showNewest(animated && !root.reduceMotion)
    }
    ProjectChatComposer { id: composerModel; screen: screenModel }
    ProjectChatMenus { id: menusModel; screen: screenModel }

    Component.onCompleted: screenModel.appeared()

    Rectangle { anchors.fill: parent; color: VudavTheme.ground }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // --- Offline banner
        ColumnLayout {
            objectName: "offlineBanner"
            visible: screenModel.showsOfflineBanner
            Layout.fillWidth: true
            spacing: 4

            Item {
                Layout.fillWidth: true
                implicitHeight: offlineRow.implicitHeight + 12

                CorvelCard { anchors.fill: parent; cornerRadius: 6 }
                RowLayout {
                    id: offlineRow

                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 8

                    VudavIconView { icon: "wifi.slash"; size: 12; color: VudavTheme.secondaryText }
                    Text {
                        objectName: "offlineText"
                        Layout.fillWidth: true
                        text: "Model offline \u2014 local commands only (capture, new objective). Live Muse runtime required for agentic runs."
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                        wrapMode: Text.WordWrap
                    }
                    VudavButton {
                        objectName: "offlineSetUpButton"
                        text: "Set up\u2026"
                        Accessible.name: "Set up\u2026"
                        onClicked: screenModel.openSettings()
                    }
                }
            }
            Text {
                objectName: "chatNoticeRow"
                visible: screenModel.chatNotice !== ""
                Layout.fillWidth: true
                padding: 6
                text: screenModel.chatNotice
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                onVisibleChanged: if (visible) Qt.callLater(screenModel.consumeChatNotice)
                Component.onCompleted: if (visible) Qt.callLater(screenModel.consumeChatNotice)
                Rectangle { z: -1; anchors.fill: parent; color: VudavTheme.bannerDanger }
            }
            Text {
                objectName: "quitFlushNoticeRow"
                visible: screenModel.quitFlushNotice !== ""
                Layout.fillWidth: true
                padding: 6
                text: screenModel.quitFlushNotice
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                onVisibleChanged: if (visible) Qt.callLater(screenModel.consumeQuitFlushNotice)
                Component.onCompleted: if (visible) Qt.callLater(screenModel.consumeQuitFlushNotice)
                Rectangle { z: -1; anchors.fill: parent; color: VudavTheme.bannerDanger }
            }
            Text {
                objectName: "offlineChatError"
                visible: screenModel.chatError !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 12
                text: screenModel.chatError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Accessible.name: "Error: " + screenModel.chatError
            }
        }

        // --- History-unreadable banner
        Rectangle {
            objectName: "historyBanner"
            visible: screenModel.showsHistoryBanner
            Layout.fillWidth: true
            implicitHeight: historyRow.implicitHeight + 12
            color: Qt.alpha(VudavTheme.danger, 0.85)
            Accessible.role: Accessible.StaticText
            Accessible.name: "Warning: temporary history session, nothing is saved"

            Row {
                id: historyRow

                anchors.centerIn: parent
                spacing: 6
                VudavIconView { icon: "exclamationmark.triangle.fill"; size: 12; color: "white" }
                Text {
                    text: "History unreadable \u2014 temporary session, nothing here is saved. Quit without sending, or export what you need."
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: "white"
                }
            }
        }

        // --- Context bar
        ColumnLayout {
            objectName: "contextBar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 2

            RowLayout {
                objectName: "breadcrumbRow"
                visible: screenModel.hasProject
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: screenModel.breadcrumbLabel

                Text {
                    objectName: "breadcrumbProject"
                    text: screenModel.projectName
                    textFormat: Text.PlainText
                    font: VudavTheme.titleFont
                    color: VudavTheme.text
                    elide: Text.ElideRight
                    Layout.maximumWidth: 260
                }
                Row {
                    visible: screenModel.branch !== ""
                    spacing: 4
                    HoverHandler { id: branchHover }
                    VudavToolTip { text: "Git branch \u2014 turns run here"; shown: branchHover.hovered }
                    VudavIconView { icon: "arrow.triangle.branch"; size: 13; color: VudavTheme.secondaryText; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "breadcrumbBranch"
                        text: screenModel.branch
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                    }
                }
                VudavIconView {
                    visible: screenModel.hasActiveThread
                    icon: "chevron.right"
                    size: 12
                    color: VudavTheme.tertiaryText
                }
                Text {
                    objectName: "breadcrumbChat"
                    visible: screenModel.hasActiveThread
                    text: screenModel.activeThreadTitle
                    textFormat: Text.PlainText
                    font: VudavTheme.titleFont
                    color: VudavTheme.text
                    elide: Text.ElideRight
                    Layout.maximumWidth: 260
                }
                Text {
                    objectName: "breadcrumbActivity"
                    visible: screenModel.hasActiveThread
                    text: screenModel.lastActivityText
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    maximumLineCount: 1
                }
                Item { Layout.fillWidth: true }
            }
            TextEdit {
                objectName: "contextRoot"
                visible: screenModel.hasProject
                text: screenModel.projectRoot
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                readOnly: true
                selectByMouse: true
                Layout.fillWidth: true
            }
            TextEdit {
                objectName: "contextPersistenceError"
                visible: screenModel.persistenceError !== ""
                text: screenModel.persistenceError
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                Layout.fillWidth: true
                Accessible.name: "Error: " + screenModel.persistenceError
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }

        // --- Message list, or the empty state
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "emptyConversation"
                visible: screenModel.messagesEmpty
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 480)
                spacing: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: screenModel.emptyQuestion

                VudavIconView {
                    icon: "bubble.left.and.bubble.right"
                    size: 34
                    color: VudavTheme.tertiaryText
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    objectName: "emptyQuestion"
                    text: screenModel.emptyQuestion
                    textFormat: Text.PlainText
                    font: VudavTheme.titleFont
                    color: VudavTheme.text
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }

            ListView {
                id: messageList

                function showNewest(animated: bool) {
                    if (messageList.count === 0)
                        return
                    if (!animated) {
                        messageList.positionViewAtEnd()
                        return
                    }
                    scrollAnimation.from = messageList.contentY
                    messageList.positionViewAtEnd()
                    scrollAnimation.to = messageList.contentY
                    messageList.contentY = scrollAnimation.from
                    scrollAnimation.restart()
                }

                objectName: "messageList"
                visible: !screenModel.messagesEmpty
                anchors.fill: parent
                anchors.margins: 12
                clip: true
                spacing: 10
                model: screenModel.messages
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                // The end reckoned before the scroll moves on as the rows passed
                // on the way are made and found taller or shorter than the list
                // estimated, so the scroll ends by standing on the real end.
                NumberAnimation {
                    id: scrollAnimation

                    target: messageList
                    property: "contentY"
                    duration: 200
                    onFinished: if (!messageList.moving) messageList.positionViewAtEnd()
                }

                delegate: Column {
                    id: messageRow

                    required property var model
                    required property string role
                    required property string text
                    readonly property string messageId: messageRow.model.id
                    readonly property bool mine: messageRow.role === "user"
                    readonly property string warning: screenModel.messageWarning(messageRow.text)
                    readonly property bool repair: screenModel.revision >= 0 && screenModel.messageNeedsMcpRepair(messageRow.messageId)

                    objectName: "messageRow"
                    width: ListView.view.width
                    spacing: 4

                    Item {
                        width: parent.width
                        height: bubble.height

                        Rectangle {
                            id: bubble

                            objectName: messageRow.mine ? "userBubble" : "agentBubble"
                            x: messageRow.mine ? parent.width - width : 0
                            width: Math.min(parent.width - 60, bubbleContent.implicitWidth + 20)
                            height: bubbleContent.height + 20
                            radius: 12
                            color: messageRow.mine ? VudavTheme.accentFill : VudavTheme.secondaryFill

                            TextEdit {
                                id: userText

                                objectName: "classicUserMessage"
                                visible: messageRow.mine
                                x: 10
                                y: 10
                                width: bubble.width - 20
                                textFormat: TextEdit.PlainText
                                font: VudavTheme.bodyFont
                                color: VudavTheme.foregroundOnAccent
                                wrapMode: TextEdit.Wrap
                                readOnly: true
                                selectByMouse: true
                                // Written as a reply is, so a long pasted
                                // line is drawn in pieces.
                                InlineTextFormatter {
                                    document: userText.textDocument
                                    content: ({ text: messageRow.mine ? messageRow.text : "", runs: [] })
                                }
                            }
                            MessageText {
                                id: agentText

                                visible: !messageRow.mine
                                x: 10
                                y: 10
                                width: bubble.width - 20
                                text: messageRow.mine ? "" : messageRow.text
                            }
                            Item {
                                id: bubbleContent

                                readonly property real naturalWidth: messageRow.mine ? userMeasure.implicitWidth : Math.max(agentMeasure.implicitWidth, 40)
                                implicitWidth: naturalWidth
                                height: messageRow.mine ? userText.implicitHeight : agentText.implicitHeight
                                Text { id: userMeasure; textFormat: Text.PlainText; visible: false; text: messageRow.text; font: VudavTheme.bodyFont }
                                Text { id: agentMeasure; textFormat: Text.PlainText; visible: false; text: messageRow.text; font: VudavTheme.bodyFont }
                            }
                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onTapped: messageMenu.popup()
                            }
                            Menu {
                                id: messageMenu

                                objectName: "messageContextMenu"
                                MenuItem {
                                    objectName: "copyMessage"
                                    text: "Copy"
                                    Accessible.name: "Copy"
                                    onTriggered: screenModel.copyMessage(messageRow.messageId, false)
                                }
                                MenuItem {
                                    objectName: "copyMessageMarkdown"
                                    text: "Copy as Markdown"
                                    Accessible.name: "Copy as Markdown"
                                    onTriggered: screenModel.copyMessage(messageRow.messageId, true)
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "olderPlanNote"
                        visible: messageRow.warning !== ""
                        width: parent.width
                        text: messageRow.warning
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.warningText
                        wrapMode: Text.WordWrap
                    }
                    VudavButton {
                        objectName: "openMcpSettings"
                        visible: messageRow.repair
                        text: "Open MCP settings"
                        Accessible.name: "Open MCP settings to repair the failed configuration"
                        onClicked: screenModel.openMcpSettings()
                    }
                }
            }
        }

        // --- Thought feed
        Rectangle { visible: thoughtFeed.visible; Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }
        Item {
            id: thoughtFeed

            objectName: "thoughtFeed"
            visible: screenModel.showsThoughtFeed
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            implicitHeight: feedColumn.implicitHeight + 20

            CorvelCard { anchors.fill: parent; cornerRadius: 16 }
            Column {
                id: feedColumn

                x: 10
                y: 10
                width: parent.width - 20
                spacing: 4

                Repeater {
                    model: screenModel.thoughtRows

                    delegate: Row {
                        id: thoughtRow

                        required property var modelData

                        objectName: "thoughtRow"
                        spacing: 6
                        Accessible.role: Accessible.StaticText
                        Accessible.name: thoughtRow.modelData.accessibleName

                        HoverHandler { id: thoughtHover }
                        VudavToolTip { text: thoughtRow.modelData.help; shown: thoughtHover.hovered }

                        VudavIconView {
                            icon: thoughtRow.modelData.icon
                            size: 12
                            anchors.verticalCenter: parent.verticalCenter
                            color: thoughtRow.modelData.tone === "success" ? VudavTheme.successText
                                 : thoughtRow.modelData.tone === "danger" ? VudavTheme.dangerText
                                 : thoughtRow.modelData.tone === "warning" ? VudavTheme.warningText
                                 : VudavTheme.secondaryText
                        }
                        Text {
                            text: thoughtRow.modelData.label
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.text
                            maximumLineCount: 1
                        }
                        Text {
                            visible: thoughtRow.modelData.durationText !== ""
                            text: thoughtRow.modelData.durationText
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                        }
                        VudavSpinner {
                            objectName: "thoughtSpinner"
                            visible: thoughtRow.modelData.spinner
                            implicitWidth: 12
                            implicitHeight: 12
                        }
                    }
                }
            }
        }

        // --- Talk bar
        Rectangle { visible: talkBar.visible; Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }
        Rectangle {
            id: talkBar

            objectName: "talkBar"
            visible: screenModel.showsTalkBar
            Layout.fillWidth: true
            implicitHeight: talkColumn.implicitHeight + 16
            color: Qt.alpha(VudavTheme.secondaryFill, 0.4)
            // The bar stays made between conversations; each one opens with
            // its transcript folded.
            onVisibleChanged: if (!talkBar.visible) transcriptToggle.checked = false

            Column {
                id: talkColumn

                x: 16
                y: 8
                width: parent.width - 32
                spacing: 6

                RowLayout {
                    width: parent.width
                    Row {
                        objectName: "talkState"
                        spacing: 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: screenModel.talkStateTitle
                        VudavIconView {
                            icon: screenModel.talkStateIcon
                            size: 12
                            color: screenModel.talkStateAccent ? VudavTheme.accentText : VudavTheme.secondaryText
                        }
                        Text {
                            text: screenModel.talkStateTitle
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: screenModel.talkStateAccent ? VudavTheme.accentText : VudavTheme.secondaryText
                        }
                    }
                    Item { Layout.fillWidth: true }
                    AbstractButton {
                        objectName: "talkMuteButton"
                        Accessible.name: screenModel.talkMuted ? "Unmute conversation" : "Mute conversation"
                        Accessible.description: screenModel.talkMuted ? "muted" : "listening"
                        onClicked: screenModel.toggleMute()
                        HoverHandler { id: muteHover }
                        VudavToolTip {
                            text: screenModel.talkMuted ? "Resume listening (voice stays on)" : "Pause listening (voice stays on)"
                            shown: muteHover.hovered
                        }
                        contentItem: VudavIconView {
                            icon: screenModel.talkMuted ? "mic.slash.fill" : "mic.fill"
                            size: 14
                            color: VudavTheme.secondaryText
                        }
                    }
                    AbstractButton {
                        objectName: "talkStopSpeakingButton"
                        Accessible.name: "Stop speaking"
                        onClicked: screenModel.stopSpeaking()
                        HoverHandler { id: stopSpeakHover }
                        VudavToolTip { text: "Stops the spoken reply only \u2014 agent work is untouched"; shown: stopSpeakHover.hovered }
                        contentItem: VudavIconView { icon: "speaker.slash.fill"; size: 14; color: VudavTheme.secondaryText }
                    }
                }
                Text {
                    objectName: "talkPath"
                    visible: screenModel.talkPathLine !== ""
                    text: screenModel.talkPathLine
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                }
                Text {
                    objectName: "talkLiveWords"
                    visible: screenModel.talkTranscript !== ""
                    width: parent.width
                    text: screenModel.talkTranscript
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "talkError"
                    visible: screenModel.talkError !== ""
                    text: screenModel.talkError
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.dangerText
                }
                Column {
                    visible: screenModel.talkTurns.length > 0
                    width: parent.width
                    spacing: 4

                    AbstractButton {
                        id: transcriptToggle

                        objectName: "talkTranscriptToggle"
                        checkable: true
                        checked: false
                        Accessible.name: screenModel.talkTranscriptTitle
                        contentItem: Text {
                            text: (transcriptToggle.checked ? "\u25BE " : "\u25B8 ") + screenModel.talkTranscriptTitle
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                        }
                    }
                    ScrollView {
                        objectName: "talkTranscript"
                        visible: transcriptToggle.checked
                        width: parent.width
                        height: Math.min(160, transcriptColumn.implicitHeight)
                        Column {
                            id: transcriptColumn

                            width: parent.width
                            spacing: 4
                            Repeater {
                                model: screenModel.talkTurns
                                delegate: Row {
                                    id: talkTurnRow

                                    required property var modelData

                                    spacing: 6
                                    Text {
                                        width: 44
                                        horizontalAlignment: Text.AlignRight
                                        text: talkTurnRow.modelData.who
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.secondaryText
                                    }
                                    TextEdit {
                                        text: talkTurnRow.modelData.text
                                        font: VudavTheme.bodyFont
                                        color: VudavTheme.text
                                        readOnly: true
                                        selectByMouse: true
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // --- Approval board
        Rectangle { visible: approvalBoard.visible; Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }
        ColumnLayout {
            id: approvalBoard

            objectName: "approvalBoard"
            visible: screenModel.showsApprovalBoard
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 8

            Repeater {
                // Keyed: a card shown in full, or any other change of the
                // chat, keeps its buttons and the keyboard on them.
                model: VudavKeyedRows {
                    keyField: "approvalId"
                    rows: screenModel.approvalCards
                }

                delegate: Item {
                    id: approvalCard

                    required property var modelData

                    objectName: "approvalCard_" + approvalCard.modelData.approvalId
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 16
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Approval needed: " + approvalCard.modelData.description

                    CorvelCard { anchors.fill: parent; cornerRadius: 12 }
                    Column {
                        id: cardColumn

                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 6

                        Row {
                            width: parent.width
                            spacing: 6
                            VudavIconView {
                                icon: approvalCard.modelData.icon
                                size: 15
                                color: VudavTheme.warningText
                            }
                            Column {
                                width: parent.width - 21
                                spacing: 2
                                Text {
                                    text: "Approval needed"
                                    textFormat: Text.PlainText
                                    font: VudavTheme.headingFont
                                    color: VudavTheme.text
                                }
                                // Collapsed: two lines, for a request long enough
                                // that the model holds Allow until it has been
                                // open; the whole request is one click away, and
                                // selectable. One that may be allowed unopened
                                // shows whole, so nothing of it is out of view.
                                Text {
                                    id: summaryShort

                                    objectName: "approvalSummary"
                                    visible: !approvalCard.modelData.expanded
                                    width: parent.width
                                    text: approvalCard.modelData.description
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    wrapMode: Text.WrapAnywhere
                                    maximumLineCount: approvalCard.modelData.needsExpansion ? 2 : undefined
                                    elide: Text.ElideRight
                                }
                                TextEdit {
                                    objectName: "approvalSummaryFull"
                                    visible: approvalCard.modelData.expanded
                                    width: parent.width
                                    text: approvalCard.modelData.description
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    wrapMode: TextEdit.WrapAnywhere
                                    readOnly: true
                                    selectByMouse: true
                                }
                                AbstractButton {
                                    objectName: "approvalSummaryToggle"
                                    visible: summaryShort.truncated || approvalCard.modelData.expanded || approvalCard.modelData.needsExpansion
                                    Accessible.name: approvalCard.modelData.expanded ? "Show less" : "Show the whole request"
                                    onClicked: screenModel.setApprovalExpanded(approvalCard.modelData.approvalId, !approvalCard.modelData.expanded)
                                    contentItem: Text {
                                        text: approvalCard.modelData.expanded ? "Show less" : "Show the whole request"
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.accentText
                                    }
                                }
                            }
                        }
                        Row {
                            objectName: "approvalChoices"
                            spacing: 8
                            enabled: !approvalCard.modelData.deciding

                            Repeater {
                                model: VudavKeyedRows {
                                    keyField: "choiceId"
                                    rows: approvalCard.modelData.choices
                                }
                                delegate: VudavButton {
                                    id: choiceButton

                                    required property var modelData

                                    objectName: "approvalChoice_" + choiceButton.modelData.choiceId
                                    kind: choiceButton.modelData.refusing ? "dangerGhost" : "primary"
                                    text: choiceButton.modelData.label
                                    Accessible.name: choiceButton.modelData.label
                                    Accessible.description: choiceButton.modelData.help
                                    onClicked: screenModel.decideApproval(approvalCard.modelData.approvalId, choiceButton.modelData.choiceId)
                                    HoverHandler { id: choiceHover }
                                    VudavToolTip { text: choiceButton.modelData.help; shown: choiceHover.hovered }
                                }
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "approvalError"
                visible: screenModel.approvalError !== ""
                text: screenModel.approvalError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }

        // --- Question board
        Rectangle { visible: userInputBoard.visible; Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }
        ColumnLayout {
            id: userInputBoard

            objectName: "userInputBoard"
            visible: screenModel.showsUserInputBoard
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 8

            Repeater {
                model: screenModel.userInputCardList
                delegate: UserInputCard {
                    required property var modelData
                    card: modelData
                    Layout.fillWidth: true
                }
            }
            Text {
                objectName: "userInputError"
                visible: screenModel.userInputError !== ""
                text: screenModel.userInputError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                Layout.fillWidth: true
            }
        }

        // --- Terminal strip
        Rectangle { visible: screenModel.showsTerminalStrip; Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }
        Item {
            objectName: "terminalStrip"
            visible: screenModel.showsTerminalStrip
            Layout.fillWidth: true
            Layout.maximumHeight: 320
            clip: true
            implicitHeight: screenModel.showTerminal ? (terminalLoader.item ? terminalLoader.item.implicitHeight : 0)
                                                     : terminalButton.implicitHeight

            Loader {
                id: terminalLoader

                // Opened by the user to be typed into.
                property bool focusWhenLoaded: false

                objectName: "terminalPanelLoader"
                active: screenModel.showTerminal && screenModel.showsTerminalStrip
                anchors.fill: parent
                onLoaded: {
                    if (terminalLoader.focusWhenLoaded)
                        terminalLoader.item.focusCommand()
                    terminalLoader.focusWhenLoaded = false
                }

                // Hidden with the focus in it, the panel hands the focus to
                // the message field rather than leave it nowhere.
                Connections {
                    target: screenModel

                    function onTerminalExpandedByUser(expanded) {
                        if (expanded)
                            terminalLoader.focusWhenLoaded = true
                        else if (terminalLoader.item !== null && terminalLoader.item.holdsFocus())
                            screenModel.composerFocused = true
                    }
                }
                sourceComponent: TerminalPanelView {
                    objectName: "terminalPanel"
                    session: screenModel.terminalSession
                    reduceMotion: root.reduceMotion
                    onCollapse: screenModel.showTerminal = false
                    onClose: screenModel.closeTerminal()
                }
            }
            AbstractButton {
                id: terminalButton

                objectName: "terminalStripButton"
                visible: !screenModel.showTerminal
                anchors.fill: parent
                leftPadding: 16
                rightPadding: 16
                topPadding: 6
                bottomPadding: 6
                Accessible.name: "Show terminal"
                onClicked: screenModel.showTerminal = true
                HoverHandler { id: terminalHover }
                VudavToolTip { text: "Show the terminal panel (" + screenModel.terminalShortcutText + ")"; shown: terminalHover.hovered }
                contentItem: RowLayout {
                    spacing: 6
                    VudavIconView { icon: "chevron.up"; size: 11; color: VudavTheme.secondaryText }
                    Text { textFormat: Text.PlainText; text: "Terminal"; font: VudavTheme.labelFont; color: VudavTheme.secondaryText }
                    Text {
                        text: screenModel.projectRoot
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                }
            }
            Shortcut {
                sequence: screenModel.terminalShortcutSequence
                enabled: screenModel.showsTerminalStrip && !screenModel.showTerminal
                onActivated: screenModel.showTerminal = true
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }

        // --- Composer
        ColumnLayout {
            id: composerColumn

            objectName: "composer"
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 6

            // The screen's error line while the host is connected (the
            // offline banner carries it otherwise).
            Text {
                objectName: "chatError"
                visible: screenModel.showsStandaloneError
                text: screenModel.chatError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.name: "Error: " + screenModel.chatError
            }
            RowLayout {
                objectName: "runningElsewhereRow"
                visible: composerModel.showsRunningElsewhere
                spacing: 8
                Layout.fillWidth: true
                Text {
                    text: composerModel.runningElsewhereText
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                VudavButton {
                    objectName: "openRunningChat"
                    visible: composerModel.showsOpenRunningChat
                    text: "Open running chat"
                    Accessible.name: "Open running chat"
                    onClicked: composerModel.openRunningChat()
                }
            }
            Row {
                objectName: "workingRow"
                visible: composerModel.showsWorking
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: composerModel.workingAccessibleName
                VudavSpinner { implicitWidth: 14; implicitHeight: 14 }
                Text {
                    text: composerModel.workingText
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Text {
                objectName: "liveTurnError"
                visible: composerModel.liveTurnError !== ""
                text: composerModel.liveTurnError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Row {
                objectName: "modeNote"
                visible: composerModel.modeNote !== ""
                spacing: 4
                VudavIconView { icon: composerModel.modeNoteIcon; size: 11; color: VudavTheme.secondaryText }
                Text { textFormat: Text.PlainText; text: composerModel.modeNote; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
            }
            Text {
                objectName: "planModeError"
                visible: composerModel.planModeError !== ""
                text: composerModel.planModeError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }

            // Plan banner
            Item {
                objectName: "planBanner"
                visible: screenModel.showsPlanBanner
                Layout.fillWidth: true
                implicitHeight: planBannerRow.implicitHeight + 16

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: VudavTheme.secondaryFill
                    border.width: 1
                    border.color: VudavTheme.hairline
                }
                RowLayout {
                    id: planBannerRow

                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    VudavIconView { icon: "doc.text.magnifyingglass"; size: 14; color: VudavTheme.accentText }
                    Text { textFormat: Text.PlainText; text: "Plan ready for review"; font: VudavTheme.labelFont; color: VudavTheme.text }
                    Item { Layout.fillWidth: true }
                    VudavButton {
                        objectName: "planReviewButton"
                        kind: "primary"
                        text: "Review"
                        Accessible.name: "Review the pending plan"
                        onClicked: screenModel.reviewingPlan = true
                    }
                    VudavButton {
                        objectName: "planDiscardButton"
                        text: "Discard"
                        Accessible.name: "Discard the pending plan"
                        onClicked: screenModel.discardPlanFromBanner()
                    }
                }
            }

            // The card
            Item {
                objectName: "composerCard"
                Layout.fillWidth: true
                implicitHeight: cardRows.implicitHeight + 28

                CorvelCard { anchors.fill: parent; cornerRadius: 12 }
                ColumnLayout {
                    id: cardRows

                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 10

                    Item {
                        Layout.fillWidth: true
                        implicitHeight: composerModel.editorHeight(editorMirror.implicitHeight)

                        // Measures the draft at its natural height.
                        Text {
                            id: editorMirror

                            visible: false
                            width: parent.width
                            text: composerModel.draft === "" ? " " : composerModel.draft
                            textFormat: Text.PlainText
                            font: VudavTheme.bodyFont
                            wrapMode: Text.Wrap
                            topPadding: 8
                            bottomPadding: 8
                            leftPadding: 5
                            rightPadding: 5
                        }
                        ScrollView {
                            anchors.fill: parent
                            VudavDraftArea {
                                id: editor

                                objectName: "composerEditor"
                                draftModel: composerModel
                                draftHolder: composerModel.draftHolder
                                wrapMode: TextEdit.Wrap
                                background: null
                                topPadding: 8
                                bottomPadding: 8
                                leftPadding: 5
                                rightPadding: 5
                                Accessible.name: "Message"
                                Accessible.description: composerModel.composerHelp
                                onActiveFocusChanged: screenModel.composerFocused = editor.activeFocus
                                onPreeditTextChanged: composerModel.composing = editor.preeditText !== ""
                                Keys.onPressed: event => {
                                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                            && (event.modifiers & Qt.ControlModifier)) {
                                        composerModel.send()
                                        event.accepted = true
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "composerPlaceholder"
                            // Words an input method composes are drawn where
                            // the placeholder is, before the draft holds any.
                            visible: composerModel.draft.length === 0 && editor.preeditText === ""
                            x: 5
                            y: 8
                            width: parent.width - 10
                            text: composerModel.placeholder
                            textFormat: Text.PlainText
                            font: VudavTheme.bodyFont
                            color: VudavTheme.tertiaryText
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                        Connections {
                            target: screenModel
                            function onComposerFocusedChanged() {
                                if (screenModel.composerFocused && !editor.activeFocus)
                                    editor.forceActiveFocus()
                            }
                        }
                    }
                    Column {
                        objectName: "dictationLine"
                        visible: composerModel.dictationActive
                        spacing: 2
                        Row {
                            spacing: 4
                            VudavIconView { icon: "mic.fill"; size: 11; color: VudavTheme.dangerText }
                            Text { textFormat: Text.PlainText; text: "Listening \u2014 speak now"; font: VudavTheme.captionFont; color: VudavTheme.dangerText }
                        }
                        Text {
                            visible: composerModel.dictationPathLine !== ""
                            text: composerModel.dictationPathLine
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                        }
                    }
                    Text {
                        objectName: "dictationError"
                        visible: composerModel.dictationError !== ""
                        text: composerModel.dictationError
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.dangerText
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Flickable {
                        objectName: "attachmentStrip"
                        visible: composerModel.attachments.length > 0
                        Layout.fillWidth: true
                        implicitHeight: chipRow.implicitHeight
                        contentWidth: chipRow.implicitWidth
                        clip: true
                        flickableDirection: Flickable.HorizontalFlick
                        Row {
                            id: chipRow

                            spacing: 6
                            Repeater {
                                // Keyed: a chip removed leaves the others, and the focus on them.
                                model: VudavKeyedRows {
                                    keyField: "url"
                                    rows: composerModel.attachments
                                }
                                delegate: AttachmentChip {
                                    required property var modelData
                                    url: modelData.url
                                    onRemove: composerModel.removeAttachment(modelData.url)
                                }
                            }
                        }
                    }

                    // Tool row
                    RowLayout {
                        objectName: "toolRow"
                        Layout.fillWidth: true
                        spacing: 10

                        AbstractButton {
                            objectName: "attachButton"
                            Accessible.name: "Attach files or pictures"
                            onClicked: attachDialog.open()
                            HoverHandler { id: attachHover }
                            VudavToolTip { text: "Attach files or pictures to this message"; shown: attachHover.hovered }
                            contentItem: VudavIconView { icon: "paperclip"; size: 17; color: VudavTheme.secondaryText }
                        }
                        ProjectChatMenuButton {
                            objectName: "skillsMenu"
                            title: "Skills"
                            symbol: "plus"
                            help: "Pin a library skill to this project (pins latest revision). Pins alone don't reach the model \u2014 the host CLI owns activation; see Skills."
                            entries: menusModel.skillEntries.length > 0 ? menusModel.skillEntries.map(e => ({ title: e.title, value: (e.pinned ? "-" : "+") + e.name }))
                                                                         : [{ title: menusModel.skillsEmptyText, enabled: false }]
                            onChosen: (value, index) => {
                                if (value.startsWith("-"))
                                    menusModel.unpinSkill(value.slice(1))
                                else if (value.startsWith("+"))
                                    menusModel.pinSkill(value.slice(1))
                            }
                        }
                        Row {
                            objectName: "mcpStatus"
                            spacing: 4
                            Accessible.role: Accessible.StaticText
                            Accessible.name: menusModel.mcpText
                            HoverHandler { id: mcpHover }
                            VudavToolTip { text: menusModel.mcpHelp; shown: mcpHover.hovered }
                            VudavIconView { icon: menusModel.mcpIcon; size: 11; color: VudavTheme.secondaryText }
                            Text { textFormat: Text.PlainText; text: menusModel.mcpText; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
                        }
                        AbstractButton {
                            objectName: "talkButton"
                            enabled: composerModel.talkEnabled
                            checkable: false
                            Accessible.name: "Talk to Corvel"
                            Accessible.description: composerModel.talkActive ? "on" : "off"
                            Accessible.selected: composerModel.talkActive
                            onClicked: composerModel.requestTalk()
                            HoverHandler { id: talkHover }
                            VudavToolTip { text: composerModel.talkHelp; shown: talkHover.hovered }
                            contentItem: VudavIconView {
                                icon: composerModel.talkActive ? "waveform.circle.fill" : "waveform.circle"
                                size: 17
                                opacity: parent.enabled ? 1 : 0.45
                                color: composerModel.talkActive ? VudavTheme.accentText : VudavTheme.secondaryText
                            }
                        }
                        Shortcut {
                            sequence: composerModel.talkKeySequence
                            enabled: composerModel.talkEnabled
                            onActivated: composerModel.requestTalk()
                        }
                        AbstractButton {
                            objectName: "dictateButton"
                            enabled: composerModel.dictateEnabled
                            Accessible.name: "Dictate"
                            Accessible.description: composerModel.dictateValue
                            onClicked: composerModel.requestDictation()
                            HoverHandler { id: dictateHover }
                            VudavToolTip { text: composerModel.dictateHelp; shown: dictateHover.hovered }
                            contentItem: VudavIconView {
                                icon: composerModel.dictationActive ? "stop.circle.fill" : "mic.circle"
                                size: 17
                                opacity: parent.enabled ? 1 : 0.45
                                color: composerModel.voiceIsDictation ? VudavTheme.dangerText : VudavTheme.secondaryText
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "voiceReceipt"
                            text: screenModel.voiceReceipt
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            elide: Text.ElideRight
                            Layout.maximumWidth: 240
                            HoverHandler { id: receiptHover }
                            VudavToolTip { text: screenModel.voiceReceipt; shown: receiptHover.hovered }
                        }
                    }

                    // Send row
                    RowLayout {
                        objectName: "sendRow"
                        Layout.fillWidth: true
                        spacing: 10

                        Row {
                            objectName: "modePicker"
                            enabled: composerModel.modeEnabled
                            opacity: enabled ? 1 : 0.45
                            spacing: 0
                            Accessible.role: Accessible.PageTabList
                            Accessible.name: "Composer mode"
                            HoverHandler { id: modeHover }
                            VudavToolTip { text: composerModel.modeHelp; shown: modeHover.hovered }

                            Repeater {
                                model: [{ title: "Build", plan: false }, { title: "Plan", plan: true }]
                                delegate: AbstractButton {
                                    id: modeSegment

                                    required property var modelData

                                    objectName: "mode" + modeSegment.modelData.title
                                    Accessible.role: Accessible.PageTab
                                    Accessible.name: modeSegment.modelData.title
                                    Accessible.checked: composerModel.planMode === modeSegment.modelData.plan
                                    onClicked: composerModel.setPlanMode(modeSegment.modelData.plan)
                                    contentItem: Text {
                                        leftPadding: 10
                                        rightPadding: 10
                                        topPadding: 3
                                        bottomPadding: 3
                                        text: modeSegment.modelData.title
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: composerModel.planMode === modeSegment.modelData.plan ? VudavTheme.foregroundOnAccent : VudavTheme.secondaryText
                                    }
                                    background: Rectangle {
                                        radius: 6
                                        color: composerModel.planMode === modeSegment.modelData.plan ? VudavTheme.accentFill : VudavTheme.secondaryFill
                                    }
                                }
                            }
                        }
                        ProjectChatMenuButton {
                            objectName: "modelEffortMenu"
                            title: menusModel.modelEffortTitle
                            symbol: "cpu"
                            boxed: true
                            labelFont: VudavTheme.labelFont
                            help: menusModel.modelEffortHelp
                            entries: menusModel.hasModels
                                     ? [{ section: "Model \u2014 this project" }]
                                       .concat(menusModel.modelEntries.map(e => ({ title: e.title, checked: e.checked, value: "m:" + e.value })))
                                       .concat([{ section: "Effort \u2014 this chat" }])
                                       .concat(menusModel.effortEntries.map(e => ({ title: e.title, checked: e.checked, value: "e:" + e.value })))
                                     : [{ title: menusModel.runtimeStatusLine, enabled: false },
                                        { title: "Reconnect", value: "reconnect", enabled: menusModel.reconnectEnabled }]
                            onChosen: (value, index) => {
                                if (value === "reconnect")
                                    menusModel.reconnect()
                                else if (value.startsWith("m:"))
                                    menusModel.setModel(value.slice(2))
                                else if (value.startsWith("e:"))
                                    menusModel.setChatEffort(value.slice(2))
                            }
                        }
                        ProjectChatMenuButton {
                            objectName: "permissionMenu"
                            title: menusModel.approvalTitle
                            symbol: "shield"
                            enabled: menusModel.approvalEnabled
                            help: "Permissions for this chat \u2014 which tool actions need approval. Applies to the live session immediately."
                            entries: menusModel.approvalEntries.slice(0, 1).concat([{ divider: true }]).concat(menusModel.approvalEntries.slice(1))
                            onChosen: (value, index) => menusModel.setChatApproval(value)
                        }
                        Item { Layout.fillWidth: true }
                        AbstractButton {
                            objectName: "sendButton"
                            enabled: composerModel.sendEnabled
                            Accessible.name: "Send"
                            Accessible.description: composerModel.sendHelp
                            onClicked: composerModel.send()
                            HoverHandler { id: sendHover }
                            VudavToolTip { text: composerModel.sendHelp; shown: sendHover.hovered }
                            contentItem: VudavIconView {
                                icon: "arrow.up.circle.fill"
                                size: 20
                                color: composerModel.sendEnabled ? VudavTheme.accent : VudavTheme.secondaryText
                            }
                        }
                        Shortcut {
                            sequence: composerModel.sendKeySequence
                            enabled: composerModel.sendEnabled
                            onActivated: composerModel.send()
                        }
                        VudavButton {
                            objectName: "stopButton"
                            visible: composerModel.showsStop
                            text: "Stop"
                            Accessible.name: "Stop live turn"
                            onClicked: composerModel.stop()
                            HoverHandler { id: stopHover }
                            VudavToolTip { text: "Interrupt the running turn \u2014 agent work stops"; shown: stopHover.hovered }
                        }
                        VudavButton {
                            objectName: "stopSpeakingButton"
                            visible: composerModel.showsStopSpeaking
                            text: "Stop speaking"
                            Accessible.name: "Stop speaking"
                            onClicked: composerModel.stopSpeaking()
                            HoverHandler { id: stopSpeakingHover }
                            VudavToolTip { text: "Stops audio only \u2014 agent work is untouched"; shown: stopSpeakingHover.hovered }
                        }
                    }
                }
            }
        }
    }

    FileDialog {
        id: attachDialog

        objectName: "attachDialog"
        title: "Attach files or pictures to this message"
        fileMode: FileDialog.OpenFiles
        onAccepted: composerModel.attachUrls(attachDialog.selectedFiles)
    }

    // --- Plan review sheet
    VudavSheet {
        id: planSheet

        objectName: "planSheet"
        accessibleName: "Review plan"
        focus: true
        modal: true
        shown: screenModel.reviewingPlan
        anchors.centerIn: parent
        width: Math.max(560, Math.min(root.width - 40, 720))
        height: Math.max(480, Math.min(root.height - 40, 640))
        padding: 20
        closePolicy: Popup.CloseOnEscape
        onDismissed: screenModel.reviewingPlan = false
        background: Rectangle { radius: 12; color: VudavTheme.ground; border.color: VudavTheme.hairline }

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                Text { textFormat: Text.PlainText; text: "Review plan"; font: VudavTheme.titleFont; color: VudavTheme.text }
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "planCloseButton"
                    text: "Close"
                    Accessible.name: "Close"
                    onClicked: screenModel.reviewingPlan = false
                }
                Shortcut {
                    sequence: "Ctrl+Esc"
                    enabled: planSheet.visible
                    onActivated: screenModel.reviewingPlan = false
                }
            }
            Text {
                objectName: "noPendingPlan"
                visible: !screenModel.hasPendingPlan
                text: "No pending plan."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
            }
            Text {
                objectName: "planRequest"
                visible: screenModel.hasPendingPlan
                text: screenModel.planRequestLine
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                maximumLineCount: 3
                elide: Text.ElideRight
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            ScrollView {
                id: planScroll
                visible: screenModel.hasPendingPlan
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 200
                // The agent's markdown, drawn as replies are: Qt's own
                // markdown would lay out its HTML and fetch its images.
                MessageText {
                    objectName: "planText"
                    width: planScroll.availableWidth
                    text: screenModel.planText
                }
            }
            RowLayout {
                visible: screenModel.hasPendingPlan
                Layout.fillWidth: true
                Text { textFormat: Text.PlainText; text: "Objective"; font: VudavTheme.labelFont; color: VudavTheme.text }
                VudavComboBox {
                    objectName: "planObjectivePicker"
                    Layout.fillWidth: true
                    model: screenModel.objectiveChoices
                    textRole: "title"
                    currentIndex: screenModel.objectiveIndex
                    Accessible.name: "Objective"
                    onActivated: index => screenModel.chooseObjective(index)
                    HoverHandler { id: objectiveHover }
                    VudavToolTip { text: "The objective this plan saves to on approve"; shown: objectiveHover.hovered }
                }
            }
            Text {
                objectName: "planSheetError"
                visible: screenModel.hasPendingPlan && screenModel.planModeError !== ""
                text: screenModel.planModeError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            RowLayout {
                visible: screenModel.hasPendingPlan
                Layout.fillWidth: true
                spacing: 10
                VudavButton {
                    objectName: "planApproveButton"
                    kind: "primary"
                    text: "Approve & execute"
                    enabled: screenModel.approveEnabled
                    Accessible.name: "Approve & execute"
                    onClicked: screenModel.approvePlan()
                    HoverHandler { id: approveHover }
                    VudavToolTip { text: "Save the plan to the objective, flip to build mode, and execute it"; shown: approveHover.hovered }
                }
                VudavButton {
                    objectName: "planReviseButton"
                    text: "Revise in composer"
                    Accessible.name: "Revise in composer"
                    onClicked: screenModel.revisePlan()
                    HoverHandler { id: reviseHover }
                    VudavToolTip { text: "Close this sheet and send revision feedback as another plan turn"; shown: reviseHover.hovered }
                }
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "planDiscardPlanButton"
                    kind: "dangerGhost"
                    text: "Discard plan"
                    Accessible.name: "Discard plan"
                    onClicked: screenModel.discardPlanFromSheet()
                }
            }
        }
    }

    // --- Voice-consent question
    VudavDialog {
        id: voiceConsent

        objectName: "voiceConsentDialog"
        title: "How should Corvel transcribe?"
        shown: screenModel.voiceConsentNeeded
        anchors.centerIn: parent
        width: Math.min(440, root.width - 40)
        onDismissed: screenModel.cancelVoiceConsent()

        ColumnLayout {
            width: parent.width
            spacing: 12
            Text {
                objectName: "voiceConsentMessage"
                text: screenModel.voiceConsentMessage
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                VudavButton {
                    objectName: "voiceUseServers"
                    kind: "primary"
                    text: screenModel.voiceConsentServersButton
                    Accessible.name: screenModel.voiceConsentServersButton
                    onClicked: screenModel.confirmVoiceChoice(true)
                }
                VudavButton {
                    objectName: "voiceKeepOnDevice"
                    text: "Keep On-Device"
                    Accessible.name: "Keep On-Device"
                    onClicked: screenModel.confirmVoiceChoice(false)
                }
                VudavButton {
                    objectName: "voiceCancel"
                    text: "Cancel"
                    Accessible.name: "Cancel"
                    onClicked: screenModel.cancelVoiceConsent()
                }
            }
        }
    }
}
