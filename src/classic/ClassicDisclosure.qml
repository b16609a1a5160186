import QtQuick
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// A collapsible group of the classic inspector; the window remembers which
// groups are collapsed.
ColumnLayout {
    id: root

    required property string title
    required property ClassicWindowModel window
    default property alias content: body.data
    readonly property bool expanded: !root.window.collapsedSections.includes(root.title)

    objectName: "disclosure_" + root.title
    spacing: 6

    Rectangle {
        objectName: "disclosureHeader_" + root.title
        Layout.fillWidth: true
        implicitHeight: header.implicitHeight + 6
        color: "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: (root.window.collapsedSections, root.window.sectionAccessibleName(root.title))

        RowLayout {
            id: header
            anchors.fill: parent
            spacing: 6
            VudavIconView {
                icon: root.expanded ? "chevron.down" : "chevron.right"
                size: 11
                color: VudavTheme.secondaryText
            }
            Text {
                text: root.title
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Layout.fillWidth: true
            }
        }
        TapHandler { onTapped: root.window.setInspectorSection(root.title, !root.expanded) }
    }

    ColumnLayout {
        id: body
        visible: root.expanded
        Layout.fillWidth: true
        Layout.leftMargin: 16
    }
}
