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

    // A button, so the keyboard and assistive technologies reach the groups
    // that start collapsed, and open them as a click does.
    VudavAbstractButton {
        id: header
        objectName: "disclosureHeader_" + root.title
        Layout.fillWidth: true
        topPadding: 3
        bottomPadding: 3
        Accessible.role: Accessible.Button
        Accessible.name: (root.window.collapsedSections, root.window.sectionAccessibleName(root.title))
        Accessible.onPressAction: header.toggle()
        onClicked: header.toggle()

        function toggle() {
            root.window.setInspectorSection(root.title, !root.expanded)
        }

        background: Rectangle {
            color: "transparent"
            radius: 4
            border.width: header.visualFocus ? 1 : 0
            border.color: VudavTheme.accentFill
        }
        contentItem: RowLayout {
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
                Accessible.ignored: true
            }
        }
    }

    ColumnLayout {
        id: body
        visible: root.expanded
        Layout.fillWidth: true
        Layout.leftMargin: 16
    }
}
