import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The projects screen: the projects sidebar, the centre column (chat,
// composer, the selected project's terminal strip) and the task inspector.
// Which side columns show, the compact bar and its sheets, and the strip's
// state are the screen view-model's (RidirAravScreenModel); this file lays
// them out and forwards events.
//
//   RidirAravScreen { model: shell.model; notifications: shell.notifications }
Item {
    id: root

    required property QtObject model
    property QtObject notifications: null

    objectName: "RidirAravScreen"
    Accessible.name: "Projects"

    Component.onCompleted: screen.appear()

    // The keyboard of a person who came from another screen's control.
    function takeKeyboard(): void {
        composer.takeKeyboard()
    }

    // Page Up and Page Down that nothing focused in the chat or the
    // composer took (a reply clicked into, a draft that fits its field) page
    // the transcript, the one thing there to read by pages.
    function pageTranscript(event: KeyEvent): void {
        const pages = VudavPageKeys.pages(event.key, event.modifiers)
        if (pages === 0)
            return
        chatView.page(pages)
        event.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        Loader {
            objectName: "sidebarColumn"
            active: screen.showsSidebarColumn
            visible: active
            Layout.preferredWidth: 248
            Layout.fillHeight: true
            sourceComponent: RidirAravSidebar {
                model: root.model
                notifications: root.notifications
            }
        }

        ColumnLayout {
            objectName: "centreColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            // Made while the window is narrow.
            Loader {
                active: screen.showsCompactBar
                visible: active
                Layout.fillWidth: true
                sourceComponent: RowLayout {
                    objectName: "compactBar"

                    VudavButton {
                        objectName: "compactProjectsButton"
                        visible: screen.showsProjectsButton
                        text: "Projects"
                        onClicked: screen.showCompactProjects = true
                    }
                    Item { Layout.fillWidth: true }
                    VudavButton {
                        objectName: "compactInspectorButton"
                        visible: screen.showsInspectorButton
                        text: "Task inspector"
                        onClicked: screen.showCompactInspector = true
                    }
                }
            }

            RidirAravChat {
                id: chatView

                Layout.fillWidth: true
                Layout.fillHeight: true
                // What the transcript asks for beside an open terminal panel
                // in a short window, where the two share the room.
                Layout.preferredHeight: 160
                model: root.model
                notifications: root.notifications
                Keys.onPressed: (event) => root.pageTranscript(event)
            }

            // A control of the chat that goes as it acts (a banner's button,
            // a card's choice) takes the keyboard with it: the keyboard goes
            // back to the message field.
            VudavFocusKeeper {
                place: chatView
                onLost: composer.takeKeyboard()
            }

            RidirAravComposer {
                id: composer

                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                model: root.model
                notifications: root.notifications
                // Off with the screen under the review, where the window's
                // keys would send its draft unseen.
                covered: !root.enabled
                onKeyboardRefused: chatView.takeKeyboard()
                Keys.onPressed: (event) => root.pageTranscript(event)
            }

            // The selected project's terminal strip, made the first time one shows.
            // Open, its panel gives way in a short window, down to its least
            // height, rather than push its command field out of the window.
            // It asks for no more than that least height and grows with the
            // room beside the transcript: asked for in full, it kept most of a
            // window at its least size and left the transcript no line at all.
            VudavShownOnDemand {
                id: terminalHolder

                when: screen.showsTerminalStrip
                Layout.fillWidth: true
                Layout.fillHeight: screen.showTerminal
                Layout.maximumHeight: implicitHeight
                Layout.minimumHeight: terminalHolder.item ? terminalHolder.item.leastHeight : 0
                Layout.preferredHeight: terminalHolder.item ? terminalHolder.item.leastHeight : 0

                Item {
                    readonly property real leastHeight: screen.showTerminal && expandedPanel.item
                                                        ? Math.min(implicitHeight, expandedPanel.item.leastHeight)
                                                        : implicitHeight

                    objectName: "terminalStrip"
                    implicitHeight: screen.showTerminal ? Math.min(220, expandedPanel.implicitHeight) : collapsedStrip.implicitHeight

                    // Made the first time it opens, as most windows never open it,
                    // and kept: a folded panel still holds a command half typed.
                    // Named by file, so that the screen's compile, which the
                    // window's first frame waits for, leaves it out.
                    Loader {
                        id: expandedPanel

                        function make() {
                            if (expandedPanel.source.toString() === "")
                                expandedPanel.setSource("TerminalPanelView.qml", {
                                    objectName: "terminalPanel",
                                    session: Qt.binding(() => screen.panelSession)
                                })
                        }

                        visible: screen.showTerminal
                        anchors.fill: parent
                        Component.onCompleted: if (screen.showTerminal) expandedPanel.make()

                        Connections {
                            target: screen

                            function onShowTerminalChanged() {
                                if (screen.showTerminal)
                                    expandedPanel.make()
                            }
                            // Shown to be typed into; hidden with the focus in
                            // it, the focus goes back to the message field
                            // rather than stay in a field no longer drawn.
                            function onTerminalExpandedByUser(expanded) {
                                if (expanded)
                                    expandedPanel.item.focusCommand()
                                else if (expandedPanel.item !== null && expandedPanel.item.holdsFocus())
                                    composer.composer.draftFocused = true
                            }
                        }
                        Connections {
                            target: expandedPanel.item

                            function onCollapse() {
                                screen.setTerminalExpanded(false)
                            }
                            function onClose() {
                                screen.closeTerminal()
                            }
                        }
                    }

                    VudavAbstractButton {
                        id: collapsedStrip

                        objectName: "terminalStripButton"
                        visible: !screen.showTerminal
                        anchors.fill: parent
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 7
                        bottomPadding: 7
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        Accessible.name: screen.terminalAccessibleName
                        onClicked: screen.setTerminalExpanded(true)

                        background: VudavBackground {
                            material: "flat"
                        }
                        contentItem: RowLayout {
                            id: stripRow

                            spacing: 8

                            VudavIconView {
                                icon: "terminal"
                                size: 12
                                color: VudavTheme.tertiaryText
                            }
                            Text {
                                objectName: "terminalStripTitle"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                Layout.rightMargin: 4
                                text: screen.terminalTitle
                                textFormat: Text.PlainText
                                font: VudavTheme.monoFont
                                color: VudavTheme.secondaryText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                            Text {
                                objectName: "terminalStripState"
                                text: screen.terminalState
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: VudavTheme.tertiaryText
                            }
                            VudavKeyHint {
                                keys: screen.terminalShortcut
                            }
                        }
                    }
                }
            }
        }

        Loader {
            objectName: "inspectorColumn"
            active: screen.showsInspectorColumn
            visible: active
            Layout.preferredWidth: 296
            Layout.fillHeight: true
            sourceComponent: RidirAravInspector {
                model: root.model
                presentedAsCompactSheet: false
            }
        }
    }

    // Off with the screen under the review, where it would open the panel
    // behind it and take the keyboard there.
    Shortcut {
        sequence: screen.terminalSequence
        enabled: screen.showsTerminalStrip && root.enabled
        onActivated: screen.toggleTerminal()
    }

    // The compact sheets are named by file too.
    VudavOnDemand {
        id: compactProjectsHolder

        property Component sheetContent: Component {
            RidirAravSidebar {
                model: root.model
                notifications: root.notifications
                onNavigate: screen.showCompactProjects = false
            }
        }

        when: screen.showCompactProjects
        source: "VudavCompactSheet.qml"
        initial: ({
            objectName: "compactProjectsSheet",
            open: Qt.binding(() => compactProjectsHolder.when),
            minimumWidth: 300,
            minimumHeight: 500,
            content: compactProjectsHolder.sheetContent
        })
    }

    Connections {
        target: compactProjectsHolder.made

        function onDone() {
            screen.showCompactProjects = false
        }
    }

    VudavOnDemand {
        id: compactInspectorHolder

        property Component sheetContent: Component {
            RidirAravInspector {
                model: root.model
                presentedAsCompactSheet: true
                onDismissRequested: screen.showCompactInspector = false
            }
        }

        when: screen.showCompactInspector
        source: "VudavCompactSheet.qml"
        initial: ({
            objectName: "compactInspectorSheet",
            open: Qt.binding(() => compactInspectorHolder.when),
            minimumWidth: 320,
            minimumHeight: 500,
            content: compactInspectorHolder.sheetContent
        })
    }

    Connections {
        target: compactInspectorHolder.made

        function onDone() {
            screen.showCompactInspector = false
        }
    }

    // Declared last: the engine binds what comes last in a file first, so
    // the view-model has its model before the items above are bound to it,
    // and they are bound once.
    RidirAravScreenModel {
        id: screen

        model: root.model
        notifications: root.notifications
        width: root.width
    }
}
