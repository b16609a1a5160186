import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The transcript of the active chat: each message as its author and its
// text, following the end as replies stream in. An empty chat offers the
// starter cards, which only fill the composer.
//
//   RidirAravChat { model: shell.model; notifications: shell.notifications }
Item {
    id: root

    required property QtObject model
    property QtObject notifications: null
    property bool reviewingPlan: false

    readonly property RidirAravChatModel chatViewModel: chat

    // Pages the transcript as the person's own scroll: paged away from the
    // end it stops following, and paged back to it follows again.
    function page(pages: int): void {
        root.userScroll(true)
        VudavPageKeys.scroll(transcript, pages)
        root.userScroll(false)
    }

    // The keyboard meant for the message field while the project's folder
    // is gone and the field takes nothing: on the banner's Locate…, the way
    // back to writing.
    function takeKeyboard(): void {
        if (missingFolderBannerLoader.item !== null)
            missingFolderBannerLoader.item.locate.forceActiveFocus(Qt.OtherFocusReason)
    }

    objectName: "RidirAravChat"

    // Where the user is, plan mode, and the chat actions.
    Item {
        id: chatHeader

        objectName: "chatHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: headerRow.implicitHeight + 20
        Accessible.role: Accessible.Grouping

        RowLayout {
            id: headerRow

            x: 16
            y: 10
            width: parent.width - 32
            spacing: 8

            Text {
                objectName: "headerNoProject"
                visible: chat.headerProject === ""
                text: "No project selected"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            VudavIdentityDot {
                visible: chat.headerProject !== ""
                project: chat.headerProject
            }
            // A long name is elided past a set width rather than pushing the
            // chat's title and actions out of the header; the title gives way
            // below that. Whole pixels: the layout rounds the width it gives,
            // and a fraction short would elide a name that fits. In the
            // middle: a worktree's name ends in its task.
            Text {
                objectName: "headerProject"
                visible: chat.headerProject !== ""
                Layout.preferredWidth: Math.min(Math.ceil(implicitWidth), 240)
                Layout.maximumWidth: Math.min(Math.ceil(implicitWidth), 240)
                text: chat.headerProject
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Accessible.name: text
            }
            Text {
                visible: chat.headerProject !== "" && chat.headerChatTitle !== ""
                text: "\u203A"
                textFormat: Text.PlainText
                color: VudavTheme.tertiaryText
                Accessible.ignored: true
            }
            Text {
                objectName: "headerChatTitle"
                visible: chat.headerProject !== ""
                // Beside a branch, no wider than its text, so the badge follows
                // it; and never so wide that the actions leave the header.
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: chat.headerBranch === "" ? Number.POSITIVE_INFINITY : Math.ceil(implicitWidth)
                Layout.minimumWidth: 40
                text: chat.headerChatTitle
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.name: text
            }
            // The branch and plan badges are made while they show.
            Loader {
                active: chat.headerProject !== "" && chat.headerBranch !== ""
                visible: active
                sourceComponent: Item {
                    objectName: "headerBranch"
                    implicitWidth: Math.min(180, branchText.implicitWidth) + 16
                    implicitHeight: branchText.implicitHeight + 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Branch " + chat.headerBranch

                    HoverHandler { id: branchHover }
                    VudavBackground {
                        anchors.fill: parent
                        material: "flat"
                    }
                    Text {
                        id: branchText

                        x: 8
                        y: 3
                        width: parent.width - 16
                        text: chat.headerBranch
                        textFormat: Text.PlainText
                        font: VudavTheme.monoFont
                        color: VudavTheme.secondaryText
                        elide: Text.ElideMiddle
                        Accessible.ignored: true
                    }
                    VudavToolTip { text: chat.headerBranch; shown: branchHover.hovered }
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            Loader {
                active: chat.planModeOn
                visible: active
                sourceComponent: Item {
                    objectName: "headerPlanBadge"
                    implicitWidth: planBadgeText.implicitWidth + 16
                    implicitHeight: planBadgeText.implicitHeight + 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Plan mode is on"

                    HoverHandler { id: planBadgeHover }
                    VudavBackground {
                        anchors.fill: parent
                        material: "flat"
                    }
                    Text {
                        id: planBadgeText

                        x: 8
                        y: 3
                        text: "Plan"
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.accentFill
                        Accessible.ignored: true
                    }
                    VudavToolTip { text: "Plan mode is on \u2014 Muse writes nothing. Change it in the composer."; shown: planBadgeHover.hovered }
                }
            }
            VudavAbstractButton {
                id: chatActionsButton

                objectName: "chatActionsButton"
                Accessible.name: "Chat actions"
                padding: 4
                onClicked: chatActionsMenu.toggle()

                contentItem: Text {
                    text: "\u00B7\u00B7\u00B7"
                    textFormat: Text.PlainText
                    font: VudavTheme.headingFont
                    color: VudavTheme.secondaryText
                    Accessible.ignored: true
                }

                VudavMenuOnDemand {
                    id: chatActionsMenu

                    VudavMenu {
                        objectName: "chatActionsMenu"
                        y: chatActionsButton.height

                        VudavMenuItem {
                            objectName: "copyTranscriptAction"
                            text: "Copy transcript"
                            enabled: chat.copyTranscriptEnabled
                            onTriggered: chat.copyTranscript()
                        }
                        VudavMenuItem {
                            objectName: "newChatAction"
                            text: "New chat"
                            enabled: chat.newChatEnabled
                            onTriggered: chat.newChat()
                        }
                        VudavMenuSeparator {
                            visible: chat.hasActiveThread
                            height: visible ? implicitHeight : 0
                        }
                        VudavMenuItem {
                            objectName: "renameChatAction"
                            visible: chat.hasActiveThread
                            height: visible ? implicitHeight : 0
                            text: "Rename\u2026"
                            onTriggered: chat.startRename()
                        }
                        VudavMenuItem {
                            objectName: "pinChatAction"
                            visible: chat.hasActiveThread
                            height: visible ? implicitHeight : 0
                            text: chat.activeThreadPinned ? "Unpin" : "Pin"
                            onTriggered: chat.togglePin()
                        }
                        VudavMenuItem {
                            objectName: "deleteChatAction"
                            visible: chat.hasActiveThread
                            height: visible ? implicitHeight : 0
                            text: "Delete\u2026"
                            destructive: true
                            onTriggered: chat.askDelete()
                        }
                    }
                }
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: VudavTheme.hairline
        }
    }

    // Warnings about the history on screen and the project's folder.
    Column {
        id: chatNotices

        objectName: "chatNotices"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: chatHeader.bottom

        Item {
            objectName: "historySalvagedNotice"
            visible: chat.historySalvaged
            width: parent.width
            height: visible ? historySalvagedNoticeLoader.implicitHeight : 0
            Accessible.role: Accessible.AlertMessage
            Accessible.name: "Warning: temporary conversation history session. Messages here will not be saved."

            // Made only while shown: most windows never show it.
            Loader {
                id: historySalvagedNoticeLoader

                anchors.fill: parent
                active: parent.visible
                sourceComponent: Component {
                    Item {
                        implicitHeight: salvagedRow.implicitHeight + 16

                        RowLayout {
                            id: salvagedRow

                            x: 16
                            y: 8
                            width: parent.width - 32
                            spacing: 8

                            VudavIconView {
                                icon: "exclamationmark.triangle.fill"
                                color: VudavTheme.dangerText
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "Conversation history is unreadable. This is a temporary session; messages here will not be saved. Copy what you need before quitting."
                                textFormat: Text.PlainText
                                font: VudavTheme.labelFont
                                color: VudavTheme.dangerText
                                wrapMode: Text.WordWrap
                                Accessible.ignored: true
                            }
                            VudavButton {
                                objectName: "salvagedCopyChat"
                                text: "Copy chat"
                                enabled: chat.copyTranscriptEnabled
                                onClicked: chat.copyTranscript()
                                VudavToolTip { text: "Copy this conversation so you can save it outside Corvel"; shown: parent.hovered }
                            }
                        }
                    }
                }
            }
        }
        // Made only while there is one to show. The loader sizes the line
        // to its own width, so the inset is the loader's.
        Loader {
            active: chat.persistenceError !== ""
            visible: active
            x: 16
            width: parent.width - 32
            sourceComponent: TextEdit {
                objectName: "persistenceErrorLine"
                height: visible ? implicitHeight + 16 : 0
                topPadding: 8
                bottomPadding: 8
                text: chat.persistenceError
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: TextEdit.WordWrap
                Accessible.name: "Error: " + chat.persistenceError
            }
        }
        // Made only while there is one to show.
        Loader {
            active: chat.quitFlushNotice !== ""
            visible: active
            width: parent.width
            sourceComponent: Item {
                objectName: "quitFlushNotice"
                width: parent.width
                height: visible ? quitRow.implicitHeight + 16 : 0
                Accessible.role: Accessible.AlertMessage
                Accessible.name: "Error: " + chat.quitFlushNotice

                RowLayout {
                    id: quitRow

                    x: 16
                    y: 8
                    width: parent.width - 32
                    spacing: 8

                    Text {
                        Layout.fillWidth: true
                        text: chat.quitFlushNotice
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.dangerText
                        wrapMode: Text.WordWrap
                        Accessible.ignored: true
                    }
                    VudavButton {
                        objectName: "dismissQuitFlushNotice"
                        text: "Dismiss"
                        onClicked: chat.dismissQuitFlushNotice()
                    }
                }
            }
        }
        Item {
            objectName: "conversationSaveNotice"
            visible: chat.conversationSaveError !== ""
            width: parent.width
            height: visible ? conversationSaveNoticeLoader.implicitHeight : 0
            Accessible.role: Accessible.AlertMessage
            Accessible.name: chat.conversationSaveError

            HoverHandler { id: saveHover }

            // Made only while shown: most windows never show it.
            Loader {
                id: conversationSaveNoticeLoader

                anchors.fill: parent
                active: parent.visible
                sourceComponent: Component {
                    Item {
                        implicitHeight: saveRow.implicitHeight + 16

                        RowLayout {
                            id: saveRow

                            x: 16
                            y: 8
                            width: parent.width - 32
                            spacing: 8

                            VudavIconView {
                                icon: "exclamationmark.triangle.fill"
                                color: VudavTheme.dangerText
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "Conversation changes are not saved"
                                textFormat: Text.PlainText
                                font: VudavTheme.labelFont
                                color: VudavTheme.dangerText
                                Accessible.ignored: true
                            }
                            VudavButton {
                                objectName: "unsavedCopyChat"
                                text: "Copy chat"
                                enabled: chat.copyTranscriptEnabled
                                onClicked: chat.copyTranscript()
                                VudavToolTip { text: "Copy the in-memory conversation before quitting"; shown: parent.hovered }
                            }
                            VudavButton {
                                objectName: "retryConversationSave"
                                text: "Retry save"
                                onClicked: chat.retryConversationSave()
                            }
                        }
                        VudavToolTip { text: chat.conversationSaveError; shown: saveHover.hovered }
                    }
                }
            }
        }
        Rectangle {
            objectName: "missingFolderBanner"
            visible: chat.revision >= 0 && chat.missingFolder !== ""
            width: parent.width
            height: visible ? missingFolderBannerLoader.implicitHeight : 0
            color: VudavTheme.withOpacity(VudavTheme.warningFill, 0.10)
            Accessible.role: Accessible.Grouping
            Accessible.name: "This project's folder is missing"

            // Made only while shown: most windows never show it.
            Loader {
                id: missingFolderBannerLoader

                anchors.fill: parent
                active: parent.visible
                sourceComponent: Component {
                    Item {
                        readonly property Item locate: locateButton

                        implicitHeight: missingRow.implicitHeight + 20

                        RowLayout {
                            id: missingRow

                            x: 16
                            y: 10
                            width: parent.width - 32
                            spacing: 10

                            VudavIconView {
                                icon: "exclamationmark.triangle.fill"
                                color: VudavTheme.warningFill
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2

                                Text {
                                    text: "This project's folder is missing"
                                    textFormat: Text.PlainText
                                    font: VudavTheme.labelFont
                                    color: VudavTheme.text
                                }
                                Text {
                                    objectName: "missingFolderPath"
                                    Layout.fillWidth: true
                                    text: chat.missingFolder
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                }
                            }
                            VudavButton {
                                id: locateButton

                                objectName: "locateFolder"
                                kind: "primary"
                                text: "Locate\u2026"
                                onClicked: chat.locateFolder()
                            }
                            VudavButton {
                                objectName: "removeMissingProject"
                                text: "Remove from Corvel\u2026"
                                onClicked: chat.removeProject()
                            }
                        }
                    }
                }
            }
        }
    }

    // Rows that came in (a chat chosen, the history read) are brought to the
    // end before the next frame, so they are never drawn from the top first.
    // A list without rows has none to draw there, and its own layout, which
    // runs after this in the same frame, puts it back at its start: its end
    // waits until the list has laid itself out.
    function keepEnd(): void {
        if (chat.empty) {
            Qt.callLater(transcript.toEnd)
        } else {
            frameKeeper.endDue = true
            frameKeeper.ask()
        }
    }

    // Before the next frame, the list goes to its end when that was asked
    // for; a list replaced and not brought there keeps the rows it stands
    // at, made before the frame draws them. One keeper does both: keepers
    // run in the reverse order of their asking, and an end asked for just
    // before the list was replaced would come after its stand-ins at the
    // top were made.
    VudavBeforeFrame {
        id: frameKeeper

        property bool endDue: false

        onDue: {
            if (frameKeeper.endDue) {
                frameKeeper.endDue = false
                transcript.toEnd()
            } else if (transcript.replacing) {
                transcript.replacing = false
                if (transcript.makeStandIns())
                    transcript.forceLayout()
            }
        }
    }

    // A question that comes hands its header the keyboard. A person reading
    // further up stays where they read: the view does not move for it.
    // Following the end, the view goes there and then back up to the
    // header, which a card taller than the view leaves above the end, out of
    // sight; so it stays in sight while it keeps the keyboard, until the
    // person scrolls the chat.
    function takeArrivingFocus(item: Item): void {
        focusFollower.focusInPlace(item)
        transcript.arrivedFocus = item
        if (chat.followingLatest)
            root.keepEnd()
    }

    // The person's own scroll, which lets go of the question's header.
    function userScroll(interacting: bool): void {
        if (interacting)
            transcript.arrivedFocus = null
        chat.userScrollPhase(interacting)
    }

    ListView {
        id: transcript

        // When the whole list is replaced (another chat chosen, the history
        // read into it), the list makes rows from its top at once, before
        // the move to its end. Rows it makes meanwhile stand in, empty. The
        // move takes them away unmade and makes the rows at the end whole;
        // those it keeps are made then. A stand-in is as tall as a short
        // message: the list estimates where the rows it has not made lie
        // from the rows it made, and stand-ins a view tall had it misplace
        // the end, then reach back to the top for a row to measure, and make
        // that row whole.
        property bool replacing: true
        // The header of a question that took the keyboard as it came: the
        // end shown, it is shown as well (RidirAravChat.takeArrivingFocus).
        property Item arrivedFocus: null

        // Makes the rows still standing in; whether there were any.
        function makeStandIns(): bool {
            const rows = transcript.contentItem.children
            let made = false
            for (let i = 0; i < rows.length; ++i) {
                if (rows[i].standIn === true) {
                    rows[i].standIn = false
                    made = true
                }
            }
            return made
        }

        // Brings the last row to the bottom edge. Scrolls the program makes
        // never count as the user's own, so they cannot stop the following.
        function toEnd(): void {
            // Rows that came in are made in this layout: as stand-ins while
            // the list is replaced.
            transcript.forceLayout()
            transcript.replacing = false
            transcript.showEnd()
            if (transcript.makeStandIns()) {
                transcript.forceLayout()
                transcript.showEnd()
            }
            if (transcript.arrivedFocus && !transcript.arrivedFocus.activeFocus)
                transcript.arrivedFocus = null
            if (transcript.arrivedFocus)
                focusFollower.reveal(transcript.arrivedFocus)
        }
        // By index where there are rows: the list makes the last row and
        // those above it that show. A position reckoned from the list's
        // estimate of the rows it has not made has it make the rows lying
        // there, find them taller or shorter than estimated, and make others
        // at the end it reckons next (four times the rows a chat of long
        // replies keeps).
        function showEnd(): void {
            if (transcript.count > 0)
                transcript.positionViewAtEnd()
            else
                transcript.contentY = Math.max(transcript.originY,
                                               transcript.originY + transcript.contentHeight - transcript.height)
        }
        function startAfresh(): void {
            if (transcript.count === 0) {
                transcript.model = null
                transcript.model = chat.messageWindow
            }
        }
        function reportGeometry(): void {
            chat.viewportGeometry(transcript.contentHeight, transcript.contentY - transcript.originY, transcript.height)
        }

        objectName: "chatTranscript"
        // No current row: a list view gives its current row the focus
        // whenever that row changes (a message added, the window of shown
        // messages moving on), and took it from the button a person had
        // Tabbed to in a message, a card or the footer.
        currentIndex: -1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: chatNotices.bottom
        clip: true
        spacing: 12
        model: chat.messageWindow
        // The handle dragged, or the bar pressed, is the person's own
        // scroll, as the wheel is: the list does not report it as a move.
        T.ScrollBar.vertical: VudavScrollBar {
            onPressedChanged: root.userScroll(pressed)
        }
        Accessible.name: "RidirAravChat"
        onContentYChanged: reportGeometry()
        onContentHeightChanged: reportGeometry()
        onHeightChanged: reportGeometry()
        onMovementStarted: root.userScroll(true)
        onMovementEnded: root.userScroll(false)
        Component.onCompleted: {
            root.keepEnd()
            frameKeeper.ask()
        }

        Connections {
            target: chat

            function onScrollToEnd(animated: bool): void {
                root.keepEnd()
            }
        }
        Connections {
            target: chat.messageWindow

            function onModelAboutToBeReset(): void {
                transcript.replacing = true
                frameKeeper.ask()
            }
            // Filled from empty (the history read), it is replaced as well.
            function onRowsAboutToBeInserted(): void {
                if (transcript.count === 0) {
                    transcript.replacing = true
                    frameKeeper.ask()
                }
            }
            // Emptied row by row (a chat chosen that has no messages yet), the
            // list keeps the place its first row had and puts its footer
            // there: far under the new chat's greeting, out of sight with its
            // notices and cards, or over a greeting taller than the rows were.
            // Given its (empty) rows afresh, it lays out from its start.
            function onRowsRemoved(): void {
                if (chat.messageWindow.rowCount() === 0)
                    Qt.callLater(transcript.startAfresh)
            }
        }

        // Tab from the header walks into the rows made above the visible
        // part (the list keeps a few ready): their buttons scroll into sight.
        VudavFocusFollower {
            id: focusFollower

            flickable: transcript
        }
        // Rows made as the person scrolls back come after the rest.
        VudavTabOrder { rows: transcript.contentItem }

        // This file stays without bound components: the list view makes its
        // header and footer outside this file's context, and a bound
        // component refuses that ("Cannot instantiate bound component").
        // The show-earlier button over the messages; in a chat without
        // messages, the empty conversation in the same flow, so the plan
        // banners and rows of the footer follow it instead of lying under it.
        header: Column {
            width: ListView.view.width
            topPadding: chat.empty ? 32 : 0
            bottomPadding: chat.empty ? 20 : 0

            Item {
                visible: !chat.empty
                width: parent.width
                height: chat.hiddenMessageCount > 0 ? earlier.implicitHeight + 24 : 12

                VudavButton {
                    id: earlier

                    objectName: "showEarlierButton"
                    visible: chat.hiddenMessageCount > 0
                    anchors.centerIn: parent
                    text: chat.showEarlierTitle
                    onClicked: chat.showEarlier()
                    VudavToolTip { text: chat.showEarlierTooltip; shown: parent.hovered }
                }
            }
            // The empty chat: a greeting and three starter prompts.
            Loader {
                // Made only while the chat is empty, not beside every transcript.
                // A project whose folder is gone has the banner above instead.
                // While the history is still being read, a chat with messages
                // looks empty: it waits, rather than greet over them.
                active: chat.empty && !chat.historyLoading && chat.missingFolder === ""
                visible: active
                x: Math.max(0, (parent.width - width) / 2)
                width: Math.min(parent.width - 32, 720)
                sourceComponent: Component {
                    ColumnLayout {
                        objectName: "starterCards"
                        spacing: 10

                        VudavMark {
                            Layout.alignment: Qt.AlignHCenter
                            size: 44
                            grey: true
                        }
                        Text {
                            objectName: "chatGreeting"
                            Layout.fillWidth: true
                            text: chat.greeting
                            textFormat: Text.PlainText
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: VudavTheme.text
                            horizontalAlignment: Text.AlignHCenter
                            // It names the project: a folder name with no
                            // place to break is broken where it must be,
                            // rather than cut at both edges of the chat.
                            wrapMode: Text.Wrap
                            Accessible.name: text
                        }
                        RowLayout {
                            visible: chat.hasProject
                            Layout.fillWidth: true
                            Layout.topMargin: 6
                            spacing: 10

                            Repeater {
                                model: chat.starterCards

                                delegate: VudavAbstractButton {
                                    id: card

                                    required property var modelData
                                    readonly property string blockedReason: chat.revision >= 0
                                                                            ? chat.starterCardBlockedReason(card.modelData.id) : ""

                                    objectName: "starterCard:" + modelData.id
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    enabled: card.blockedReason === ""
                                    opacity: enabled ? 1 : 0.45
                                    padding: 12
                                    Accessible.name: modelData.accessibleName
                                    Accessible.description: card.blockedReason !== "" ? card.blockedReason
                                                                                      : "Fills the composer; you press Send"
                                    onClicked: chat.requestDraftReplacement(modelData.prompt)

                                    background: VudavBackground {
                                        material: "level2"
                                    }
                                    contentItem: ColumnLayout {
                                        spacing: 8

                                        Rectangle {
                                            implicitWidth: 30
                                            implicitHeight: 30
                                            radius: 9
                                            color: VudavTheme.withOpacity(VudavTheme.accent, 0.14)

                                            VudavIconView {
                                                anchors.centerIn: parent
                                                icon: card.modelData.icon
                                                size: 13
                                                color: VudavTheme.accent
                                            }
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: card.modelData.title
                                            textFormat: Text.PlainText
                                            font: VudavTheme.labelFont
                                            color: VudavTheme.text
                                            wrapMode: Text.WordWrap
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: card.modelData.detail
                                            textFormat: Text.PlainText
                                            font: VudavTheme.captionFont
                                            color: VudavTheme.tertiaryText
                                            wrapMode: Text.WordWrap
                                        }
                                    }
                                    VudavToolTip {
                                        text: card.blockedReason !== "" ? card.blockedReason
                                                                        : "Put this prompt in the composer \u2014 you send it"
                                        shown: parent.hovered
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "gitNote"
                            visible: text !== ""
                            Layout.fillWidth: true
                            text: chat.gitNote
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            Accessible.name: text
                        }
                        Text {
                            objectName: "starterCardsBlocked"
                            visible: chat.hasProject && chat.starterBlockedReason !== ""
                            Layout.fillWidth: true
                            text: "These need the runtime \u2014 connect it below."
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.warning
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }

        delegate: Column {
            id: message

            required property string role
            required property string text
            required property var author
            required property var model
            required property int index
            // What the row shows beside the text; read again on every change.
            readonly property var row: chat.revision >= 0 ? chat.messageRow(message.model.id) : ({})
            readonly property bool fromUser: message.role === "user"
            // Made while the list is replaced: empty until the list keeps it.
            // Fixed once made (below), so the end of the replacing leaves the
            // rows it takes away unmade.
            property bool standIn: transcript.replacing

            width: ListView.view.width - 32
            height: message.standIn ? 80 : implicitHeight
            x: 16
            spacing: 4
            Component.onCompleted: message.standIn = message.standIn

            // The steps of the turn this message closed, folded; made only for
            // a message that closed a turn with steps, so that every other row
            // of a long transcript stays a few items.
            Loader {
                active: (message.row.activitySteps ?? 0) > 0 && !message.standIn
                visible: active
                width: parent.width
                sourceComponent: Component {
                    VudavTurnActivity {
                        chat: root.chatViewModel
                        messageId: message.model.id
                    }
                }
            }
            // The user's words: verbatim in a bubble on the trailing side.
            // Only the row of the message's own role is made: a transcript holds
            // many rows, and each would otherwise carry the other role's row hidden.
            Loader {
                active: message.fromUser && !message.standIn
                visible: active
                anchors.right: parent.right
                sourceComponent: Component {
                    Column {
                        id: userRow

                        // A short message's bubble is narrower than its caption:
                        // the row is as wide as the wider of the two, so neither
                        // reaches past the chat's margin.
                        readonly property real bubbleWidth: Math.min(message.width - 60, Math.max(userText.implicitWidth, 40) + 24)

                        objectName: "userMessageRow"
                        width: Math.min(message.width - 60, Math.max(bubbleWidth, userCaption.implicitWidth))
                        spacing: 4

                        Rectangle {
                            objectName: "userMessageBubble"
                            x: parent.width - width
                            width: userRow.bubbleWidth
                            height: userText.implicitHeight + 16
                            radius: 9
                            color: VudavTheme.withOpacity(VudavTheme.text, 0.07)
                            // Edged while the message holds the keyboard, as
                            // the focus ring edges a button.
                            border.width: userText.activeFocus ? 2 : 0
                            border.color: VudavTheme.accentFill

                            TextEdit {
                                id: userText

                                objectName: "chatMessage"
                                x: 12
                                y: 8
                                width: Math.min(implicitWidth, parent.width - 24)
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                font: VudavTheme.bodyFont
                                color: VudavTheme.text
                                Accessible.name: message.text
                                // Reached with Tab, so its menu (Edit and
                                // Resend) opens from the keyboard too, under
                                // the message, as on this desktop.
                                activeFocusOnTab: true
                                Keys.onPressed: (event) => {
                                    if (event.key === Qt.Key_Menu
                                            || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                                        userMenu.popup(userText, 0, userText.height)
                                        userMenu.make().currentIndex = 0
                                        event.accepted = true
                                    }
                                }
                                // Written through the formatter, so a long
                                // pasted line is drawn in pieces, as a reply's.
                                InlineTextFormatter {
                                    document: userText.textDocument
                                    content: ({ text: message.text, runs: [] })
                                }
                            }
                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onTapped: userMenu.popup()
                            }
                            VudavMenuOnDemand {
                                id: userMenu

                                VudavMenu {
                                    objectName: "userMessageMenu"

                                    VudavMenuItem {
                                        objectName: "editAndResend"
                                        text: "Edit and Resend"
                                        onTriggered: chat.editAndResend(message.model.id)
                                    }
                                    VudavMenuSeparator {}
                                    VudavMenuItem {
                                        objectName: "copyMessageAction"
                                        text: "Copy"
                                        onTriggered: chat.copyMessage(message.model.id, false)
                                    }
                                    VudavMenuItem {
                                        objectName: "copyMessageMarkdownAction"
                                        text: "Copy as Markdown"
                                        onTriggered: chat.copyMessage(message.model.id, true)
                                    }
                                }
                            }
                        }
                        Text {
                            id: userCaption

                            objectName: "userMessageCaption"
                            width: Math.min(implicitWidth, parent.width)
                            text: "You \u00B7 " + (message.row.time ?? "")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: VudavTheme.captionFont
                            color: VudavTheme.tertiaryText
                            Accessible.name: text
                        }
                    }
                }
            }
            // Every other message: the reply layout.
            Loader {
                active: !message.fromUser && !message.standIn
                visible: active
                width: parent.width - 60
                sourceComponent: Component {
                    Column {
                        objectName: "replyRow"
                        spacing: 6

                        Row {
                            spacing: 6
                            Accessible.role: Accessible.StaticText
                            Accessible.name: (message.row.author ?? "") + ((message.row.working ?? false) ? ", working" : "")
                                             + ", " + (message.row.time ?? "")

                            Text {
                                objectName: "replyAuthor"
                                text: message.row.author ?? ""
                                textFormat: Text.PlainText
                                font: VudavTheme.labelFont
                                color: VudavTheme.text
                                Accessible.ignored: true
                            }
                            Text {
                                objectName: "replyWorking"
                                visible: message.row.working ?? false
                                text: "Working \u00B7 reply in progress"
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: VudavTheme.warningText
                                Accessible.ignored: true
                            }
                            Text {
                                text: message.row.time ?? ""
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: VudavTheme.tertiaryText
                                Accessible.ignored: true
                            }
                        }
                        MessageText {
                            objectName: "chatMessage"
                            width: parent.width
                            text: message.text

                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onTapped: replyMenu.popup()
                            }
                            VudavMenuOnDemand {
                                id: replyMenu

                                VudavMenu {
                                    objectName: "replyMessageMenu"

                                    VudavMenuItem {
                                        objectName: "copyMessageAction"
                                        text: "Copy"
                                        onTriggered: chat.copyMessage(message.model.id, false)
                                    }
                                    VudavMenuItem {
                                        objectName: "copyMessageMarkdownAction"
                                        text: "Copy as Markdown"
                                        onTriggered: chat.copyMessage(message.model.id, true)
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "olderPlanNote"
                            visible: message.row.olderPlanNote ?? false
                            width: parent.width
                            text: "This older plan review is no longer available. Ask Muse to make a fresh plan before approving work."
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.warningText
                            wrapMode: Text.WordWrap
                        }
                        VudavMessageActions {
                            chat: root.chatViewModel
                            text: message.text
                            alwaysVisible: message.row.latestReply ?? false
                            retryOffered: message.row.retry ?? false
                            onRetry: chat.retryLatest()
                        }
                        // Under a receipt of a turn a failing connector ended: ways out
                        // without leaving the chat. Exactly one of the first two is primary.
                        Loader {
                            // Made only under such a receipt, not in every reply row.
                            active: message.row.mcpRepair ?? false
                            visible: active
                            sourceComponent: Component {
                                RowLayout {
                                    objectName: "mcpRepairRow"
                                    spacing: 8
                                    Accessible.role: Accessible.Grouping
                                    Accessible.name: "Recover from the connector check that is blocking live turns"

                                    VudavButton {
                                        objectName: "repairLeavePlanMode"
                                        visible: chat.planModeOn
                                        kind: "primary"
                                        text: "Leave plan mode"
                                        onClicked: chat.repairLeavePlanMode()
                                    }
                                    VudavButton {
                                        objectName: "repairTurnOffConnectors"
                                        kind: chat.planModeOn ? "secondary" : "primary"
                                        text: "Turn off connectors"
                                        enabled: chat.repairConnectorsEnabled
                                        onClicked: chat.repairDisableConnectors()
                                        VudavToolTip { text: "Disables every connector so live turns work again. Nothing is deleted."; shown: parent.hovered }
                                    }
                                    VudavButton {
                                        objectName: "repairOpenConnectors"
                                        text: "Open MCP settings"
                                        onClicked: chat.repairOpenConnectors()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        footer: Column {
            width: ListView.view.width - 32
            x: 16
            topPadding: 12
            bottomPadding: 28
            spacing: 12

            // The plan waiting for review.
            Rectangle {
                objectName: "pendingPlanBanner"
                visible: chat.pendingPlanBannerVisible
                width: parent.width
                implicitHeight: pendingPlanBannerLoader.implicitHeight
                height: visible ? implicitHeight : 0
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: VudavTheme.withOpacity(VudavTheme.accentFill, 0.35)
                Accessible.role: Accessible.Grouping
                Accessible.name: "Plan ready"

                // Made only while shown: most windows never show it.
                Loader {
                    id: pendingPlanBannerLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: pendingPlanColumn.implicitHeight + 24

                            ColumnLayout {
                                id: pendingPlanColumn

                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 8

                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 8

                                    VudavIconView {
                                        icon: "flag"
                                        size: 13
                                        color: VudavTheme.accentFill
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2

                                        Text {
                                            text: "Plan ready"
                                            textFormat: Text.PlainText
                                            font: VudavTheme.labelFont
                                            color: VudavTheme.text
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: "Approve to switch to build mode and run it, or say what to change."
                                            textFormat: Text.PlainText
                                            font: VudavTheme.captionFont
                                            color: VudavTheme.secondaryText
                                            wrapMode: Text.WordWrap
                                        }
                                    }
                                    VudavDiscardPlanButton {
                                        objectName: "pendingPlanDiscard"
                                        style: "secondary"
                                        available: chat.discardPlanEnabled
                                        onAsked: chat.askDiscardPlan()
                                        onDiscard: chat.discardPlan()
                                    }
                                    VudavButton {
                                        objectName: "requestPlanChanges"
                                        text: "Request Changes"
                                        onClicked: chat.requestPlanChanges()
                                        VudavToolTip { text: "Type what to change and send; Muse revises the plan"; shown: parent.hovered }
                                    }
                                    VudavButton {
                                        objectName: "approveAndBuild"
                                        kind: "primary"
                                        text: "Approve and Build"
                                        enabled: chat.planApproveEnabled
                                        onClicked: chat.approvePlan()
                                        VudavToolTip { text: chat.planApproveHelp; shown: parent.hovered }
                                    }
                                }
                                Text {
                                    objectName: "pendingPlanReconnect"
                                    visible: chat.planReconnectLine !== ""
                                    Layout.fillWidth: true
                                    text: chat.planReconnectLine
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    wrapMode: Text.WordWrap
                                }
                                MessageText {
                                    objectName: "pendingPlanText"
                                    visible: chat.pendingPlanText !== ""
                                    Layout.fillWidth: true
                                    text: chat.pendingPlanText
                                }
                            }
                        }
                    }
                }
            }
            // The approved plan until its execution turn is acknowledged.
            Rectangle {
                objectName: "handoffBanner"
                visible: chat.handoffBannerVisible
                width: parent.width
                implicitHeight: handoffBannerLoader.implicitHeight
                height: visible ? implicitHeight : 0
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: VudavTheme.withOpacity(VudavTheme.accentFill, 0.35)
                Accessible.role: Accessible.Grouping

                // Made only while shown: most windows never show it.
                Loader {
                    id: handoffBannerLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: handoffRow.implicitHeight + 24

                            RowLayout {
                                id: handoffRow

                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 8

                                VudavIconView {
                                    Layout.alignment: Qt.AlignTop
                                    icon: "flag"
                                    size: 13
                                    color: VudavTheme.accentFill
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignTop
                                    spacing: 4

                                    Text {
                                        objectName: "handoffTitle"
                                        text: chat.handoffTitle
                                        textFormat: Text.PlainText
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.text
                                    }
                                    Text {
                                        objectName: "handoffText"
                                        Layout.fillWidth: true
                                        text: chat.handoffText
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.secondaryText
                                        wrapMode: Text.WordWrap
                                    }
                                }
                                VudavButton {
                                    objectName: "inspectPlan"
                                    Layout.alignment: Qt.AlignTop
                                    text: "Inspect plan"
                                    onClicked: chat.inspectPlan()
                                }
                                VudavButton {
                                    objectName: "stopTrackingHandoff"
                                    Layout.alignment: Qt.AlignTop
                                    text: "Stop tracking\u2026"
                                    enabled: chat.stopTrackingEnabled
                                    onClicked: chat.confirmingHandoffDismissal = true
                                }
                                VudavButton {
                                    objectName: "retryExecution"
                                    Layout.alignment: Qt.AlignTop
                                    visible: chat.handoffReady
                                    kind: "primary"
                                    text: "Retry execution"
                                    enabled: chat.retryExecutionEnabled
                                    onClicked: chat.retryExecution()
                                }
                            }
                        }
                    }
                }
            }
            // The finished execution whose outcome the task has not taken yet.
            Rectangle {
                objectName: "goalUpdateBanner"
                visible: chat.goalUpdateBannerVisible
                width: parent.width
                implicitHeight: goalUpdateBannerLoader.implicitHeight
                height: visible ? implicitHeight : 0
                radius: 8
                color: VudavTheme.withOpacity(VudavTheme.accentFill, 0.06)
                Accessible.role: Accessible.Grouping

                // Made only while shown: most windows never show it.
                Loader {
                    id: goalUpdateBannerLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: goalUpdateRow.implicitHeight + 24

                            VudavBackground {
                                anchors.fill: parent
                                material: "level1"
                            }
                            RowLayout {
                                id: goalUpdateRow

                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 8

                                VudavIconView {
                                    icon: "flag"
                                    size: 13
                                    color: VudavTheme.accentFill
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: "The plan turn ended, but its Goal status still needs saving."
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.text
                                    wrapMode: Text.WordWrap
                                }
                                VudavButton {
                                    objectName: "retryGoalUpdate"
                                    kind: "primary"
                                    text: "Retry goal update"
                                    enabled: chat.goalUpdateRetryEnabled
                                    onClicked: chat.retryGoalUpdate()
                                }
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "planModeError"
                visible: chat.planModeError !== ""
                width: parent.width
                text: chat.planModeError
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
            }
            // The live turn before its first step: a ticking working line and
            // the model service's retry notice, which the spoken label leaves out.
            Item {
                objectName: "pendingRow"
                visible: chat.showPendingRow
                width: parent.width
                height: visible ? pendingRowLoader.implicitHeight : 0
                Accessible.role: Accessible.StaticText
                Accessible.name: chat.workingLineText

                // Made only while shown: most windows never show it.
                Loader {
                    id: pendingRowLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: pendingRowContent.implicitHeight + 24

                            VudavBackground {
                                anchors.fill: parent
                                material: "level1"
                            }
                            RowLayout {
                                id: pendingRowContent

                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 8

                                VudavSpinner {
                                    objectName: "workingSpinner"
                                    Layout.alignment: Qt.AlignTop
                                    // Level with the working line, not with the retry notice below it.
                                    Layout.topMargin: Math.max(0, (workingLine.implicitHeight - height) / 2)
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2

                                    Text {
                                        id: workingLine

                                        objectName: "workingLine"
                                        // Wide as the row allows: a column that cannot grow
                                        // leaves the row's spare room between it and the spinner.
                                        Layout.fillWidth: true
                                        text: chat.workingLineText
                                        textFormat: Text.PlainText
                                        font: VudavTheme.bodyFont
                                        color: VudavTheme.secondaryText
                                        Accessible.ignored: true
                                    }
                                    Text {
                                        objectName: "pendingRetryLine"
                                        visible: chat.pendingRetryLine !== ""
                                        Layout.fillWidth: true
                                        text: chat.pendingRetryLine
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.warningText
                                        wrapMode: Text.WordWrap
                                        Accessible.ignored: true
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Loader {
                active: chat.showLiveActivity
                visible: active
                width: parent.width
                sourceComponent: Component {
                    VudavTurnActivity {
                        chat: root.chatViewModel
                    }
                }
            }
            RidirAravApprovalBoard {
                visible: chat.approvalBoardVisible
                width: parent.width
                chat: root.chatViewModel
            }
            Column {
                objectName: "RidirAravUserInput"
                visible: chat.userInputBoardVisible
                width: parent.width
                spacing: 10

                Repeater {
                    model: chat.userInputCardList

                    // An answered card goes with the keyboard still in it
                    // (its controls, disabled while the answer was on its
                    // way, left it to the card's holder): the keyboard goes
                    // back to the message field, as after an approval.
                    onItemRemoved: (index, item) => {
                        if (VudavFocus.holds(item, item.Window.activeFocusItem))
                            chat.handKeyboardToComposer()
                    }

                    // Named by file: the card and its controls stay out of
                    // the compile that the window's first frame waits for.
                    delegate: Loader {
                        id: userInputHolder

                        required property var modelData

                        width: parent.width
                        Component.onCompleted: setSource("UserInputCard.qml", { card: Qt.binding(() => userInputHolder.modelData), chatView: root })
                    }
                }
                Repeater {
                    model: chat.foreignUserInputRows

                    delegate: RidirAravWaitingRow {
                        required property var modelData

                        objectName: "userInputRow:" + modelData.userInputId
                        width: parent.width
                        icon: "questionmark.circle"
                        text: modelData.text
                        accessibleName: modelData.text
                        tooltip: "Open the chat where this input is needed"
                        onOpen: chat.openOrigin(modelData.threadID)
                    }
                }
                Text {
                    objectName: "userInputError"
                    visible: chat.userInputError !== ""
                    width: parent.width
                    text: chat.userInputError
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.dangerText
                    wrapMode: Text.WordWrap
                    Accessible.name: "Input error: " + chat.userInputError
                }
            }
            Text {
                objectName: "chatNotice"
                visible: chat.chatNotice !== ""
                width: parent.width
                text: chat.chatNotice
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Text {
                objectName: "chatError"
                visible: chat.chatError !== ""
                width: parent.width
                text: chat.chatError
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Accessible.name: "Chat error: " + chat.chatError
            }
            Text {
                objectName: "liveTurnError"
                visible: chat.liveTurnErrorText !== ""
                width: parent.width
                text: chat.liveTurnErrorText
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.dangerText
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
        }
    }

    // Shown while the user has scrolled away from the newest content. It
    // floats over the messages: a plate of the ground under its translucent
    // fill keeps their text from showing through its label.
    Rectangle {
        visible: jumpToLatest.visible
        anchors.fill: jumpToLatest
        radius: jumpToLatest.background.radius
        color: VudavTheme.ground
    }
    VudavButton {
        id: jumpToLatest

        objectName: "jumpToLatestButton"
        visible: !chat.followingLatest
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        text: "Jump to latest"
        onClicked: chat.jumpToLatest()
    }

    // The sheets and questions below are named by file, so that this file's
    // compile, which the window's first frame waits for, leaves them out.

    // "Rename chat"
    VudavOnDemand {
        id: renameChatHolder

        when: chat.renaming
        source: "VudavRenameSheet.qml"
        initial: ({
            objectName: "renameChatSheet",
            heading: "Rename chat",
            currentName: Qt.binding(() => chat.renameOriginalTitle),
            draft: Qt.binding(() => chat.renameDraft),
            error: Qt.binding(() => chat.renameError),
            saving: Qt.binding(() => chat.renameSaving),
            canSave: Qt.binding(() => chat.renameEnabled),
            fieldObjectName: "renameChatField",
            errorObjectName: "renameChatError",
            cancelObjectName: "renameChatCancel",
            saveObjectName: "renameChatConfirm",
            shown: Qt.binding(() => renameChatHolder.when)
        })
    }

    Connections {
        target: renameChatHolder.made

        function onDraftEdited(text: string) {
            chat.renameDraft = text
        }
        function onCommitted() {
            chat.commitRename()
        }
        function onCancelled() {
            chat.clearRename()
        }
    }

    // "Delete this chat?"
    VudavOnDemand {
        id: deleteChatHolder

        when: chat.confirmingDelete
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "deleteChatDialog",
            title: "Delete this chat?",
            message: Qt.binding(() => chat.deleteMessage),
            confirmTitle: "Delete Chat",
            confirmObjectName: "deleteChatConfirm",
            cancelObjectName: "deleteChatCancel",
            shown: Qt.binding(() => deleteChatHolder.when),
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        })
    }

    Connections {
        target: deleteChatHolder.made

        function onConfirmed() {
            chat.confirmDelete()
        }
        function onCancelled() {
            chat.cancelDelete()
        }
    }

    // "Stop tracking this approved plan?"
    VudavOnDemand {
        id: stopTrackingHolder

        when: chat.confirmingHandoffDismissal
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "stopTrackingDialog",
            title: "Stop tracking this approved plan?",
            message: "Corvel will not send the plan. Inspect the conversation and changes first if the runtime may have received it. The saved plan stays in Goal.",
            confirmTitle: "Stop tracking handoff",
            cancelTitle: "Keep handoff",
            confirmObjectName: "confirmStopTracking",
            cancelObjectName: "keepHandoff",
            shown: Qt.binding(() => stopTrackingHolder.when),
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        })
    }

    Connections {
        target: stopTrackingHolder.made

        function onConfirmed() {
            chat.stopTrackingHandoff()
        }
        function onCancelled() {
            chat.confirmingHandoffDismissal = false
        }
    }

    VudavOnDemand {
        id: planEditorHolder

        when: chat.showingPlanEditor
        source: "VudavPlanSheet.qml"
        initial: ({ model: root.model, open: Qt.binding(() => planEditorHolder.when) })
    }

    Connections {
        target: planEditorHolder.made

        function onDone() {
            chat.showingPlanEditor = false
        }
    }

    // "Replace your unsent draft?"
    VudavOnDemand {
        id: replaceDraftHolder

        when: chat.replacementPending
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "replaceDraftDialog",
            title: "Replace your unsent draft?",
            message: "This chat already has an unsent draft. Replacing it cannot be undone.",
            confirmTitle: "Replace draft",
            cancelTitle: "Keep draft",
            confirmObjectName: "replaceDraftButton",
            cancelObjectName: "keepDraftButton",
            shown: Qt.binding(() => replaceDraftHolder.when),
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        })
    }

    Connections {
        target: replaceDraftHolder.made

        function onConfirmed() {
            chat.confirmDraftReplacement()
        }
        function onCancelled() {
            chat.keepDraft()
        }
    }

    // Declared last: the engine binds what comes last in a file first, so
    // the view-model has its model before the items above are bound to it,
    // and they are bound once.
    RidirAravChatModel {
        id: chat

        model: root.model
        notifications: root.notifications
        onErrorAnnounced: (text) => Announcer.announce(text)
    }
}
