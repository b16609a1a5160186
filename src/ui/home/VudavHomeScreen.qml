import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The home screen: the greeting and summary with New task and Run routine,
// the status tiles, the recent projects, what needs the user, what runs now
// and the recent activity in one scrolling column, and the inspector with
// the routines, runtime and skills cards in a fixed column at the right.
// Every text and state comes from the view-model (`home`); this file lays
// out, binds and forwards clicks.
//
//   VudavHomeScreen { model: shell.model; notifications: shell.notifications }
Item {
    id: root

    required property QtObject model
    property QtObject notifications: null

    objectName: "VudavHomeScreen"

    // A project's dot and name beside a card's buttons. A long name is
    // elided rather than pushing the buttons out of the card; the whole name
    // stays its accessible name.
    component ProjectTag: RowLayout {
        id: tag

        property string project
        property string label: project

        visible: tag.project !== ""
        spacing: 4

        VudavIdentityDot {
            project: tag.project
        }
        Text {
            Layout.maximumWidth: 180
            text: tag.label
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.secondaryText
            elide: Text.ElideRight
            Accessible.name: tag.label
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12

        VudavScrollView {
            id: mainScroll

            objectName: "homeMainColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            T.ScrollBar.vertical.policy: T.ScrollBar.AlwaysOn

            ColumnLayout {
                width: mainScroll.availableWidth - 32
                x: 16
                y: 16
                spacing: 16

                // Header: greeting and summary, New task and Run routine.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Text {
                            objectName: "homeGreeting"
                            Layout.fillWidth: true
                            text: home.greeting
                            textFormat: Text.PlainText
                            font: VudavTheme.titleFont
                            color: VudavTheme.text
                            elide: Text.ElideRight
                            Accessible.name: text
                        }
                        Text {
                            objectName: "homeSubheading"
                            Layout.fillWidth: true
                            text: home.subheading
                            textFormat: Text.PlainText
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            wrapMode: Text.Wrap
                            Accessible.name: text
                        }
                    }
                    VudavButton {
                        objectName: "homeNewTask"
                        kind: "primary"
                        text: "New task"
                        Accessible.name: "New task"
                        onClicked: home.newTask()
                    }
                    VudavButton {
                        id: runRoutineButton

                        // The menu, made on the first press: its items' style
                        // loads the image readers, which a launch has no other use for.
                        property VudavMenu menu: null

                        objectName: "homeRunRoutine"
                        text: "Run routine"
                        Accessible.name: "Run routine"
                        // A second click closes the menu, as the window's other menu buttons do.
                        onClicked: {
                            if (!runRoutineButton.menu)
                                runRoutineButton.menu = routineMenuComponent.createObject(runRoutineButton,
                                                                                   { "parent": runRoutineButton })
                            if (runRoutineButton.menu.visible)
                                runRoutineButton.menu.close()
                            else
                                runRoutineButton.menu.popup(runRoutineButton, 0, runRoutineButton.height)
                        }

                        contentItem: VudavButtonLabel { button: runRoutineButton; icon: "play" }

                        Component {
                            id: routineMenuComponent

                            VudavMenu {
                                id: routineMenu

                                objectName: "homeRunRoutineMenu"
                                // A press on the button is left to its click, which closes the menu.
                                closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent

                                VudavMenuItem {
                                    objectName: "homeNoRoutines"
                                    visible: home.routineMenu.length === 0
                                    height: visible ? implicitHeight : 0
                                    text: "No routines yet"
                                    enabled: false
                                }
                                Instantiator {
                                    model: home.routineMenu

                                    delegate: VudavMenuItem {
                                        required property var modelData

                                        objectName: "homeRunRoutineEntry:" + modelData.name
                                        text: modelData.name
                                        enabled: modelData.enabled
                                        onTriggered: home.runRoutine(modelData.id)
                                    }
                                    onObjectAdded: (index, object) => routineMenu.insertItem(index + 1, object)
                                    onObjectRemoved: (index, object) => routineMenu.removeItem(object)
                                }
                            }
                        }
                    }
                }

                VudavHomeErrorBanner {
                    objectName: "homeErrorBanner"
                    message: home.errorMessage
                    onDismissed: home.dismissError()
                }

                // Status tiles: one row when they fit, else two rows of two.
                GridLayout {
                    id: tilesGrid

                    objectName: "homeStats"
                    Layout.fillWidth: true
                    columns: mainScroll.availableWidth - 32 >= home.tiles.length * 150 ? home.tiles.length : 2
                    columnSpacing: 12
                    rowSpacing: 12
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Status"

                    Repeater {
                        model: home.tiles

                        delegate: Item {
                            id: tile

                            required property var modelData

                            objectName: "homeTile:" + tile.modelData.key
                            Layout.fillWidth: true
                            implicitHeight: tileColumn.implicitHeight + 24
                            Accessible.role: Accessible.StaticText
                            Accessible.name: tile.modelData.accessibleName

                            VudavBackground {
                                anchors.fill: parent
                                material: "level1"
                            }
                            ColumnLayout {
                                id: tileColumn

                                x: 12
                                y: 12
                                width: tile.width - 24
                                spacing: 4

                                Text {
                                    text: tile.modelData.label
                                    textFormat: Text.PlainText
                                    font: VudavTheme.sectionFont
                                    color: VudavTheme.tertiaryText
                                }
                                Text {
                                    objectName: "homeTileValue"
                                    Layout.fillWidth: true
                                    text: tile.modelData.value
                                    textFormat: Text.PlainText
                                    font.pixelSize: 20
                                    font.weight: Font.DemiBold
                                    color: VudavTheme.colorNamed(tile.modelData.tint)
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPixelSize: 12
                                }
                                Text {
                                    objectName: "homeTileDetail"
                                    text: tile.modelData.detail
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.tertiaryText
                                }
                            }
                        }
                    }
                }

                // Recent projects.
                ColumnLayout {
                    objectName: "homeRecentProjects"
                    Layout.fillWidth: true
                    spacing: 8

                    VudavSectionHeader {
                        objectName: "homeRecentHeader"
                        Layout.fillWidth: true
                        title: "Recent projects"
                        caption: home.recentCaption !== "" ? home.recentCaption : undefined
                    }
                    Text {
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        objectName: "homeNoProjects"
                        visible: home.recentProjects.length === 0
                        text: "No projects yet — Project ▸ Open Project… adds one."
                        Accessible.name: text
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        visible: home.recentProjects.length > 0
                        columns: mainScroll.availableWidth - 32 >= home.recentProjects.length * 170 ? home.recentProjects.length : 1
                        columnSpacing: 12
                        rowSpacing: 8

                        Repeater {
                            model: VudavKeyedRows {
                                keyField: "id"
                                rows: home.recentProjects
                            }

                            delegate: VudavAbstractButton {
                                id: projectCard

                                required property var modelData

                                objectName: "homeProject:" + projectCard.modelData.name
                                Layout.fillWidth: true
                                implicitHeight: cardColumn.implicitHeight + 24
                                Accessible.name: projectCard.modelData.accessibleName
                                onClicked: home.openProject(projectCard.modelData.id)

                                background: VudavBackground {
                                    material: "level1"
                                }
                                contentItem: Item {
                                    ColumnLayout {
                                        id: cardColumn

                                        x: 12
                                        y: 12
                                        width: projectCard.width - 24
                                        spacing: 6

                                        RowLayout {
                                            spacing: 8

                                            VudavIdentityDot {
                                                project: projectCard.modelData.name
                                                emoji: projectCard.modelData.emoji
                                                colorIndex: projectCard.modelData.colorIndex
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: projectCard.modelData.name
                                                textFormat: Text.PlainText
                                                font: VudavTheme.headingFont
                                                color: VudavTheme.text
                                                elide: Text.ElideRight
                                            }
                                        }
                                        Text {
                                            objectName: "homeProjectOpened"
                                            text: projectCard.modelData.openedLine
                                            textFormat: Text.PlainText
                                            font: VudavTheme.labelFont
                                            color: VudavTheme.tertiaryText
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                // Needs attention.
                ColumnLayout {
                    id: attentionSection

                    objectName: "homeAttention"
                    Layout.fillWidth: true
                    spacing: 8

                    // An entry decided, dismissed or stopped goes with its
                    // buttons: the keyboard goes on to the entry now first,
                    // else to what follows the section, as Tab would.
                    VudavFocusKeeper {
                        place: attentionSection
                        onLost: VudavFocus.focusNext(attentionSection)
                    }

                    VudavSectionHeader {
                        Layout.fillWidth: true
                        title: "Needs attention"
                    }
                    VudavHomeErrorBanner {
                        objectName: "homeAttentionBanner"
                        message: home.attentionError
                        onDismissed: home.dismissAttentionError()
                    }

                    Repeater {
                        // Keyed, so a card keeps its controls, and the focus in
                        // them, as it or the screen changes.
                        model: VudavKeyedRows {
                            keyField: "approvalId"
                            rows: home.approvalCards
                        }

                        delegate: ColumnLayout {
                            id: approval

                            required property var modelData

                            objectName: "homeApproval:" + approval.modelData.approvalId
                            Layout.fillWidth: true
                            spacing: 8
                            Accessible.role: Accessible.Grouping
                            Accessible.name: "Approve a command"

                            VudavAttentionCard {
                                Layout.fillWidth: true
                                icon: "shield"
                                tint: VudavTheme.accentFill
                                title: "Approve a command"
                                detail: approval.modelData.detail

                                RowLayout {
                                    spacing: 8

                                    ProjectTag {
                                        project: approval.modelData.project
                                        label: approval.modelData.project
                                    }
                                    VudavButton {
                                        objectName: "homeApprovalDeny"
                                        kind: "dangerGhost"
                                        text: "Deny"
                                        enabled: approval.modelData.denyEnabled
                                        onClicked: home.denyApproval(approval.modelData.approvalId)
                                        VudavToolTip { text: approval.modelData.denyHelp; shown: parent.hovered }
                                    }
                                    VudavButton {
                                        objectName: "homeApprovalAllow"
                                        visible: !approval.modelData.taskDecision
                                        kind: "primary"
                                        text: "Allow"
                                        enabled: approval.modelData.allowEnabled
                                        onClicked: home.allowApproval(approval.modelData.approvalId)
                                        VudavToolTip { text: approval.modelData.allowHelp; shown: parent.hovered }
                                    }
                                    VudavButton {
                                        objectName: "homeApprovalOpen"
                                        visible: approval.modelData.taskDecision
                                        kind: "primary"
                                        text: "Open to decide"
                                        onClicked: home.openApprovalTask(approval.modelData.approvalId)
                                        VudavToolTip { text: "Only broader-scope choices were offered — decide in the task"; shown: parent.hovered }
                                    }
                                }
                            }
                            VudavCommandPreview {
                                objectName: "homeApprovalCommand"
                                visible: approval.modelData.hasCommand
                                Layout.fillWidth: true
                                Layout.leftMargin: 12
                                Layout.rightMargin: 12
                                visibleCommand: approval.modelData.visibleCommand
                                needsExpansion: approval.modelData.needsExpansion
                                hiddenCharacters: approval.modelData.hiddenCharacters
                                expandTitle: approval.modelData.expandTitle
                                revealed: approval.modelData.revealed
                                onReveal: home.revealApproval(approval.modelData.approvalId)
                            }
                        }
                    }

                    Repeater {
                        model: VudavKeyedRows {
                            keyField: "userInputId"
                            rows: home.userInputCards
                        }

                        delegate: VudavAttentionCard {
                            id: question

                            required property var modelData

                            objectName: "homeUserInput:" + question.modelData.userInputId
                            Layout.fillWidth: true
                            icon: "flag"
                            tint: VudavTheme.accentFill
                            title: "Input needed"
                            detail: question.modelData.detail

                            // Laid out, as the other cards' buttons are: the
                            // one shown sits at the card's end, and the note
                            // keeps to its width.
                            RowLayout {
                                spacing: 8

                                VudavButton {
                                    objectName: "homeUserInputOpen"
                                    visible: question.modelData.canOpen
                                    kind: "primary"
                                    text: "Open task"
                                    onClicked: home.openUserInputTask(question.modelData.userInputId)
                                }
                                Text {
                                    objectName: "homeUserInputUnknown"
                                    visible: !question.modelData.canOpen
                                    Layout.maximumWidth: 220
                                    text: "The request's chat could not be identified. Reopen its task to answer."
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }

                    // The plan that waits for review.
                    Loader {
                        // Made only while shown: most windows never show it.
                        active: home.planCard.request !== undefined
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: Component {
                            ColumnLayout {
                                objectName: "homePlanCard"
                                spacing: 0
                                Accessible.role: Accessible.Grouping
                                Accessible.name: "Plan awaiting approval"

                                VudavAttentionCard {
                                    Layout.fillWidth: true
                                    icon: "map"
                                    tint: VudavTheme.accentFill
                                    title: "Plan awaiting approval"
                                    detail: home.planCard.request ?? "Plan"

                                    RowLayout {
                                        spacing: 8

                                        ProjectTag {
                                            project: home.planCard.project ?? ""
                                            label: home.planCard.tag ?? ""
                                        }
                                        VudavButton {
                                            objectName: "homePlanDiscard"
                                            visible: !(home.planCard.reviewing ?? false)
                                            text: "Discard"
                                            onClicked: home.askDiscardPlan()
                                        }
                                        VudavButton {
                                            objectName: "homePlanReview"
                                            kind: (home.planCard.reviewing ?? false) ? "secondary" : "primary"
                                            text: (home.planCard.reviewing ?? false) ? "Hide plan" : "Review plan"
                                            onClicked: home.togglePlanReview()
                                        }
                                    }
                                }
                                Item {
                                    objectName: "homePlanReviewPanel"
                                    visible: home.planCard.reviewing ?? false
                                    Layout.fillWidth: true
                                    implicitHeight: reviewPanel.implicitHeight + 24

                                    // Named by file: the panel, and the message views it
                                    // draws the plan with, stay out of the compile that
                                    // the window's first frame waits for.
                                    Loader {
                                        id: reviewPanel

                                        x: 12
                                        y: 12
                                        width: parent.width - 24
                                        Component.onCompleted: setSource("VudavPlanReviewPanel.qml", {
                                            model: root.model,
                                            request: Qt.binding(() => home.planCard.request ?? ""),
                                            text: Qt.binding(() => home.planCard.text ?? ""),
                                            opensProject: true
                                        })
                                    }
                                }
                                Text {
                                    objectName: "homePlanError"
                                    visible: (home.planCard.error ?? "") !== ""
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 12
                                    Layout.rightMargin: 12
                                    Layout.topMargin: 6
                                    text: home.planCard.error ?? ""
                                    textFormat: Text.PlainText
                                    font: VudavTheme.labelFont
                                    color: VudavTheme.dangerText
                                    wrapMode: Text.Wrap
                                    Accessible.name: "Plan error: " + text
                                }
                            }
                        }
                    }

                    // The approved plan whose execution is unconfirmed.
                    Loader {
                        // Made only while shown: most windows never show it.
                        active: home.handoffCard.title !== undefined
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: Component {
                            VudavAttentionCard {
                                objectName: "homeHandoffCard"
                                icon: "flag"
                                tint: VudavTheme.accentFill
                                title: home.handoffCard.title ?? ""
                                detail: home.handoffCard.detail ?? ""

                                ColumnLayout {
                                    spacing: 6

                                    VudavButton {
                                        objectName: "homeHandoffOpen"
                                        Layout.alignment: Qt.AlignRight
                                        kind: "primary"
                                        text: "Open task"
                                        onClicked: home.openHandoffTask()
                                    }
                                    VudavButton {
                                        objectName: "homeHandoffStop"
                                        Layout.alignment: Qt.AlignRight
                                        text: "Stop tracking…"
                                        enabled: home.handoffCard.stopEnabled ?? false
                                        onClicked: home.askStopTracking()
                                    }
                                }
                            }
                        }
                    }

                    Repeater {
                        model: VudavKeyedRows {
                            keyField: "id"
                            rows: home.ledgerCards
                        }

                        delegate: VudavAttentionCard {
                            id: ledger

                            required property var modelData

                            objectName: "homeLedger:" + ledger.modelData.detail
                            Layout.fillWidth: true
                            icon: ledger.modelData.icon
                            tint: VudavTheme.colorNamed(ledger.modelData.tint)
                            title: ledger.modelData.title
                            detail: ledger.modelData.detail
                            Accessible.name: ledger.modelData.accessibleName

                            RowLayout {
                                spacing: 8

                                ProjectTag {
                                    project: ledger.modelData.project
                                    label: ledger.modelData.project
                                }
                                VudavButton {
                                    objectName: "homeLedgerOpen"
                                    text: "Open"
                                    onClicked: home.openLedgerItem(ledger.modelData.id)
                                }
                                VudavButton {
                                    objectName: "homeLedgerFix"
                                    visible: ledger.modelData.fixable
                                    kind: "primary"
                                    text: "Ask Muse to fix"
                                    enabled: ledger.modelData.fixEnabled
                                    onClicked: home.askToFix(ledger.modelData.id)
                                    VudavToolTip { text: ledger.modelData.fixHelp; shown: parent.hovered }
                                }
                                VudavButton {
                                    objectName: "homeLedgerDismiss"
                                    visible: !ledger.modelData.fixable
                                    text: "Dismiss"
                                    onClicked: home.dismissLedgerItem(ledger.modelData.id)
                                }
                            }
                        }
                    }

                    Text {
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        objectName: "homeNothingNeedsAttention"
                        visible: home.attentionEmpty
                        text: "Nothing needs attention."
                        Accessible.name: "Nothing needs attention"
                    }
                }

                // Running now.
                ColumnLayout {
                    id: runningSection

                    objectName: "homeRunning"
                    Layout.fillWidth: true
                    spacing: 8

                    // A run that ends or is stopped goes with its buttons,
                    // as a decided entry does above.
                    VudavFocusKeeper {
                        place: runningSection
                        onLost: VudavFocus.focusNext(runningSection)
                    }

                    VudavSectionHeader {
                        Layout.fillWidth: true
                        title: "Running now"
                    }
                    Repeater {
                        model: VudavKeyedRows {
                            keyField: "key"
                            rows: home.runningRows
                        }

                        delegate: VudavCard {
                            id: row

                            required property var modelData

                            objectName: "homeRunningRow:" + row.modelData.kind + ":" + row.modelData.title
                            Layout.fillWidth: true
                            Accessible.role: Accessible.Grouping
                            Accessible.name: row.modelData.accessibleName

                            ColumnLayout {
                                width: row.width - 32
                                spacing: 6

                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 8

                                    VudavIdentityDot {
                                        visible: row.modelData.kind !== "routine"
                                        project: row.modelData.project ?? ""
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2

                                        Text {
                                            Layout.fillWidth: true
                                            text: row.modelData.title
                                            textFormat: Text.PlainText
                                            font: VudavTheme.headingFont
                                            color: VudavTheme.text
                                            elide: row.modelData.kind === "routine" ? Text.ElideNone : Text.ElideRight
                                            wrapMode: row.modelData.kind === "routine" ? Text.Wrap : Text.NoWrap
                                        }
                                        Text {
                                            objectName: "homeRunningSubline"
                                            Layout.fillWidth: true
                                            text: row.modelData.subline
                                            textFormat: Text.PlainText
                                            font: VudavTheme.bodyFont
                                            color: VudavTheme.secondaryText
                                            elide: Text.ElideRight
                                        }
                                    }
                                    VudavProgressBar {
                                        visible: row.modelData.hasProgress ?? false
                                        Layout.preferredWidth: 120
                                        from: 0
                                        to: Math.max(1, row.modelData.total ?? 1)
                                        value: row.modelData.done ?? 0
                                        Accessible.name: row.modelData.progressLabel ?? ""
                                    }
                                    VudavStatusView {
                                        status: row.modelData.status
                                    }
                                    VudavButton {
                                        objectName: "homeRunningStop"
                                        text: row.modelData.kind === "routine" ? "Stop" : VudavTheme.glyph("stop.fill")
                                        enabled: row.modelData.stopEnabled ?? true
                                        Accessible.name: row.modelData.kind === "turn" ? "Stop turn"
                                                       : row.modelData.kind === "routine" ? "Stop routine " + row.modelData.title
                                                       : "Stop " + row.modelData.label
                                        onClicked: {
                                            if (row.modelData.kind === "turn")
                                                home.stopTurn()
                                            else if (row.modelData.kind === "routine")
                                                home.stopRoutineRun(row.modelData.id)
                                            else
                                                home.stopAgent(row.modelData.id)
                                        }
                                        VudavToolTip { text: row.modelData.kind === "turn" ? "Stop the running turn" : "Stop this agent"; shown: parent.hovered && row.modelData.kind !== "routine" }
                                    }
                                    VudavButton {
                                        objectName: "homeRunningOpen"
                                        text: row.modelData.kind === "routine" ? "Open" : VudavTheme.glyph("arrow.right")
                                        Accessible.name: row.modelData.kind === "turn" ? "Open turn"
                                                       : row.modelData.kind === "routine" ? "Open routine " + row.modelData.title
                                                       : "Open " + row.modelData.label + " result"
                                        onClicked: {
                                            if (row.modelData.kind === "turn")
                                                home.openTurn()
                                            else if (row.modelData.kind === "routine")
                                                home.openRoutineRun(row.modelData.id)
                                            else
                                                home.openAgentResult(row.modelData.id)
                                        }
                                        VudavToolTip { text: row.modelData.kind === "turn" ? "Open the turn's chat" : "Read this agent's result"; shown: parent.hovered && row.modelData.kind !== "routine" }
                                    }
                                }
                                Text {
                                    objectName: "homeRunningError"
                                    visible: (row.modelData.error ?? "") !== ""
                                    Layout.fillWidth: true
                                    text: row.modelData.error ?? ""
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.dangerText
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "homeAgentError"
                        visible: home.agentError !== ""
                        Layout.fillWidth: true
                        text: home.agentError
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.dangerText
                        wrapMode: Text.Wrap
                        Accessible.name: "Agent error: " + home.agentError
                    }
                    Text {
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        objectName: "homeNothingRunning"
                        visible: home.runningCount === 0
                        text: "Nothing running."
                        Accessible.name: "Nothing running"
                    }
                }

                // Recent activity.
                ColumnLayout {
                    objectName: "homeActivity"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 32
                    spacing: 8

                    VudavSectionHeader {
                        Layout.fillWidth: true
                        title: "Recent activity"
                    }
                    Text {
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        objectName: "homeNoActivity"
                        visible: home.activityRows.length === 0
                        text: "No recent activity."
                        Accessible.name: "No recent activity"
                    }
                    // Made while there is activity to list.
                    Loader {
                        active: home.activityRows.length > 0
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: VudavCard {

                            ColumnLayout {
                                width: parent ? parent.width - 32 : 0
                                spacing: 0

                                Repeater {
                                    model: home.activityRows

                                    delegate: ColumnLayout {
                                        id: activity

                                        required property var modelData
                                        required property int index
                                        // The look names its colour; the theme gives it.
                                        readonly property color tone: VudavTheme.colorNamed(VudavTheme.statusLook(activity.modelData.status).color)

                                        Layout.fillWidth: true
                                        spacing: 0

                                        RowLayout {
                                            objectName: "homeActivityRow:" + activity.modelData.title
                                            Layout.fillWidth: true
                                            Layout.topMargin: 6
                                            Layout.bottomMargin: 6
                                            spacing: 8
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: activity.modelData.accessibleName

                                            VudavIconView {
                                                objectName: "homeActivityIcon"
                                                Layout.preferredWidth: 16
                                                icon: activity.modelData.icon
                                                size: 12
                                                color: activity.tone
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: activity.modelData.title
                                                textFormat: Text.PlainText
                                                font: VudavTheme.bodyFont
                                                color: VudavTheme.text
                                                elide: Text.ElideRight
                                            }
                                            ProjectTag {
                                                project: activity.modelData.project
                                                label: activity.modelData.project
                                            }
                                            Text {
                                                objectName: "homeActivityStatus"
                                                visible: activity.modelData.showsWord
                                                text: activity.modelData.statusLabel
                                                textFormat: Text.PlainText
                                                font: VudavTheme.captionFont
                                                color: activity.tone
                                            }
                                        }
                                        Rectangle {
                                            visible: activity.index < home.activityRows.length - 1
                                            Layout.fillWidth: true
                                            implicitHeight: 1
                                            color: VudavTheme.hairline
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // The inspector: routines, runtime, skills and connectors.
        VudavInspectorPanel {
            objectName: "homeInspector"
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            Layout.topMargin: 16

            VudavInspectorCard {
                objectName: "homeRoutinesCard"
                icon: "sparkles"
                title: "Routines"

                ColumnLayout {
                    spacing: 8
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Routines"

                    Text {
                        objectName: "homeNoRoutinesNote"
                        visible: home.routineRows.length === 0 && !home.routineFormOpen
                        text: "No routines yet."
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        Accessible.name: text
                    }
                    Repeater {
                        model: VudavKeyedRows {
                            keyField: "id"
                            rows: home.routineRows
                        }

                        delegate: RowLayout {
                            id: routine

                            required property var modelData

                            objectName: "homeRoutine:" + routine.modelData.name
                            Layout.fillWidth: true
                            spacing: 6

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0

                                Text {
                                    Layout.fillWidth: true
                                    text: routine.modelData.name
                                    textFormat: Text.PlainText
                                    font: VudavTheme.labelFont
                                    color: routine.modelData.enabled ? VudavTheme.text : VudavTheme.tertiaryText
                                    elide: Text.ElideRight
                                }
                                Text {
                                    text: routine.modelData.runLine
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.secondaryText
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: routine.modelData.scheduleNote
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.tertiaryText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                            VudavButton {
                                objectName: "homeRoutineRun"
                                text: "Run now"
                                enabled: routine.modelData.runEnabled
                                Accessible.name: routine.modelData.runName
                                onClicked: home.runRoutineNow(routine.modelData.id)
                                VudavToolTip { text: routine.modelData.runHelp; shown: parent.hovered }
                            }
                        }
                    }
                    Text {
                        objectName: "homeRoutineError"
                        visible: home.routineError !== ""
                        Layout.fillWidth: true
                        text: home.routineError
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.dangerText
                        wrapMode: Text.Wrap
                    }
                    VudavButton {
                        id: newRoutineButton
                        objectName: "homeNewRoutine"
                        visible: !home.routineFormOpen
                        text: "New routine"
                        enabled: home.newRoutineEnabled
                        onClicked: home.openRoutineForm()
                        VudavToolTip { text: home.newRoutineHelp; shown: parent.hovered }
                    }
                    Loader {
                        id: routineFormLoader
                        // Made only while shown: most windows never show it.
                        active: home.routineFormOpen
                        visible: active
                        Layout.fillWidth: true
                        // Closed by Add or Cancel, the form goes with the focus
                        // in it; the focus goes back to the button that opened
                        // it, unless it had moved out of the form meanwhile.
                        property bool formShown: false
                        onLoaded: formShown = true
                        onActiveChanged: {
                            if (active || !formShown)
                                return
                            formShown = false
                            const fallback = routineFormLoader.Window.activeFocusItem
                            const fellBack = !fallback || VudavFocus.holds(fallback, routineFormLoader)
                            // Later, once the button is shown again.
                            if (fellBack)
                                Qt.callLater(() => {
                                    if (newRoutineButton && newRoutineButton.visible)
                                        newRoutineButton.forceActiveFocus(Qt.OtherFocusReason)
                                })
                        }
                        sourceComponent: Component {
                            ColumnLayout {
                                objectName: "homeRoutineForm"
                                spacing: 6
                                Accessible.role: Accessible.Grouping
                                Accessible.name: "New routine form"

                                // The button that opened the form hides with the
                                // focus in it: the form takes it, for the name.
                                Component.onCompleted: routineNameField.forceActiveFocus()

                                VudavTextField {
                                    id: routineNameField
                                    objectName: "homeRoutineName"
                                    Layout.fillWidth: true
                                    placeholderText: "Name"
                                    text: home.routineName
                                    Accessible.name: "Name"
                                    onTextEdited: home.routineName = text
                                }
                                VudavTextField {
                                    objectName: "homeRoutineSchedule"
                                    Layout.fillWidth: true
                                    placeholderText: "Planned schedule (optional — not automatic yet)"
                                    text: home.routineSchedule
                                    Accessible.name: "Planned schedule"
                                    onTextEdited: home.routineSchedule = text
                                }
                                VudavTextField {
                                    objectName: "homeRoutinePrompt"
                                    Layout.fillWidth: true
                                    placeholderText: "Prompt"
                                    text: home.routinePrompt
                                    Accessible.name: "Prompt"
                                    onTextEdited: home.routinePrompt = text
                                }
                                VudavComboBox {
                                    objectName: "homeRoutineProject"
                                    Layout.fillWidth: true
                                    model: home.projectChoices
                                    textRole: "name"
                                    valueRole: "id"
                                    // Read again once the rows are in: the form is made
                                    // with the box, before its model has filled it.
                                    currentIndex: count > 0 ? indexOfValue(home.routineProjectId) : -1
                                    Accessible.name: "Project"
                                    onActivated: home.routineProjectId = currentValue
                                }
                                RowLayout {
                                    Layout.fillWidth: true

                                    VudavButton {
                                        objectName: "homeRoutineCancel"
                                        text: "Cancel"
                                        onClicked: home.cancelRoutineForm()
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                    }
                                    VudavButton {
                                        objectName: "homeRoutineAdd"
                                        kind: "primary"
                                        text: "Add"
                                        enabled: home.addRoutineEnabled
                                        onClicked: home.addRoutine()
                                    }
                                }
                            }
                        }
                    }
                }
            }

            VudavInspectorCard {
                objectName: "homeRuntimeCard"
                icon: "cpu"
                title: "Runtime"

                ColumnLayout {
                    spacing: 8
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Runtime"

                    VudavInspectorRow {
                        objectName: "homeRuntimeStatus"
                        Layout.fillWidth: true
                        key: "Status"
                        Accessible.name: "Status, " + (home.runtime.statusLine ?? "")

                        Text {
                            width: Math.min(implicitWidth, 170)
                            textFormat: Text.PlainText
                            font: VudavTheme.labelFont
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            objectName: "homeRuntimeStatusValue"
                            text: home.runtime.statusLine ?? ""
                            color: (home.runtime.connected ?? false) ? VudavTheme.successText : VudavTheme.text
                        }
                    }
                    VudavInspectorRow {
                        objectName: "homeRuntimeUpdates"
                        Layout.fillWidth: true
                        key: "Updates"
                        Accessible.name: "Updates, " + (home.runtime.updatesLine ?? "")

                        Text {
                            width: Math.min(implicitWidth, 170)
                            textFormat: Text.PlainText
                            font: VudavTheme.labelFont
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            objectName: "homeRuntimeUpdatesValue"
                            text: home.runtime.updatesLine ?? ""
                            color: (home.runtime.updateOffered ?? false) ? VudavTheme.accent : VudavTheme.text
                        }
                    }
                    // The agent CLI's update section, in its compact form.
                    VudavMuseUpdateSection {
                        objectName: "homeUpdateSection"
                        Layout.fillWidth: true
                        model: root.model
                        compact: true
                    }
                }
            }

            VudavInspectorCard {
                objectName: "homeSkillsCard"
                icon: "plug"
                title: "Skills & MCP"

                ColumnLayout {
                    spacing: 8
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Skills and MCP"

                    VudavInspectorRow {
                        objectName: "homePinnedSkills"
                        Layout.fillWidth: true
                        key: "Pinned skills"
                        Accessible.name: "Pinned skills, " + (home.skills.pinnedLine ?? "")

                        Text {
                            width: Math.min(implicitWidth, 170)
                            textFormat: Text.PlainText
                            font: VudavTheme.labelFont
                            color: VudavTheme.text
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            objectName: "homePinnedSkillsValue"
                            text: home.skills.pinnedLine ?? ""
                        }
                    }
                    VudavInspectorRow {
                        objectName: "homeConnectors"
                        Layout.fillWidth: true
                        key: "Connectors"
                        Accessible.name: "Connectors, " + (home.skills.connectorLine ?? "")

                        Text {
                            width: Math.min(implicitWidth, 170)
                            textFormat: Text.PlainText
                            font: VudavTheme.labelFont
                            color: VudavTheme.text
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            objectName: "homeConnectorsValue"
                            text: home.skills.connectorLine ?? ""
                        }
                    }
                    VudavInspectorRow {
                        objectName: "homeConnectorAuth"
                        Layout.fillWidth: true
                        key: "Connector auth"
                        Accessible.name: "Connector auth, " + (home.skills.authLine ?? "")

                        Text {
                            width: Math.min(implicitWidth, 170)
                            textFormat: Text.PlainText
                            font: VudavTheme.labelFont
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            objectName: "homeConnectorAuthValue"
                            text: home.skills.authLine ?? ""
                            color: VudavTheme.colorNamed(home.skills.authTint ?? "text")
                        }
                    }
                }
            }
        }
    }

    // Confirmations of the attention cards, named by file so that this
    // screen's compile leaves them out.
    VudavOnDemand {
        id: discardPlanHolder

        when: home.planCard.confirmingDiscard ?? false
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "homeDiscardPlanDialog",
            title: "Discard this plan?",
            message: "The plan text is dropped and nothing runs. Ask Muse again to get a new plan.",
            confirmTitle: "Discard Plan",
            confirmObjectName: "homeDiscardPlanConfirm",
            cancelObjectName: "homeDiscardPlanCancel",
            shown: Qt.binding(() => discardPlanHolder.when)
        })
    }

    Connections {
        target: discardPlanHolder.made

        function onConfirmed() {
            home.answerDiscardPlan(true)
        }
        function onCancelled() {
            home.answerDiscardPlan(false)
        }
    }

    VudavOnDemand {
        id: stopTrackingHolder

        when: home.handoffCard.confirmingStop ?? false
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "homeStopTrackingDialog",
            title: "Stop tracking this approved plan?",
            message: "Corvel will not send the plan. Inspect the conversation and changes first if the runtime may have received it. The saved plan stays in Goal.",
            confirmTitle: "Stop tracking handoff",
            cancelTitle: "Keep handoff",
            confirmObjectName: "homeStopTrackingConfirm",
            cancelObjectName: "homeStopTrackingCancel",
            shown: Qt.binding(() => stopTrackingHolder.when)
        })
    }

    Connections {
        target: stopTrackingHolder.made

        function onConfirmed() {
            home.answerStopTracking(true)
        }
        function onCancelled() {
            home.answerStopTracking(false)
        }
    }

    // Declared last: the engine binds what comes last in a file first, so
    // the view-model has its model before the items above are bound to it,
    // and they are bound once.
    VudavHomeScreenModel {
        id: home

        model: root.model
        notifications: root.notifications
        onAnnounce: (text) => Announcer.announce(text)
    }
}
