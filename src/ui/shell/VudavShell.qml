import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The window's root view: the rail at the left, the selected screen beside
// it under up to three banners, the search row with the command bar at the
// top trailing corner, the removal confirmation and, later, the review
// layer. All logic lives in the shell view-model (`shell`); this file lays
// out, binds and forwards events.
//
// WHERE A SCREEN PLUGS IN
// Every screen of the rail is one entry of `screens` below, keyed by the
// destination's raw name ("home", "projects", "agents", "routines",
// "skills", "mcp", "settings"). Add a Component there:
//
//     readonly property var screens: ({ "skills": skillsScreen })
//     Component { id: skillsScreen; VudavSkillsContent { model: root.shell.model } }
//
// Routines, skills, MCP, settings and the Agents screen's sessions segment
// are hosted: their component is drawn inside the hosted frame
// (VudavExistingScreen) under the page and section headers the shell
// computes (`shell.hostedScreen`). Home, projects and the Agents screen's
// own segment draw the whole detail themselves: list them in `ownFrame` too.
// A screen without an entry shows the bare frame. The detail is built afresh
// on each switch, so a screen starts with its own default view state.
Item {
    id: root

    required property QtObject shell
    // The shortcut text of the command bar, written by the shortcut helper.
    readonly property string commandHint: root.shell.commandBarHint

    // Screen components by destination; see the top of this file.
    readonly property var screens: ({ "projects": projectsScreen, "mcp": mcpScreen, "home": homeScreen, "routines": routinesScreen,
                                      "agents": agentsScreen, "settings": settingsScreen, "skills": skillsScreen })
    // Destinations whose component draws the whole detail, not inside the frame.
    readonly property var ownFrame: ["projects", "home", "agents"]

    Component {
        id: mcpScreen

        MCPView {
            model: root.shell.model
        }
    }

    Component {
        id: homeScreen

        VudavHomeScreen {
            model: root.shell.model
            notifications: root.shell.notifications
        }
    }

    Component {
        id: routinesScreen

        ScheduledView {
            model: root.shell.model
        }
    }

    Component {
        id: agentsScreen

        VudavAgentsScreen {
            model: root.shell.model
            segment: root.shell.agentsSegment
            onSegmentChanged: root.shell.agentsSegment = segment
        }
    }

    Component {
        id: settingsScreen

        SettingsView {
            model: root.shell.model
            notifications: root.shell.notifications
            keyboardRows: root.shell.help.keyboardRows
            diagnosticsRequested: root.shell.showingDiagnostics
            onDiagnosticsDismissed: root.shell.showingDiagnostics = false
        }
    }

    Component {
        id: skillsScreen

        SkillsView {
            model: root.shell.model
            notifications: root.shell.notifications
        }
    }

    Component {
        id: projectsScreen

        RidirAravScreen {
            model: root.shell.model
            notifications: root.shell.notifications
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
                implicitHeight: recoveryRow.implicitHeight + 24
                Accessible.role: Accessible.Grouping
                Accessible.name: root.shell.recoveryError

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

            // The shell's own error banner.
            Item {
                objectName: "errorBanner"
                visible: root.shell.errorMessage !== ""
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 24
                Accessible.role: Accessible.AlertMessage
                Accessible.name: root.shell.errorMessage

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

            // The project remembered from the last run is gone.
            Item {
                objectName: "navigationRestoreBanner"
                visible: root.shell.restoreIssueDetail !== ""
                Layout.fillWidth: true
                implicitHeight: restoreRow.implicitHeight + 16
                Accessible.role: Accessible.Grouping
                Accessible.name: "Previously open project unavailable. " + root.shell.restoreIssueDetail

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
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                    }
                    Text {
                        objectName: "navigationRestoreDetail"
                        Layout.fillWidth: true
                        text: root.shell.restoreIssueDetail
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

            // The detail: the selected screen (see the top of this file).
            Loader {
                id: detail

                readonly property Component screen: root.screens[root.shell.selection] ?? null
                readonly property bool drawsOwnFrame: detail.screen !== null
                                                      && root.ownFrame.indexOf(root.shell.selection) >= 0
                                                      && !(root.shell.selection === "agents"
                                                           && root.shell.agentsSegment === "sessions")

                objectName: "detail_" + root.shell.selection
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: detail.drawsOwnFrame ? detail.screen : hostedFrame
            }
        }
    }

    Component {
        id: hostedFrame

        VudavExistingScreen {
            page: root.shell.hostedScreen
            showsHeader: !(root.shell.selection === "agents" && root.shell.agentsSegment === "sessions")

            Loader {
                anchors.fill: parent
                sourceComponent: detail.screen
            }
        }
    }

    // The guide, while the shell says so; Done or Escape closes it.
    VudavGuideSheet {
        shell: root.shell
    }

    // The removal confirmation; Escape or a click outside cancels.
    VudavSheet {
        id: removal

        objectName: "removalDialog"
        anchors.centerIn: parent
        width: 420
        padding: 16
        modal: true
        shown: root.shell.removalPending
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onDismissed: root.shell.cancelRemoveProject()

        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: root.shell.removalTitle
            Accessible.description: root.shell.removalMessage

            Text {
                objectName: "removalTitle"
                Layout.fillWidth: true
                text: root.shell.removalTitle
                font: VudavTheme.headingFont
                color: VudavTheme.text
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Text {
                objectName: "removalMessage"
                Layout.fillWidth: true
                Accessible.name: text
                text: root.shell.removalMessage
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                VudavButton {
                    objectName: "removalCancelButton"
                    text: "Cancel"
                    onClicked: root.shell.cancelRemoveProject()
                }
                VudavButton {
                    objectName: "removalConfirmButton"
                    kind: "dangerGhost"
                    text: "Remove"
                    onClicked: root.shell.confirmRemoveProject()
                }
            }
        }
    }

    // The first-run walkthrough, until "Get started" records it.
    Loader {
        objectName: "onboardingLayer"
        active: root.shell.showingOnboarding
        // A popup is not an item: the loader holds it in one.
        sourceComponent: Item {
            OnboardingView {
                parent: Overlay.overlay
                model: root.shell.model
                visible: true
                onDone: root.shell.showingOnboarding = false
            }
        }
    }

    // The connect sheet, while the model asks for it.
    Loader {
        objectName: "connectMuseLayer"
        active: root.shell.showingConnectMuse && !root.shell.showingOnboarding
        sourceComponent: Item {
            ConnectMuseSheet {
                parent: Overlay.overlay
                model: root.shell.model
                visible: true
                onCloseRequested: root.shell.connectMuseClosed()
            }
        }
    }

    // The review, over everything else while it is open. A new screen each
    // time, so comments and switches start afresh; a replaced session
    // rebuilds the cards with that session's state.
    Loader {
        objectName: "reviewLayer"
        anchors.fill: parent
        z: 50
        active: root.shell.showReview
        sourceComponent: VudavReviewScreen {
            model: root.shell.model
            session: root.shell.reviewSession
            onIdentityChange: root.shell.reconcileReview()
            onFinished: root.shell.showReview = false
        }
    }
}
