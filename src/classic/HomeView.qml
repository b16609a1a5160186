import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The classic home: a greeting with today's date, what needs attention, the
// recent activity and the projects with their latest chat.
Item {
    id: root

    required property ClassicWindowModel window
    signal addProject()

    objectName: "classicHomeView"

    Flickable {
        anchors.fill: parent
        contentHeight: body.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: body
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 10

            ColumnLayout {
                spacing: 2
                Accessible.role: Accessible.StaticText
                Accessible.name: root.window.homeGreeting + ", " + root.window.homeDate
                Text {
                    objectName: "homeGreeting"
                    text: root.window.homeGreeting
                    textFormat: Text.PlainText
                    font: VudavTheme.titleFont
                    color: VudavTheme.text
                }
                Text {
                    text: root.window.homeDate
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                }
            }

            VudavSectionHeader { title: "Needs attention"; Layout.fillWidth: true }
            ClassicHomeAttention {
                objectName: "homeNeeds"
                window: root.window
                rows: root.window.homeNeedsRows
                emptyText: "Nothing needs attention."
                Layout.fillWidth: true
            }

            VudavSectionHeader { title: "Recent activity"; Layout.fillWidth: true }
            ClassicHomeAttention {
                objectName: "homeRecent"
                window: root.window
                rows: root.window.homeRecentRows
                emptyText: "No recent activity."
                Layout.fillWidth: true
            }

            VudavSectionHeader { title: "Projects"; Layout.fillWidth: true }
            ColumnLayout {
                visible: root.window.homeProjectRows.length === 0
                spacing: 6
                Layout.fillWidth: true
                Text { textFormat: Text.PlainText; text: "No projects yet"; font: VudavTheme.headingFont; color: VudavTheme.text }
                Text { textFormat: Text.PlainText; text: "Add a folder to begin. Import runs nothing."; font: VudavTheme.bodyFont; color: VudavTheme.secondaryText }
                VudavButton {
                    objectName: "homeAddProjectEmpty"
                    kind: "primary"
                    text: "Add project\u2026"
                    onClicked: root.addProject()
                }
            }
            Repeater {
                model: root.window.homeProjectRows
                delegate: RowLayout {
                    id: projectRow
                    required property var modelData
                    objectName: "homeProject_" + modelData.id
                    Layout.fillWidth: true
                    spacing: 8
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData.accessibleName

                    // The project's lines open it, for the keyboard and
                    // assistive technologies too.
                    ClassicPressable {
                        id: projectOpen
                        objectName: "homeProjectOpen"
                        Layout.fillWidth: true
                        implicitHeight: projectLines.implicitHeight
                        Accessible.name: projectRow.modelData.accessibleName
                        onActivated: root.window.activate("project/" + projectRow.modelData.id)
                        ColumnLayout {
                            id: projectLines
                            anchors.fill: parent
                            spacing: 2
                            Text { textFormat: Text.PlainText; text: projectRow.modelData.title; font: VudavTheme.bodyFont; color: VudavTheme.text }
                            Text { textFormat: Text.PlainText; text: projectRow.modelData.subtitle; font: VudavTheme.captionFont; color: VudavTheme.secondaryText; elide: Text.ElideMiddle; Layout.fillWidth: true }
                            Text { textFormat: Text.PlainText; text: projectRow.modelData.latest; font: VudavTheme.captionFont; color: VudavTheme.secondaryText; elide: Text.ElideRight; Layout.fillWidth: true }
                        }
                    }
                    VudavButton {
                        objectName: "homeNewChat"
                        text: "New chat"
                        onClicked: root.window.newChatInProject(projectRow.modelData.id)
                        VudavToolTip { shown: parent.hovered; text: projectRow.modelData.newChatHelp }
                    }
                }
            }
            VudavButton {
                objectName: "homeAddProject"
                visible: root.window.homeProjectRows.length > 0
                text: "Add project\u2026"
                onClicked: root.addProject()
            }
        }
    }
}
