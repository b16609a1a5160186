import QtQuick
import QtQuick.Layouts

// The fixed column at the window's left edge: one button per screen, then
// the connection state of the agent host and the agent CLI's version.
//
//   VudavRail { shell: root.shell; height: parent.height }
//
// Every text comes from the shell's view-model; clicking a button writes
// the shell's selection.
Item {
    id: root

    required property QtObject shell
    readonly property var destinations: [
        { raw: "home", title: "Home", icon: "home" },
        { raw: "projects", title: "Projects", icon: "folder" },
        { raw: "agents", title: "Agents", icon: "cpu" },
        { raw: "routines", title: "Routines", icon: "clock" },
        { raw: "skills", title: "Skills", icon: "sparkles" },
        { raw: "mcp", title: "MCP", icon: "plug" },
        { raw: "settings", title: "Settings", icon: "gear" }
    ]

    implicitWidth: 76
    width: 76

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 10
        spacing: 14

        Repeater {
            model: root.destinations

            delegate: Item {
                id: button

                required property var modelData
                readonly property bool selected: root.shell.selection === modelData.raw
                readonly property bool badged: modelData.raw === "home" && root.shell.badgeCount >= 1

                objectName: "rail_" + modelData.raw
                Layout.fillWidth: true
                implicitHeight: column.implicitHeight

                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.description: button.badged ? root.shell.badgeValue : ""
                Accessible.selected: button.selected
                Accessible.onPressAction: root.shell.selection = modelData.raw

                Column {
                    id: column

                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4

                    Item {
                        width: 40
                        height: 30
                        anchors.horizontalCenter: parent.horizontalCenter

                        Rectangle {
                            anchors.fill: parent
                            radius: 7
                            color: button.selected ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
                        }
                        VudavIconView {
                            anchors.centerIn: parent
                            icon: button.modelData.icon
                            size: 17
                            color: button.selected ? VudavTheme.text : VudavTheme.secondaryText
                        }
                        Rectangle {
                            objectName: "railBadge"
                            visible: button.badged
                            x: parent.width - width / 2 + 4 - width / 2
                            y: -4
                            width: Math.max(17, badgeText.implicitWidth + 6)
                            height: 17
                            radius: height / 2
                            color: VudavTheme.accentFill

                            Text {
                                id: badgeText

                                anchors.centerIn: parent
                                text: root.shell.badgeCount
                                textFormat: Text.PlainText
                                font: VudavTheme.tokens.systemFont(11, Font.Bold)
                                color: VudavTheme.foregroundOnAccent
                            }
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: button.modelData.title
                        textFormat: Text.PlainText
                        font: VudavTheme.tokens.systemFont(10.5, button.selected ? Font.DemiBold : Font.Medium)
                        color: button.selected ? VudavTheme.text : VudavTheme.secondaryText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }

                MouseArea {
                    id: hover

                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.shell.selection = button.modelData.raw
                }

                // A popup, so it is drawn over the screen beside the rail,
                // level with its button.
                VudavToolTip {
                    objectName: "railToolTip_" + button.modelData.raw
                    shown: hover.containsMouse
                    text: root.shell.railHelp(button.modelData.raw)
                    besideParent: true
                }
            }
        }

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 8
        }

        Column {
            objectName: "runtimeFooter"
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.bottomMargin: 10
            spacing: 3

            Accessible.role: Accessible.StaticText
            Accessible.name: root.shell.runtimeAccessibilityLabel

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: VudavTheme.colorNamed(root.shell.runtimeDotToken)
                }
                Text {
                    objectName: "runtimeLabel"
                    text: root.shell.runtimeLabel
                    textFormat: Text.PlainText
                    font: VudavTheme.tokens.systemFont(10.5, Font.Medium)
                    color: VudavTheme.secondaryText
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 8
                    Accessible.ignored: true
                }
            }
            Text {
                objectName: "runtimeLine"
                visible: root.shell.runtimeLine !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.shell.runtimeLine
                textFormat: Text.PlainText
                font: VudavTheme.tokens.systemFont(10, Font.Normal)
                color: VudavTheme.tertiaryText
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                Accessible.ignored: true
            }
        }
    }
}
