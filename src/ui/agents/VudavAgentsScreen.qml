import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The agents screen: the segment bar, then the team board (Sessions) or the
// own-agents view (Mine): the sidebar with live groups, worktrees and CLI
// sessions; the centre column with the tree or timeline and the live feed;
// the inspector column, or a floating inspector in the compact layout. Its
// sheets and confirmations. All wording and logic live in `screen`.
Item {
    id: root

    required property QtObject model
    // The shell's segment ("mine" or "sessions"), read here. A pick goes
    // back as segmentPicked rather than written here: a write would cut the
    // shell's binding, and a segment chosen afterwards from the palette or a
    // notification would no longer show.
    property string segment: "mine"
    signal segmentPicked(string segment)
    readonly property VudavAgentsScreenModel screen: VudavAgentsScreenModel {
        model: root.model
        onErrorAnnounced: (text) => Announcer.announce(text)
    }

    component BodyText: Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: VudavTheme.bodyFont
        color: VudavTheme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component Pill: Rectangle {
        property alias text: pillText.text
        property color textColor: VudavTheme.secondaryText
        property color fill: VudavTheme.withOpacity(VudavTheme.text, 0.06)
        implicitWidth: pillText.implicitWidth + 16
        implicitHeight: pillText.implicitHeight + 4
        radius: height / 2
        color: fill
        Text {
            id: pillText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            font: VudavTheme.labelFont
            color: parent.textColor
        }
    }

    Component.onCompleted: root.screen.appeared()

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Segment bar
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
            spacing: 10

            VudavSegmentedControl {
                objectName: "agentsSegmentPicker"
                Accessible.name: "Agents view"
                Layout.preferredWidth: 200
                segments: [
                    { value: "mine", title: "Mine", objectName: "segmentMine" },
                    { value: "sessions", title: "Sessions", objectName: "segmentSessions" }
                ]
                current: root.segment === "sessions" ? "sessions" : "mine"
                onActivated: (value) => root.segmentPicked(value)
            }
            Text {
                objectName: "segmentCaption"
                text: root.segment === "sessions" ? "Other sessions in this project" : "Subagents of your turns"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.segment === "sessions" ? sessionsView : mineView
        }
    }

    // The team board in the hosted screens' chrome, under the segment bar:
    // its section header and count, no page header of its own.
    Component {
        id: sessionsView

        VudavExistingScreen {
            page: ({ "sectionTitle": "Tasks & activity", "sectionCaption": team.board.taskCountCaption })
            showsHeader: false

            TeamView {
                id: team

                anchors.fill: parent
                model: root.model
            }
        }
    }

    Component {
        id: mineView

        Item {
            id: mine

            onWidthChanged: root.screen.offeredWidth = mine.width
            Component.onCompleted: root.screen.offeredWidth = mine.width

            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12

                // --- Sidebar ---------------------------------------------------------
                Item {
                    objectName: "agentsSidebar"
                    Layout.preferredWidth: 260
                    Layout.fillHeight: true

                    VudavBackground {
                        anchors.fill: parent
                        material: "level1"
                    }
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 10

                        Text {
                            Layout.leftMargin: 12
                            Layout.topMargin: 12
                            text: "Agents"
                            textFormat: Text.PlainText
                            font: VudavTheme.headingFont
                            color: VudavTheme.text
                            Accessible.name: text
                        }
                        VudavSearchField {
                            objectName: "agentsFilter"
                            Accessible.name: "Filter agents"
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            prompt: "Filter agents"
                            // The filter outlives this view (the Sessions segment
                            // rebuilds it): the field shows what still filters.
                            text: root.screen.filter
                            onTextEdited: root.screen.filter = text
                        }
                        VudavScrollView {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true

                            ColumnLayout {
                                width: 236
                                x: 12
                                spacing: 12

                                // Live
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    VudavSectionHeader {
                                        Layout.fillWidth: true
                                        title: "Live"
                                    }
                                    BodyText {
                                        objectName: "liveEmptyText"
                                        visible: root.screen.liveGroups.length === 0
                                        text: root.screen.liveEmptyText
                                        color: VudavTheme.secondaryText
                                    }
                                    Repeater {
                                        model: VudavKeyedRows {
                                            keyField: "id"
                                            rows: root.screen.liveGroups
                                        }
                                        delegate: Item {
                                            id: group
                                            required property var modelData
                                            Layout.fillWidth: true
                                            implicitHeight: groupColumn.implicitHeight + 16
                                            VudavBackground {
                                                anchors.fill: parent
                                                material: "flat"
                                            }
                                            ColumnLayout {
                                                id: groupColumn
                                                anchors.fill: parent
                                                anchors.margins: 8
                                                spacing: 2
                                                VudavItemDelegate {
                                                    objectName: "liveGroup_" + group.modelData.id
                                                    Layout.fillWidth: true
                                                    padding: 0
                                                    Accessible.name: group.modelData.accessibleName
                                                    background: null
                                                    onClicked: root.screen.toggleGroup(group.modelData.id)
                                                    contentItem: RowLayout {
                                                        spacing: 6
                                                        Rectangle {
                                                            width: 7
                                                            height: 7
                                                            radius: 3.5
                                                            color: group.modelData.live ? VudavTheme.successFill : VudavTheme.tertiaryText
                                                        }
                                                        Text {
                                                            Layout.fillWidth: true
                                                            text: group.modelData.title
                                                            textFormat: Text.PlainText
                                                            font: VudavTheme.labelFont
                                                            color: VudavTheme.text
                                                            elide: Text.ElideRight
                                                        }
                                                        Text {
                                                            text: group.modelData.countText
                                                            textFormat: Text.PlainText
                                                            font: VudavTheme.captionFont
                                                            color: VudavTheme.tertiaryText
                                                        }
                                                    }
                                                }
                                                Repeater {
                                                    model: VudavKeyedRows {
                                                        keyField: "id"
                                                        rows: group.modelData.collapsed ? [] : group.modelData.agents
                                                    }
                                                    delegate: VudavItemDelegate {
                                                        id: childRow
                                                        required property var modelData
                                                        objectName: "liveChild_" + childRow.modelData.id
                                                        Layout.fillWidth: true
                                                        padding: 2
                                                        Accessible.name: childRow.modelData.accessibleName
                                                        background: null
                                                        onClicked: root.screen.selectAgent(childRow.modelData.id)
                                                        contentItem: RowLayout {
                                                            spacing: 6
                                                            Text {
                                                                Layout.fillWidth: true
                                                                text: childRow.modelData.label
                                                                textFormat: Text.PlainText
                                                                font: VudavTheme.bodyFont
                                                                color: VudavTheme.text
                                                                elide: Text.ElideRight
                                                            }
                                                            VudavStatusView {
                                                                status: childRow.modelData.status
                                                            }
                                                        }
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }

                                // Worktrees
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    VudavSectionHeader {
                                        Layout.fillWidth: true
                                        title: "Worktrees"
                                    }
                                    BodyText {
                                        visible: root.screen.worktreeRows.length === 0
                                        text: "No task worktrees."
                                        color: VudavTheme.secondaryText
                                    }
                                    Repeater {
                                        model: root.screen.worktreeRows
                                        delegate: RowLayout {
                                            id: wtRow
                                            required property var modelData
                                            Layout.fillWidth: true
                                            spacing: 6
                                            VudavIconView {
                                                icon: "branch"
                                                size: 12
                                                color: VudavTheme.tertiaryText
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: wtRow.modelData.branch
                                                textFormat: Text.PlainText
                                                font: VudavTheme.monoFont
                                                color: VudavTheme.text
                                                elide: Text.ElideRight
                                            }
                                            Pill {
                                                text: wtRow.modelData.pill
                                                Accessible.name: wtRow.modelData.pillAccessible
                                                textColor: wtRow.modelData.bound ? VudavTheme.accentText : VudavTheme.tertiaryText
                                                fill: VudavTheme.withOpacity(wtRow.modelData.bound ? VudavTheme.accentFill : VudavTheme.tertiaryText, 0.12)
                                            }
                                        }
                                    }
                                }

                                // CLI sessions
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.bottomMargin: 12
                                    spacing: 6
                                    VudavSectionHeader {
                                        Layout.fillWidth: true
                                        title: "CLI sessions"
                                    }
                                    Text {
                                        objectName: "cliCountLine"
                                        text: root.screen.cliCountLine
                                        textFormat: Text.PlainText
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.secondaryText
                                        Accessible.name: text
                                    }
                                    BodyText {
                                        text: "Muse sessions on this computer that aren't Corvel chats."
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.tertiaryText
                                    }
                                    BodyText {
                                        visible: root.screen.cliEmptyText.length > 0
                                        text: root.screen.cliEmptyText
                                        color: VudavTheme.secondaryText
                                    }
                                    Repeater {
                                        model: VudavKeyedRows {
                                            keyField: "id"
                                            rows: root.screen.cliRows
                                        }
                                        delegate: RowLayout {
                                            id: cliRow
                                            required property var modelData
                                            Layout.fillWidth: true
                                            spacing: 6
                                            Text {
                                                Layout.fillWidth: true
                                                text: cliRow.modelData.displayName
                                                textFormat: Text.PlainText
                                                font: VudavTheme.bodyFont
                                                color: VudavTheme.text
                                                elide: Text.ElideRight
                                            }
                                            VudavAbstractButton {
                                                objectName: "resumeSession_" + cliRow.modelData.id
                                                padding: 6
                                                Accessible.name: cliRow.modelData.accessibleName
                                                contentItem: VudavIconView {
                                                    icon: "terminal"
                                                    color: VudavTheme.secondaryText
                                                }
                                                background: null
                                                onClicked: root.screen.resumeSession(cliRow.modelData.id)
                                                VudavToolTip { text: "Hands this session to the terminal \u2014 muse resume runs there, not in Corvel"; shown: parent.hovered }
                                            }
                                        }
                                    }
                                    BodyText {
                                        objectName: "cliNotice"
                                        visible: root.screen.cliNotice.length > 0
                                        text: root.screen.cliNotice
                                        color: VudavTheme.warningText
                                    }
                                }
                            }
                        }
                    }
                }

                // --- Centre column ----------------------------------------------------------
                ColumnLayout {
                    objectName: "agentsCenter"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 380
                    Layout.fillHeight: true
                    spacing: 12

                    // Wide, one row; else the identity and the pill above the picker
                    // and the buttons. Narrow, the name spans the columns of the
                    // picker and of the space after it, so it starts right after its
                    // dot and runs up to the pill, whatever the row below holds.
                    GridLayout {
                        objectName: "agentsHeader"
                        Layout.fillWidth: true
                        columns: root.screen.wide ? 5 : 4
                        rowSpacing: 8
                        columnSpacing: 8

                        // The title gives way before the buttons beside and below it:
                        // a long project name is elided rather than pushing them out
                        // of the window. Wide, it takes no more than its text, in whole
                        // pixels, as the layout rounds the width it gives.
                        RowLayout {
                            spacing: 8
                            Layout.row: 0
                            Layout.column: 0
                            Layout.columnSpan: root.screen.wide ? 1 : 3
                            Layout.fillWidth: true
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: root.screen.wide ? Math.ceil(implicitWidth) : Number.POSITIVE_INFINITY

                            VudavIdentityDot {
                                objectName: "agentsIdentityDot"
                                project: root.screen.identityName
                            }
                            ColumnLayout {
                                spacing: 0
                                Layout.fillWidth: true
                                Text {
                                    objectName: "agentsProjectTitle"
                                    Layout.fillWidth: true
                                    text: root.screen.projectName
                                    textFormat: Text.PlainText
                                    font: VudavTheme.headingFont
                                    color: VudavTheme.text
                                    elide: Text.ElideRight
                                    Accessible.name: text
                                }
                                Text {
                                    objectName: "agentsSubtitle"
                                    text: root.screen.headerSubtitle
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.secondaryText
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: 360
                                    Accessible.name: text
                                }
                            }
                        }
                        Pill {
                            objectName: "agentCountPill"
                            Layout.row: 0
                            Layout.column: root.screen.wide ? 1 : 3
                            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                            text: root.screen.countPill
                            Accessible.role: Accessible.StaticText
                            Accessible.name: root.screen.countPillAccessible
                        }
                        Item {
                            Layout.row: root.screen.wide ? 0 : 1
                            Layout.column: root.screen.wide ? 2 : 1
                            Layout.fillWidth: true
                        }
                        VudavSegmentedControl {
                            objectName: "viewModePicker"
                            Accessible.name: "View"
                            Layout.row: root.screen.wide ? 0 : 1
                            Layout.column: root.screen.wide ? 3 : 0
                            Layout.preferredWidth: 160
                            segments: [
                                { value: "tree", title: "Tree", objectName: "modeTree" },
                                { value: "timeline", title: "Timeline", objectName: "modeTimeline" }
                            ]
                            current: root.screen.mode === "timeline" ? "timeline" : "tree"
                            onActivated: (value) => root.screen.mode = value
                        }
                        RowLayout {
                            spacing: 8
                            Layout.row: root.screen.wide ? 0 : 1
                            Layout.column: root.screen.wide ? 4 : 2
                            Layout.columnSpan: root.screen.wide ? 1 : 2
                            Layout.alignment: Qt.AlignRight
                            VudavButton {
                                objectName: "messageAllButton"
                                text: "Message all"
                                Accessible.name: "Message all"
                                enabled: root.screen.messageAllEnabled
                                onClicked: root.screen.messageAll()
                                VudavToolTip { text: "Message every active child agent"; shown: parent.hovered }
                            }
                            VudavButton {
                                objectName: "stopAllButton"
                                kind: "dangerGhost"
                                text: "Stop all"
                                Accessible.name: "Stop all"
                                enabled: root.screen.stopAllEnabled
                                onClicked: root.screen.askStopAll()
                                VudavToolTip { text: "Stop every active child agent"; shown: parent.hovered }
                            }
                            VudavButton {
                                objectName: "inspectorToggleButton"
                                visible: !root.screen.wide
                                text: root.screen.inspectorButtonTitle
                                Accessible.name: root.screen.inspectorButtonTitle
                                onClicked: root.screen.toggleCompactInspector()
                                VudavToolTip { text: "The selected agent, its result envelope and worktrees"; shown: parent.hovered }
                            }
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 12

                            BodyText {
                                objectName: "agentErrorLine"
                                visible: root.screen.agentError.length > 0
                                Layout.leftMargin: 4
                                Layout.rightMargin: 4
                                text: root.screen.agentError
                                color: VudavTheme.warningText
                                Accessible.name: "Agent error: " + root.screen.agentError
                            }

                            // Idle explanation
                            ColumnLayout {
                                objectName: "idleExplanation"
                                visible: root.screen.idleAndEmpty
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.margins: 24
                                spacing: 10
                                Accessible.role: Accessible.StaticText
                                Accessible.name: "No agents running"
                                Accessible.description: idleSentence.text
                                Item {
                                    Layout.fillHeight: true
                                }
                                VudavIconView {
                                    Layout.alignment: Qt.AlignHCenter
                                    icon: "cpu"
                                    size: 28
                                    color: VudavTheme.accentFill
                                }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: "No agents running"
                                    textFormat: Text.PlainText
                                    font: VudavTheme.headingFont
                                    color: VudavTheme.text
                                }
                                Text {
                                    id: idleSentence

                                    Layout.alignment: Qt.AlignHCenter
                                    Layout.maximumWidth: 420
                                    horizontalAlignment: Text.AlignHCenter
                                    wrapMode: Text.Wrap
                                    text: "When a turn hands part of its work to helper agents, they appear here with what each one is doing and what it returned."
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.secondaryText
                                }
                                Item {
                                    Layout.fillHeight: true
                                }
                            }

                            // Tree
                            ColumnLayout {
                                objectName: "agentsTree"
                                visible: !root.screen.idleAndEmpty && root.screen.mode === "tree"
                                Layout.fillWidth: true
                                spacing: 12

                                VudavCard {
                                    objectName: "parentCard"
                                    Accessible.name: root.screen.parentAccessible
                                    Layout.fillWidth: true
                                    ColumnLayout {
                                        width: parent.width
                                        spacing: 6
                                        RowLayout {
                                            Layout.fillWidth: true
                                            Text {
                                                text: "Parent turn"
                                                textFormat: Text.PlainText
                                                font: VudavTheme.sectionFont
                                                color: VudavTheme.secondaryText
                                            }
                                            Item {
                                                Layout.fillWidth: true
                                            }
                                            VudavStatusView {
                                                status: root.screen.parentLive ? "running" : "unknown"
                                            }
                                        }
                                        BodyText {
                                            objectName: "parentTitle"
                                            text: root.screen.parentTitle
                                            font: VudavTheme.headingFont
                                        }
                                        BodyText {
                                            objectName: "parentDetail"
                                            text: root.screen.parentDetail
                                            color: VudavTheme.secondaryText
                                        }
                                        BodyText {
                                            objectName: "parentSpend"
                                            text: root.screen.parentSpendLine
                                            font: VudavTheme.monoFont
                                            color: VudavTheme.tertiaryText
                                        }
                                    }
                                }
                                VudavCard {
                                    objectName: "noAgentsCard"
                                    visible: root.screen.childCards.length === 0
                                    Accessible.name: "No agents yet"
                                    Layout.fillWidth: true
                                    ColumnLayout {
                                        width: parent.width
                                        spacing: 4
                                        Text {
                                            Layout.alignment: Qt.AlignHCenter
                                            text: "No agents yet"
                                            textFormat: Text.PlainText
                                            font: VudavTheme.headingFont
                                            color: VudavTheme.text
                                        }
                                        Text {
                                            objectName: "treeEmptyText"
                                            Layout.alignment: Qt.AlignHCenter
                                            text: root.screen.treeEmptyText
                                            textFormat: Text.PlainText
                                            font: VudavTheme.bodyFont
                                            color: VudavTheme.secondaryText
                                        }
                                    }
                                }
                                Flickable {
                                    visible: root.screen.childCards.length > 0
                                    Layout.fillWidth: true
                                    implicitHeight: childRowLayout.implicitHeight + 4
                                    contentWidth: childRowLayout.implicitWidth + 4
                                    flickableDirection: Flickable.HorizontalFlick
                                    clip: true
                                    RowLayout {
                                        id: childRowLayout
                                        x: 2
                                        y: 2
                                        spacing: 12
                                        Repeater {
                                            model: VudavKeyedRows {
                                                keyField: "id"
                                                rows: root.screen.childCards
                                            }
                                            delegate: VudavItemDelegate {
                                                id: card
                                                required property var modelData
                                                objectName: "childCard_" + card.modelData.id
                                                Accessible.name: card.modelData.accessibleName
                                                Layout.preferredWidth: 220
                                                Layout.alignment: Qt.AlignTop
                                                enabled: !card.modelData.acting
                                                padding: 16
                                                onClicked: root.screen.selectAgent(card.modelData.id)
                                                background: VudavBackground {
                                                    material: card.modelData.selected ? "level2" : "level1"
                                                }
                                                contentItem: ColumnLayout {
                                                    spacing: 6
                                                    RowLayout {
                                                        Layout.fillWidth: true
                                                        Text {
                                                            text: card.modelData.header
                                                            textFormat: Text.PlainText
                                                            font: VudavTheme.sectionFont
                                                            color: VudavTheme.secondaryText
                                                        }
                                                        Item {
                                                            Layout.fillWidth: true
                                                        }
                                                        VudavStatusView {
                                                            status: card.modelData.status
                                                        }
                                                    }
                                                    Text {
                                                        Layout.fillWidth: true
                                                        text: card.modelData.label
                                                        textFormat: Text.PlainText
                                                        font: VudavTheme.headingFont
                                                        color: VudavTheme.text
                                                        wrapMode: Text.Wrap
                                                        maximumLineCount: 2
                                                        elide: Text.ElideRight
                                                    }
                                                    Text {
                                                        Layout.fillWidth: true
                                                        text: card.modelData.idLine
                                                        textFormat: Text.PlainText
                                                        font: VudavTheme.monoFont
                                                        color: VudavTheme.tertiaryText
                                                        elide: Text.ElideRight
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }

                            // Timeline
                            Item {
                                objectName: "agentsTimeline"
                                visible: !root.screen.idleAndEmpty && root.screen.mode === "timeline"
                                Accessible.role: Accessible.List
                                Accessible.name: "Timeline"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                VudavBackground {
                                    anchors.fill: parent
                                    material: "level1"
                                }
                                Text {
                                    visible: root.screen.timelineEntries.length === 0
                                    anchors.margins: 16
                                    anchors.left: parent.left
                                    anchors.top: parent.top
                                    text: "Nothing yet \u2014 children and feed rows land here."
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.secondaryText
                                }
                                ListView {
                                    objectName: "timelineList"
                                    anchors.fill: parent
                                    anchors.topMargin: 8
                                    anchors.bottomMargin: 8
                                    clip: true
                                    // Keyed: each report about a child hands out a new list,
                                    // and a list given whole sends the view back to its top.
                                    model: VudavKeyedRows {
                                        keyField: "id"
                                        rows: root.screen.timelineEntries
                                    }
                                    T.ScrollBar.vertical: VudavScrollBar {
                                        policy: T.ScrollBar.AsNeeded
                                    }
                                    delegate: Item {
                                        id: entry
                                        required property var modelData
                                        width: ListView.view.width
                                        implicitHeight: entryRow.implicitHeight + 14
                                        RowLayout {
                                            id: entryRow
                                            anchors.fill: parent
                                            anchors.leftMargin: 16
                                            anchors.rightMargin: 16
                                            spacing: 8
                                            Text {
                                                text: entry.modelData.clock
                                                textFormat: Text.PlainText
                                                font: VudavTheme.monoFont
                                                color: VudavTheme.tertiaryText
                                            }
                                            Text {
                                                Layout.preferredWidth: 44
                                                text: entry.modelData.kind
                                                textFormat: Text.PlainText
                                                font: VudavTheme.monoFont
                                                color: VudavTheme.tertiaryText
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: entry.modelData.label
                                                textFormat: Text.PlainText
                                                font: VudavTheme.bodyFont
                                                color: VudavTheme.text
                                                elide: Text.ElideRight
                                            }
                                            VudavStatusView {
                                                status: entry.modelData.status
                                            }
                                        }
                                        Rectangle {
                                            anchors.bottom: parent.bottom
                                            x: 16
                                            width: parent.width - 16
                                            height: 1
                                            color: VudavTheme.hairline
                                        }
                                    }
                                }
                            }

                            // Live feed
                            Item {
                                objectName: "feedPanel"
                                visible: !root.screen.idleAndEmpty
                                Accessible.role: Accessible.Grouping
                                Accessible.name: root.screen.feedTitle
                                Layout.fillWidth: true
                                implicitHeight: feedColumn.implicitHeight + 32
                                VudavBackground {
                                    anchors.fill: parent
                                    material: "level1"
                                }
                                ColumnLayout {
                                    id: feedColumn
                                    anchors.fill: parent
                                    anchors.margins: 16
                                    spacing: 8
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 8
                                        VudavIconView {
                                            icon: "terminal"
                                            size: 13
                                            color: VudavTheme.secondaryText
                                        }
                                        Text {
                                            objectName: "feedTitle"
                                            Layout.fillWidth: true
                                            text: root.screen.feedTitle
                                            textFormat: Text.PlainText
                                            font: VudavTheme.labelFont
                                            color: VudavTheme.text
                                            elide: Text.ElideRight
                                        }
                                        VudavToggle {
                                            objectName: "focusedToggle"
                                            Layout.preferredWidth: 150
                                            title: "Focused"
                                            checked: root.screen.focused
                                            onToggled: root.screen.focused = checked
                                        }
                                    }
                                    Rectangle {
                                        Layout.fillWidth: true
                                        implicitHeight: Math.max(90, Math.min(180, feedLines.implicitHeight + 24))
                                        radius: 12
                                        color: VudavTheme.terminal
                                        border.color: VudavTheme.hairline
                                        border.width: 1
                                        clip: true
                                        Flickable {
                                            anchors.fill: parent
                                            anchors.margins: 12
                                            contentHeight: feedLines.implicitHeight
                                            clip: true
                                            T.ScrollBar.vertical: VudavScrollBar {}
                                            ColumnLayout {
                                                id: feedLines
                                                width: parent.width
                                                spacing: 5
                                                Text {
                                                    visible: root.screen.feedRows.length === 0
                                                    text: "No feed rows yet."
                                                    textFormat: Text.PlainText
                                                    font: VudavTheme.monoFont
                                                    color: VudavTheme.withOpacity(VudavTheme.tokens.color("text", true, false), 0.55)
                                                }
                                                Repeater {
                                                    model: root.screen.feedRows
                                                    delegate: RowLayout {
                                                        id: feedRow
                                                        required property var modelData
                                                        Layout.fillWidth: true
                                                        spacing: 8
                                                        Accessible.role: Accessible.StaticText
                                                        Accessible.name: feedRow.modelData.accessibleName
                                                        Text {
                                                            text: feedRow.modelData.clock
                                                            textFormat: Text.PlainText
                                                            font: VudavTheme.monoFont
                                                            color: VudavTheme.withOpacity(VudavTheme.tokens.color("text", true, false), 0.5)
                                                        }
                                                        Text {
                                                            Layout.fillWidth: true
                                                            text: feedRow.modelData.label
                                                            textFormat: Text.PlainText
                                                            font: VudavTheme.monoFont
                                                            color: VudavTheme.withOpacity(VudavTheme.tokens.color("text", true, false), 0.92)
                                                            elide: Text.ElideRight
                                                        }
                                                        Text {
                                                            text: feedRow.modelData.statusText
                                                            textFormat: Text.PlainText
                                                            font: VudavTheme.monoFont
                                                            color: feedRow.modelData.color === "muted"
                                                                   ? VudavTheme.withOpacity(VudavTheme.tokens.color("text", true, false), 0.5)
                                                                   : VudavTheme.tokens.color(feedRow.modelData.color, true, false)
                                                        }
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                            Item {
                                visible: !root.screen.idleAndEmpty && root.screen.mode === "tree"
                                Layout.fillHeight: true
                            }
                        }

                        // The floating inspector of the compact layout.
                        Item {
                            objectName: "compactInspector"
                            visible: !root.screen.wide && root.screen.showingCompactInspector
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            width: 300
                            z: 5
                            Rectangle {
                                anchors.fill: parent
                                radius: 12
                                color: VudavTheme.ground
                                border.color: VudavTheme.withOpacity("black", 0.33)
                            }
                            Loader {
                                anchors.fill: parent
                                active: parent.visible
                                sourceComponent: inspectorColumn
                            }
                        }
                    }
                }

                // --- Inspector column ---------------------------------------------------------
                Loader {
                    objectName: "inspectorColumn"
                    visible: root.screen.wide
                    active: root.screen.wide
                    Layout.preferredWidth: 300
                    Layout.fillHeight: true
                    sourceComponent: inspectorColumn
                }
            }
        }
    }

    Component {
        id: inspectorColumn

        VudavScrollView {
            clip: true
            VudavInspectorPanel {
                width: 300

                VudavInspectorCard {
                    objectName: "selectedAgentCard"
                    icon: "cpu"
                    title: "Selected agent"
                    ColumnLayout {
                        spacing: 8
                        BodyText {
                            visible: !root.screen.hasSelectedAgent
                            text: "No agent selected."
                            color: VudavTheme.secondaryText
                        }
                        ColumnLayout {
                            visible: root.screen.hasSelectedAgent
                            enabled: !(root.screen.selectedAgent.acting ?? false)
                            Layout.fillWidth: true
                            spacing: 8
                            BodyText {
                                objectName: "selectedAgentLabel"
                                text: root.screen.selectedAgent.label ?? ""
                                font: VudavTheme.headingFont
                            }
                            RowLayout {
                                spacing: 8
                                VudavStatusView {
                                    status: root.screen.selectedAgent.status ?? "unknown"
                                }
                                Pill {
                                    objectName: "childCapsule"
                                    visible: root.screen.selectedAgent.capsuleShown ?? false
                                    text: root.screen.selectedAgent.capsule ?? ""
                                }
                            }
                            VudavInspectorRow {
                                Layout.fillWidth: true
                                key: "Parent"
                                value: root.screen.selectedAgent.parent ?? ""
                            }
                            VudavInspectorRow {
                                Layout.fillWidth: true
                                key: "Turn"
                                value: root.screen.selectedAgent.turn ?? ""
                            }
                            VudavInspectorRow {
                                Layout.fillWidth: true
                                key: "Updated"
                                value: root.screen.selectedAgent.updated ?? ""
                            }
                            RowLayout {
                                spacing: 8
                                VudavButton {
                                    objectName: "messageAgentButton"
                                    enabled: root.screen.selectedAgent.controllable ?? false
                                    text: "Message"
                                    Accessible.name: "Message"
                                    onClicked: root.screen.messageSelected()
                                    VudavToolTip { text: "Send this child a note"; shown: parent.hovered }
                                }
                                VudavButton {
                                    objectName: "interruptAgentButton"
                                    enabled: root.screen.selectedAgent.controllable ?? false
                                    text: "Interrupt"
                                    Accessible.name: "Interrupt"
                                    onClicked: root.screen.interruptSelected()
                                    VudavToolTip { text: "Interrupt this child, keeping it alive for follow-ups"; shown: parent.hovered }
                                }
                                VudavButton {
                                    objectName: "stopAgentButton"
                                    enabled: root.screen.selectedAgent.controllable ?? false
                                    kind: "dangerGhost"
                                    text: "Stop"
                                    Accessible.name: "Stop"
                                    onClicked: root.screen.stopSelected()
                                    VudavToolTip { text: "Stop this child outright"; shown: parent.hovered }
                                }
                            }
                            BodyText {
                                objectName: "agentControlsNote"
                                visible: text.length > 0
                                text: root.screen.selectedAgent.controlsNote ?? ""
                                color: VudavTheme.secondaryText
                            }
                            BodyText {
                                text: "Interrupt keeps the child alive for follow-ups. Stop ends it and hands its partial result to the parent."
                                color: VudavTheme.secondaryText
                            }
                        }
                    }
                }

                VudavInspectorCard {
                    objectName: "resultEnvelopeCard"
                    icon: "diff"
                    title: "Result envelope"
                    ColumnLayout {
                        spacing: 8
                        BodyText {
                            visible: !root.screen.hasSelectedAgent
                            text: "No agent selected."
                            color: VudavTheme.secondaryText
                        }
                        BodyText {
                            objectName: "resultSummary"
                            visible: root.screen.result.stored ?? false
                            text: root.screen.result.summary ?? ""
                        }
                        TextEdit {
                            objectName: "resultText"
                            Layout.fillWidth: true
                            visible: (root.screen.result.text ?? "").length > 0
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            text: root.screen.result.text ?? ""
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                        }
                        BodyText {
                            visible: root.screen.hasSelectedAgent && !(root.screen.result.stored ?? false)
                            text: "Not yet returned."
                        }
                        BodyText {
                            visible: root.screen.hasSelectedAgent && !(root.screen.result.stored ?? false)
                            text: "Read result pulls this child's envelope \u2014 refused honestly when no live turn owns it."
                            color: VudavTheme.secondaryText
                        }
                        VudavButton {
                            objectName: "readResultButton"
                            visible: root.screen.hasSelectedAgent
                            enabled: !(root.screen.selectedAgent.acting ?? false)
                            text: "Read result"
                            Accessible.name: "Read result"
                            onClicked: root.screen.readSelectedResult()
                            VudavToolTip { text: "Read this child's result envelope"; shown: parent.hovered }
                        }
                    }
                }

                VudavInspectorCard {
                    id: worktreesCard
                    objectName: "worktreesCard"
                    icon: "branch"
                    title: "Worktrees"
                    ColumnLayout {
                        spacing: 8
                        // A checkout removed from the keyboard goes with the
                        // button pressed: the keyboard goes on to New worktree.
                        Binding {
                            target: worktreesCard
                            property: "keyboardFallback"
                            value: newWorktreeButton
                        }
                        BodyText {
                            objectName: "worktreeListText"
                            visible: root.screen.worktreeListText.length > 0
                            text: root.screen.worktreeListText
                            color: VudavTheme.secondaryText
                        }
                        Repeater {
                            // Keyed: a checkout's row lives as long as the checkout.
                            model: VudavKeyedRows {
                                keyField: "path"
                                rows: root.screen.worktreeListText.length > 0 ? [] : root.screen.worktreeRows
                            }
                            delegate: ColumnLayout {
                                id: wt
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 6
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    Text {
                                        Layout.fillWidth: true
                                        text: wt.modelData.branch
                                        textFormat: Text.PlainText
                                        font: VudavTheme.monoFont
                                        color: VudavTheme.text
                                        elide: Text.ElideRight
                                    }
                                    Pill {
                                        text: wt.modelData.pill
                                        Accessible.name: wt.modelData.pillAccessible
                                        textColor: wt.modelData.bound ? VudavTheme.accentText : VudavTheme.tertiaryText
                                        fill: VudavTheme.withOpacity(wt.modelData.bound ? VudavTheme.accentFill : VudavTheme.tertiaryText, 0.12)
                                    }
                                }
                                RowLayout {
                                    spacing: 8
                                    VudavButton {
                                        objectName: "openTaskHere_" + wt.modelData.branch
                                        text: "Open task here"
                                        Accessible.name: "Open task here in " + wt.modelData.branch
                                        Accessible.description: "Start a task bound to this checkout: the agent, terminal, diff, checkpoints and review all use its root."
                                        enabled: !root.screen.worktreeWorking
                                        onClicked: root.screen.openTaskInWorktree(wt.modelData.path)
                                        VudavToolTip {
                                            text: "Start a task bound to this checkout: the agent, terminal, diff, checkpoints and review all use its root."
                                            shown: parent.hovered
                                        }
                                    }
                                    VudavButton {
                                        objectName: "removeWorktree_" + wt.modelData.branch
                                        text: "Remove"
                                        Accessible.name: "Remove " + wt.modelData.branch
                                        Accessible.description: "Remove this checkout (clean only)"
                                        enabled: !root.screen.worktreeWorking
                                        onClicked: root.screen.removeWorktree(wt.modelData.path)
                                        VudavToolTip { text: "Remove this checkout (clean only)"; shown: parent.hovered }
                                    }
                                }
                            }
                        }
                        RowLayout {
                            visible: root.screen.worktreeWorking
                            spacing: 6
                            VudavSpinner {}
                            Text {
                                text: "Working\u2026"
                                textFormat: Text.PlainText
                                font: VudavTheme.bodyFont
                                color: VudavTheme.secondaryText
                            }
                        }
                        BodyText {
                            objectName: "worktreeErrorLine"
                            visible: root.screen.worktreeError.length > 0
                            text: root.screen.worktreeError
                            color: VudavTheme.dangerText
                        }
                        VudavButton {
                            objectName: "removeBoundTaskButton"
                            // A long task name shortens the button rather than
                            // widening the card past the inspector's edge (the
                            // refusal above names the task in full).
                            Layout.fillWidth: true
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                            visible: root.screen.boundTaskAction.length > 0
                            kind: "dangerGhost"
                            text: root.screen.boundTaskAction
                            Accessible.name: root.screen.boundTaskAction
                            Accessible.description: "Remove the task from Corvel so its worktree can be removed; its files stay on disk"
                            onClicked: root.screen.removeBoundTask()
                        }
                        BodyText {
                            objectName: "worktreeNoticeLine"
                            visible: root.screen.worktreeNotice.length > 0
                            text: root.screen.worktreeNotice
                            color: VudavTheme.secondaryText
                        }
                        RowLayout {
                            spacing: 8
                            VudavButton {
                                id: newWorktreeButton
                                objectName: "newWorktreeButton"
                                text: "New worktree"
                                enabled: root.screen.newWorktreeHasGit
                                Accessible.name: "New worktree"
                                Accessible.description: "Create a task worktree"
                                onClicked: root.screen.beginNewWorktree()
                                VudavToolTip { text: "Create a task worktree"; shown: parent.hovered }
                            }
                            VudavButton {
                                objectName: "removeCleanButton"
                                text: "Remove clean\u2026"
                                Accessible.name: "Remove clean\u2026"
                                Accessible.description: "Remove every checkout no task is bound to"
                                enabled: root.screen.removeCleanEnabled
                                onClicked: root.screen.askRemoveClean()
                                VudavToolTip { text: "Remove every checkout no task is bound to"; shown: parent.hovered }
                            }
                        }
                    }
                }
            }
        }
    }

    // --- Sheets and confirmations -----------------------------------------------------------

    VudavSheet {
        objectName: "messageSheet"
        accessibleName: root.screen.messageTitle
        anchors.centerIn: parent
        // A child the agent named at length would widen the sheet past the
        // window's edges, Send with it: the title wraps instead.
        width: Math.min(Math.max(360, implicitWidth), (parent ? parent.width : 360) - 40)
        modal: true
        shown: root.screen.messageSheetShown
        closePolicy: T.Popup.CloseOnEscape
        // Escape is the sheet's Cancel: the note goes with it, so a later
        // "Message all", which keeps a note, does not offer it again.
        onDismissed: root.screen.cancelMessage()
        // What the person types next is the note.
        initialFocusItem: messageBodyField
        padding: 20
        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                objectName: "messageSheetTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                // Nor, named at greater length still, grows it past the
                // window's foot with the note and Send: the sheet's
                // accessible name keeps the whole title.
                maximumLineCount: 3
                elide: Text.ElideRight
                text: root.screen.messageTitle
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
            }
            VudavTextField {
                id: messageBodyField

                objectName: "messageBodyField"
                Accessible.name: "Note for the child agents"
                Layout.fillWidth: true
                placeholderText: "Note for the child agents"
                text: root.screen.messageBody
                textHolder: root.screen.messageHolder
                onTextEdited: root.screen.messageBody = text
                onAccepted: root.screen.sendMessageDraft()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                VudavButton {
                    objectName: "messageCancelButton"
                    text: "Cancel"
                    Accessible.name: "Cancel"
                    onClicked: root.screen.cancelMessage()
                }
                VudavButton {
                    objectName: "messageSendButton"
                    kind: "primary"
                    text: "Send"
                    Accessible.name: "Send"
                    enabled: root.screen.sendEnabled
                    onClicked: root.screen.sendMessageDraft()
                }
            }
        }
    }

    VudavSheet {
        objectName: "stopAllDialog"
        anchors.centerIn: parent
        width: 420
        modal: true
        shown: root.screen.confirmingStopAll
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onDismissed: root.screen.cancelStopAll()
        padding: 20
        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12
            BodyText {
                objectName: "stopAllTitle"
                text: root.screen.stopAllTitle
                font: VudavTheme.headingFont
            }
            BodyText {
                text: "Each running child agent is stopped. Work it already wrote stays; unfinished steps are lost."
                color: VudavTheme.secondaryText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                VudavButton {
                    objectName: "stopAllCancelButton"
                    text: "Cancel"
                    Accessible.name: "Cancel"
                    onClicked: root.screen.cancelStopAll()
                }
                VudavButton {
                    objectName: "stopAllConfirmButton"
                    kind: "dangerGhost"
                    text: "Stop All Agents"
                    Accessible.name: "Stop All Agents"
                    onClicked: root.screen.stopAll()
                }
            }
        }
    }

    VudavSheet {
        objectName: "newWorktreeSheet"
        initialFocusItem: worktreeSlugField
        accessibleName: "New task worktree"
        anchors.centerIn: parent
        width: 400
        modal: true
        shown: root.screen.showingNewWorktree
        closePolicy: T.Popup.CloseOnEscape
        onDismissed: root.screen.cancelNewWorktree()
        padding: 20
        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 10
            Text {
                text: "New task worktree"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
            }
            VudavTextField {
                id: worktreeSlugField
                objectName: "worktreeSlugField"
                visible: root.screen.newWorktreeHasGit
                Accessible.name: "Worktree task name"
                Layout.fillWidth: true
                placeholderText: "task name (lowercase, digits, dashes)"
                text: root.screen.worktreeSlug
                onTextEdited: root.screen.worktreeSlug = text
                onAccepted: root.screen.createWorktree()
            }
            BodyText {
                text: root.screen.newWorktreeHasGit ? root.screen.newWorktreeNote : "Worktrees need a git project."
                color: VudavTheme.secondaryText
            }
            BodyText {
                visible: root.screen.worktreeWorking
                text: "Working\u2026"
                color: VudavTheme.secondaryText
            }
            BodyText {
                visible: root.screen.worktreeError.length > 0
                text: root.screen.worktreeError
                color: VudavTheme.dangerText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                VudavButton {
                    objectName: "newWorktreeCancelButton"
                    text: "Cancel"
                    Accessible.name: "Cancel"
                    onClicked: root.screen.cancelNewWorktree()
                }
                VudavButton {
                    objectName: "createWorktreeButton"
                    kind: "primary"
                    text: "Create task worktree"
                    Accessible.name: "Create task worktree"
                    enabled: root.screen.createEnabled
                    onClicked: root.screen.createWorktree()
                }
            }
        }
    }

    VudavSheet {
        objectName: "removeCleanDialog"
        anchors.centerIn: parent
        width: 420
        modal: true
        shown: root.screen.confirmingRemoveClean
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onDismissed: root.screen.cancelRemoveClean()
        padding: 20
        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12
            BodyText {
                objectName: "removeCleanTitle"
                text: root.screen.removeCleanTitle
                font: VudavTheme.headingFont
            }
            BodyText {
                objectName: "removeCleanMessage"
                text: root.screen.removeCleanMessage
                color: VudavTheme.secondaryText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                VudavButton {
                    objectName: "removeCleanCancelButton"
                    text: "Cancel"
                    Accessible.name: "Cancel"
                    onClicked: root.screen.cancelRemoveClean()
                }
                VudavButton {
                    objectName: "removeCleanConfirmButton"
                    kind: "dangerGhost"
                    text: "Remove Checkouts"
                    Accessible.name: "Remove Checkouts"
                    onClicked: root.screen.removeCleanWorktrees()
                }
            }
        }
    }
}
