import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The window's root view: the rail at the left, the selected screen beside
// it under up to three banners, the search row with the command bar at the
// top trailing corner, the removal confirmation and, later, the review
// layer. All logic lives in the shell view-model (`shell`); this file lays
// out, binds and forwards events.
//
// WHERE A SCREEN PLUGS IN
// Every screen of the rail is made from the file the shell names for the
// destination's raw name ("home", "projects", "agents", "routines",
// "skills", "mcp", "settings"): `shell.screenFile(raw)`, from the rail's
// table (VudavRailDestination.cpp), which the launch also reads to compile
// the first screen while the window is made. What a screen is made with
// comes from `screenProperties`.
//
// A screen is made from its file the first time it is shown, so the screens
// (and sheets) a session never opens cost no compiled type and no memory.
//
// Routines, skills, MCP and settings are hosted: their screen is drawn
// inside the hosted frame (VudavExistingScreen) under the page and section
// headers the shell computes (`shell.hostedScreen`). Home, projects and the
// Agents screen draw the whole detail themselves (the Agents screen puts its
// team board in the same frame, under its segment bar): list them in
// `ownFrame` too.
// A screen without an entry shows the bare frame. The detail is built afresh
// on each switch, so a screen starts with its own default view state.
Item {
    id: root

    required property QtObject shell
    // The shortcut text of the command bar, written by the shortcut helper.
    readonly property string commandHint: root.shell.commandBarHint

    // Destinations whose screen draws the whole detail, not inside the frame.
    readonly property var ownFrame: ["projects", "home", "agents"]

    // What the screen of `destination` is made with; Qt.binding keeps a
    // value following the shell.
    function screenProperties(destination: string): var {
        const shell = root.shell
        switch (destination) {
        case "mcp":
        case "routines":
            return { "model": shell.model }
        case "agents":
            return { "model": shell.model, "segment": Qt.binding(() => shell.agentsSegment) }
        case "settings":
            return { "model": shell.model, "notifications": shell.notifications,
                     // The whole reference: the guide's search narrows the guide alone.
                     "keyboardRows": shell.help.keyboardReference }
        default:
            return { "model": shell.model, "notifications": shell.notifications }
        }
    }

    // Makes the selected screen in `loader`, or empties it.
    function loadScreen(loader: Loader) {
        const file = root.shell.screenFile(root.shell.selection)
        if (file === "")
            loader.source = ""
        else
            loader.setSource(file, root.screenProperties(root.shell.selection))
    }

    // The sheet of `file`, made on the window's overlay while this item
    // exists, with `properties`; `sheet` is the made one.
    component SheetLayer: Item {
        id: layer

        required property url file
        required property var properties
        property QtObject sheet: null

        Component.onCompleted: {
            const component = Qt.createComponent(layer.file)
            // A child of this item, so it goes with it; shown once made, as
            // a sheet written in place would be.
            layer.sheet = component.createObject(layer, Object.assign({ "parent": layer.Overlay.overlay }, layer.properties))
            if (layer.sheet)
                layer.sheet.visible = true
            else
                console.warn("Could not make", layer.file, component.errorString())
        }
    }

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground
    }

    RowLayout {
        id: mainLayer

        objectName: "shellMainLayer"
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        enabled: !root.shell.showReview
        Accessible.ignored: root.shell.showReview

        VudavRail {
            shell: root.shell
            Layout.fillHeight: true
            Layout.preferredWidth: 76
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            // The search row at the top of the content, at its trailing edge;
            // the palette floats over what lies below it.
            Item {
                Layout.fillWidth: true
                implicitHeight: searchRow.implicitHeight
                z: 5

                VudavCommandBar {
                    id: searchRow

                    anchors.right: parent.right
                    width: Math.min(implicitWidth, parent.width)
                    shell: root.shell
                    commandHint: root.commandHint
                }
            }

            // A removal or data load the model could not finish.
            Item {
                objectName: "recoveryBanner"
                visible: root.shell.recoveryError !== ""
                Layout.fillWidth: true
                implicitHeight: recoveryBannerLoader.implicitHeight
                Accessible.role: Accessible.Grouping
                Accessible.name: root.shell.recoveryError

                // Made only while shown: most windows never show it.
                Loader {
                    id: recoveryBannerLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: recoveryRow.implicitHeight + 24

                            VudavBackground {
                                anchors.fill: parent
                                material: "level1"
                            }
                            RowLayout {
                                id: recoveryRow

                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 8

                                VudavIconView {
                                    icon: "flag"
                                    color: VudavTheme.dangerFill
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.shell.recoveryError
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                    wrapMode: Text.WordWrap
                                }
                                VudavButton {
                                    objectName: "retryRecoveryButton"
                                    text: "Retry recovery"
                                    onClicked: root.shell.retryRecovery()
                                }
                            }
                        }
                    }
                }
            }

            // The shell's own error banner.
            Item {
                objectName: "errorBanner"
                visible: root.shell.errorMessage !== ""
                Layout.fillWidth: true
                implicitHeight: errorBannerLoader.implicitHeight
                Accessible.role: Accessible.AlertMessage
                Accessible.name: root.shell.errorMessage

                // Made only while shown: most windows never show it.
                Loader {
                    id: errorBannerLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: errorRow.implicitHeight + 24

                            Rectangle {
                                anchors.fill: parent
                                radius: VudavTheme.corvel.bannerRadius
                                color: VudavTheme.withOpacity(VudavTheme.corvel.bannerDanger, 0.14)
                                border.color: VudavTheme.withOpacity(VudavTheme.corvel.bannerDanger, 0.35)
                            }
                            RowLayout {
                                id: errorRow

                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 8

                                VudavIconView {
                                    icon: "flag"
                                    color: VudavTheme.dangerFill
                                }
                                Text {
                                    objectName: "errorBannerText"
                                    Layout.fillWidth: true
                                    text: root.shell.errorMessage
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                    wrapMode: Text.WordWrap
                                }
                                VudavButton {
                                    objectName: "dismissErrorButton"
                                    text: "Dismiss"
                                    onClicked: root.shell.dismissError()
                                }
                            }
                        }
                    }
                }
            }

            // The project remembered from the last run is gone.
            Item {
                objectName: "navigationRestoreBanner"
                visible: root.shell.restoreIssueDetail !== ""
                Layout.fillWidth: true
                implicitHeight: navigationRestoreBannerLoader.implicitHeight
                Accessible.role: Accessible.Grouping
                Accessible.name: "Previously open project unavailable. " + root.shell.restoreIssueDetail

                // Made only while shown: most windows never show it.
                Loader {
                    id: navigationRestoreBannerLoader

                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: Component {
                        Item {
                            implicitHeight: restoreRow.implicitHeight + 16

                            VudavBackground {
                                anchors.fill: parent
                                material: "level1"
                            }
                            RowLayout {
                                id: restoreRow

                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 8

                                VudavIconView {
                                    icon: "flag"
                                    color: VudavTheme.warning
                                }
                                Text {
                                    text: "Previously open project unavailable"
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                }
                                Text {
                                    objectName: "navigationRestoreDetail"
                                    Layout.fillWidth: true
                                    text: root.shell.restoreIssueDetail
                                    textFormat: Text.PlainText
                                    font: VudavTheme.labelFont
                                    color: VudavTheme.secondaryText
                                    wrapMode: Text.WordWrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                }
                                VudavButton {
                                    objectName: "restoreAddFolderButton"
                                    text: "Add folder\u2026"
                                    Accessible.description: "Re-add the project folder"
                                    onClicked: root.shell.openPanel()
                                    VudavToolTip { text: "Re-add the project folder"; shown: parent.hovered }
                                }
                                VudavButton {
                                    objectName: "restoreDismissButton"
                                    text: "Dismiss"
                                    Accessible.description: "Dismiss this notice and keep working in the current project"
                                    onClicked: root.shell.dismissRestoreIssue()
                                    VudavToolTip {
                                        text: "Dismiss this notice and keep working in the current project"
                                        shown: parent.hovered
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The detail: the selected screen (see the top of this file).
            Loader {
                id: detail

                // What the detail holds: the screen's file, and whether it
                // draws its own frame or sits in the hosted one.
                property string file: ""
                property bool drawsOwnFrame: false
                // The screen itself, framed or not: told from what the loader
                // holds, which changes with the item, not from the flag,
                // which is set before the old item goes.
                readonly property Item screen: detail.sourceComponent === hostedFrame ? (detail.item?.screen ?? null)
                                                                                      : detail.item

                // Worked out from the shell itself, not from bindings that
                // may not have followed yet, so a switch that changes both
                // the file and the frame rebuilds the detail once, and a
                // change that alters neither rebuilds nothing.
                function show(always: bool) {
                    const selection = root.shell.selection
                    const file = root.shell.screenFile(selection)
                    const own = file !== "" && root.ownFrame.indexOf(selection) >= 0
                    if (!always && file === detail.file && own === detail.drawsOwnFrame)
                        return
                    detail.keyboardOwed = VudavFocus.holds(detail, detail.Window.activeFocusItem) ? "screen"
                                        : VudavFocus.fellBack(detail) ? "field" : ""
                    detail.file = file
                    detail.drawsOwnFrame = own
                    if (own) {
                        detail.sourceComponent = undefined
                        root.loadScreen(detail)
                    } else if (detail.sourceComponent === hostedFrame && detail.item) {
                        detail.item.load()
                    } else {
                        detail.source = ""
                        detail.sourceComponent = hostedFrame
                    }
                }

                // A screen left from one of its own controls (Open chat, a
                // rail shortcut pressed in a field) takes the keyboard with
                // it: the screen that comes takes it on, into its message
                // field if it has one, else at its first control. A keyboard
                // on no control (the window just opened, a click on nothing)
                // goes only into a message field: what is typed next is
                // meant for it, and a ring on a screen's first button would
                // answer no one. So: "screen", "field" or nothing owed.
                property string keyboardOwed: ""
                onScreenChanged: if (detail.keyboardOwed !== "" && detail.screen !== null) Qt.callLater(detail.payKeyboard)
                function payKeyboard(): void {
                    const screen = detail.screen
                    const owed = detail.keyboardOwed
                    if (owed === "" || screen === null)
                        return
                    detail.keyboardOwed = ""
                    if (!VudavFocus.fellBack(detail))
                        return
                    if (typeof screen.takeKeyboard === "function")
                        screen.takeKeyboard()
                    else if (owed === "screen")
                        detail.focusFirstControl()
                }
                function focusFirstControl(): void {
                    if (detail.screen !== null)
                        detail.handedTo = VudavFocus.focusNext(detail.screen, detail.screen)
                }
                // The first control of a screen still filling in may hide
                // (a notice that clears itself): the next one takes over,
                // unless the person has moved the keyboard on meanwhile.
                function takeOverFromHidden(): void {
                    if (VudavFocus.fellBack(detail))
                        detail.focusFirstControl()
                }
                property Item handedTo: null
                readonly property Connections handedWatch: Connections {
                    target: detail.handedTo
                    function onVisibleChanged() {
                        if (detail.handedTo !== null && !detail.handedTo.visible && detail.handedTo.activeFocus)
                            Qt.callLater(detail.takeOverFromHidden)
                    }
                }
                readonly property Connections windowWatch: Connections {
                    target: detail.Window.window
                    function onActiveFocusItemChanged() {
                        if (detail.Window.activeFocusItem !== detail.handedTo)
                            detail.handedTo = null
                    }
                }

                objectName: "detail_" + root.shell.selection
                Layout.fillWidth: true
                Layout.fillHeight: true
                Component.onCompleted: detail.show(true)

                Connections {
                    target: root.shell

                    function onSelectionChanged() {
                        detail.show(false)
                    }
                }

                // What a screen changes that the shell keeps.
                Connections {
                    target: detail.screen
                    ignoreUnknownSignals: true

                    function onSegmentPicked(segment) {
                        if (root.shell.selection === "agents")
                            root.shell.agentsSegment = segment
                    }
                }
            }
        }
    }

    Component {
        id: hostedFrame

        VudavExistingScreen {
            readonly property Item screen: hosted.item

            function load() {
                root.loadScreen(hosted)
            }

            page: root.shell.hostedScreen

            Loader {
                id: hosted

                anchors.fill: parent
                Component.onCompleted: root.loadScreen(hosted)
            }
        }
    }

    // The guide, while the shell says so; Done or Escape closes it.
    VudavOnDemand {
        when: root.shell.showingGuide
        source: "VudavGuideSheet.qml"
        initial: ({ shell: root.shell })
    }

    // Help's Report an Issue: the bundle's review over the screen on display,
    // which stays as it was under it.
    VudavOnDemand {
        id: diagnostics

        when: root.shell.showingDiagnostics
        source: "DiagnosticsSheet.qml"
        initial: ({ sheet: root.shell.diagnostics, open: Qt.binding(() => root.shell.showingDiagnostics) })
    }
    Connections {
        target: diagnostics.made

        function onDone(line) {
            root.shell.diagnosticsDone(line)
        }
    }

    // The removal confirmation, named by file so that the shell's compile
    // leaves it out.
    VudavOnDemand {
        when: root.shell.removalPending
        source: "VudavProjectRemovalSheet.qml"
        initial: ({ shell: root.shell })
    }

    // The first-run walkthrough, until "Get started" records it.
    Loader {
        objectName: "onboardingLayer"
        active: root.shell.showingOnboarding
        sourceComponent: SheetLayer {
            id: onboarding

            file: "OnboardingView.qml"
            properties: ({ "model": root.shell.model })

            Connections {
                target: onboarding.sheet

                function onDone() {
                    root.shell.showingOnboarding = false
                }
            }
        }
    }

    // The connect sheet, while the model asks for it.
    Loader {
        objectName: "connectMuseLayer"
        active: root.shell.showingConnectMuse && !root.shell.showingOnboarding
        sourceComponent: SheetLayer {
            id: connectMuse

            file: "ConnectMuseSheet.qml"
            properties: ({ "model": root.shell.model })

            Connections {
                target: connectMuse.sheet

                function onCloseRequested() {
                    root.shell.connectMuseClosed()
                }
            }
        }
    }

    // The review, over everything else while it is open. A new screen each
    // time, so comments and switches start afresh; a replaced session
    // rebuilds the cards with that session's state.
    //
    // The review disables the layer below it. As that layer comes back, Qt
    // gives the keyboard to whichever of its controls last held the focus
    // in its own scope, which need not be the one the person was on: the
    // layer's last place of the keyboard is noted, and given back.
    Loader {
        id: reviewLayer

        property Item keyboardBefore: null

        function follow() {
            if (root.shell.showReview) {
                reviewLayer.keyboardBefore = mainLayerKeyboard.item
                reviewLayer.setSource("VudavReviewScreen.qml", {
                    "model": root.shell.model,
                    "session": Qt.binding(() => root.shell.reviewSession)
                })
            } else {
                reviewLayer.source = ""
                Qt.callLater(reviewLayer.giveKeyboardBack)
            }
        }
        function giveKeyboardBack(): void {
            const before = reviewLayer.keyboardBefore
            reviewLayer.keyboardBefore = null
            if (!root.shell.showReview && VudavFocus.holds(mainLayer, before))
                VudavFocus.focusFirst([before])
        }

        objectName: "reviewLayer"
        anchors.fill: parent
        z: 50
        Component.onCompleted: reviewLayer.follow()

        Connections {
            target: root.shell

            function onShowReviewChanged() {
                if (root.shell.showReview !== (reviewLayer.source.toString() !== ""))
                    reviewLayer.follow()
            }
        }
        Connections {
            id: mainLayerKeyboard

            property Item item: null

            target: root.Window.window
            function onActiveFocusItemChanged() {
                const focused = root.Window.activeFocusItem
                if (root.shell.showReview || !VudavFocus.holds(mainLayer, focused))
                    return
                mainLayerKeyboard.item = focused
            }
        }
        Connections {
            target: reviewLayer.item

            function onIdentityChange() {
                root.shell.reconcileReview()
            }
            function onFinished() {
                root.shell.showReview = false
            }
        }
    }
}
