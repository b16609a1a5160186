import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvel.Ui
import Corvel.Classic

// The classic window layout: a sidebar column, the detail of the chosen
// destination and, beside a project, the inspector column. All behaviour is
// in ClassicWindowModel and ClassicInspectorModel; this file lays out.
Item {
    id: root

    required property QtObject model
    readonly property ClassicWindowModel window: windowModel

    objectName: "classicContentView"

    ClassicWindowModel {
        id: windowModel
        model: root.model
        windowWidth: root.width
        onFolderPanelRequested: folderPanel.open()
    }

    Component.onCompleted: {
        windowModel.listenToMenus()
        windowModel.handleAppear()
        windowModel.reloadProjects()
    }

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The toolbar's two buttons.
        RowLayout {
            objectName: "classicToolbar"
            Layout.fillWidth: true
            Layout.margins: 6
            spacing: 6

            VudavButton {
                objectName: "sidebar"
                text: "Toggle Sidebar"
                Accessible.name: windowModel.sidebarToggleName
                Accessible.description: windowModel.sidebarHelp
                onClicked: windowModel.toggleSidebar()
                VudavToolTip { shown: parent.hovered; text: windowModel.sidebarHelp }
            }
            Item { Layout.fillWidth: true }
            VudavButton {
                objectName: "inspector"
                text: "Toggle Inspector"
                Accessible.name: windowModel.inspectorToggleName
                Accessible.description: windowModel.inspectorHelp
                onClicked: windowModel.toggleInspector()
                VudavToolTip { shown: parent.hovered; text: windowModel.inspectorHelp }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: VudavTheme.hairline }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ContentViewSidebar {
                objectName: "classicSidebar"
                window: windowModel
                visible: windowModel.sidebarVisible
                Layout.fillHeight: true
                Layout.preferredWidth: 260
                Layout.minimumWidth: 200
            }

            Rectangle {
                visible: windowModel.sidebarVisible
                Layout.fillHeight: true
                implicitWidth: 1
                color: VudavTheme.hairline
            }

            // The detail column: switching destinations replaces it whole.
            Loader {
                id: detail
                objectName: "classicDetail"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 400

                // The window's own screens are made by URL only when shown.
                function show(destination) {
                    const screens = {
                        "scheduled": "qrc:/qt/qml/Corvel/Ui/ScheduledView.qml",
                        "team": "qrc:/qt/qml/Corvel/Ui/TeamView.qml",
                        "skills": "qrc:/qt/qml/Corvel/Ui/SkillsView.qml",
                        "mcp": "qrc:/qt/qml/Corvel/Ui/MCPView.qml"
                    }
                    if (screens[destination] !== undefined) {
                        detail.sourceComponent = null
                        detail.setSource(screens[destination], { "model": root.model })
                        return
                    }
                    detail.source = ""
                    detail.sourceComponent = destination === "home" ? homeScreen
                                           : destination === "projects" ? projectDetail : sessionsScreen
                }
                Component.onCompleted: detail.show(windowModel.destination)
                Connections {
                    target: windowModel
                    function onDestinationChanged() { detail.show(windowModel.destination) }
                }
                // A routine run from its screen opens the routine's project.
                Connections {
                    target: detail.item
                    ignoreUnknownSignals: true
                    function onRunProject(projectID) { windowModel.activate("project/" + projectID, "sidebar") }
                }
            }

            Rectangle {
                visible: inspectorColumn.visible
                Layout.fillHeight: true
                implicitWidth: 1
                color: VudavTheme.hairline
            }

            ContentViewInspector {
                id: inspectorColumn
                objectName: "classicInspector"
                model: root.model
                window: windowModel
                visible: windowModel.destination === "projects" && windowModel.inspectorShown
                Layout.fillHeight: true
                Layout.preferredWidth: 300
                Layout.minimumWidth: 250
                Layout.maximumWidth: 440
            }
        }
    }

    Component {
        id: homeScreen
        HomeView { window: windowModel; onAddProject: folderPanel.open() }
    }

    Component {
        id: projectDetail
        Item {
            objectName: "classicProjectDetail"
            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // The restore notice stands above the empty state only.
                RowLayout {
                    objectName: "navigationRestoreBanner"
                    visible: !windowModel.hasSelectedProject && windowModel.restoreIssueDetail !== ""
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Previously open project unavailable. " + windowModel.restoreIssueDetail

                    VudavIconView { icon: "exclamationmark.triangle.fill"; color: VudavTheme.warningText }
                    Text {
                        text: "Previously open project unavailable"
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                    }
                    Text {
                        text: windowModel.restoreIssueDetail
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        Layout.fillWidth: true
                    }
                    VudavButton {
                        objectName: "restoreAddFolder"
                        text: "Add folder\u2026"
                        onClicked: folderPanel.open()
                        VudavToolTip { shown: parent.hovered; text: "Re-add the project folder" }
                    }
                    VudavButton {
                        objectName: "restoreDismiss"
                        text: "Dismiss"
                        onClicked: windowModel.dismissRestoreIssue()
                        VudavToolTip { shown: parent.hovered; text: "Dismiss \u2014 start with no project selected" }
                    }
                }

                UnavailableDestinationView {
                    objectName: "noProjectSelected"
                    visible: !windowModel.hasSelectedProject
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "No project selected"
                    symbol: "folder"
                    reason: "Add a folder to begin. Import runs nothing."
                }

                // The chat is made only while a project is selected.
                Loader {
                    objectName: "classicProjectChat"
                    active: windowModel.hasSelectedProject
                    visible: active
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: ProjectChatView { model: root.model; notifications: windowModel.menuCenter }
                }
            }
        }
    }

    Component {
        id: sessionsScreen
        SessionsView { model: root.model }
    }

    // The first-run walkthrough, made by URL only while it is shown.
    Loader {
        id: onboardingLayer
        objectName: "onboardingLayer"
        function follow() {
            if (windowModel.showingOnboarding)
                onboardingLayer.setSource("qrc:/qt/qml/Corvel/Classic/ClassicOnboardingLayer.qml",
                                          { "model": root.model, "window": windowModel })
            else
                onboardingLayer.source = ""
        }
        Connections {
            target: windowModel
            function onViewStateChanged() {
                if (windowModel.showingOnboarding !== (onboardingLayer.source != ""))
                    onboardingLayer.follow()
            }
        }
    }

    FolderDialog {
        id: folderPanel
        objectName: "folderPanel"
        title: "Open a project folder (import runs nothing)"
        onAccepted: windowModel.addFolder(folderPanel.selectedFolder)
    }

    // The one error alert of the window.
    VudavSheet {
        id: errorAlert
        objectName: "classicErrorAlert"
        accessibleName: "Corvel"
        modal: true
        anchors.centerIn: parent
        width: 400
        padding: 16
        shown: windowModel.hasError
        onDismissed: windowModel.dismissError()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: "Corvel"
            Text { textFormat: Text.PlainText; text: "Corvel"; font: VudavTheme.headingFont; color: VudavTheme.text }
            Text {
                objectName: "classicErrorText"
                text: windowModel.errorMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                Layout.fillWidth: true
            }
            VudavButton {
                objectName: "classicErrorOK"
                text: "OK"
                kind: "primary"
                Layout.alignment: Qt.AlignRight
                onClicked: windowModel.dismissError()
            }
        }
    }

    // The rename-project sheet: open while a project is being renamed.
    VudavSheet {
        objectName: "renameProjectSheet"
        accessibleName: "Rename project"
        initialFocusItem: renameProjectField
        modal: true
        anchors.centerIn: parent
        width: 320
        padding: 16
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }
        shown: windowModel.renamingProject
        // Escape is Cancel; a stray press outside keeps the name being typed.
        closePolicy: Popup.CloseOnEscape
        onDismissed: windowModel.cancelRenameProject()

        contentItem: ColumnLayout {
            spacing: 12
            Text { textFormat: Text.PlainText; text: "Rename project"; font: VudavTheme.headingFont; color: VudavTheme.text }
            VudavTextField {
                id: renameProjectField
                objectName: "renameProjectField"
                placeholderText: "Project name"
                Accessible.name: "Project name"
                text: windowModel.renamingName
                onTextEdited: windowModel.renamingName = text
                onAccepted: windowModel.renameProject()
                Layout.fillWidth: true
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "renameProjectCancel"
                    text: "Cancel"
                    onClicked: windowModel.cancelRenameProject()
                }
                VudavButton {
                    objectName: "renameProjectCommit"
                    text: "Rename"
                    kind: "primary"
                    enabled: windowModel.renameProjectEnabled
                    onClicked: windowModel.renameProject()
                }
            }
        }
    }
}
