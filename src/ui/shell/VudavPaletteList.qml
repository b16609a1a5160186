import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The command palette's rows under the command bar: a floating panel of at
// most 12 rows (the palette never gives more), the highlighted one marked.
// It keeps no state and handles no keys; a click reports the row's index.
//
//   VudavPaletteList {
//       rows: shell.paletteRowsModel       // roles title, detail, accessibleName
//       highlighted: shell.paletteIndex    // -1 for none
//       searching: shell.searchingMessages
//       onOpened: index => shell.openPaletteRow(index)
//   }
Item {
    id: root

    // A list model; its rows change in place, so a keystroke that changes
    // what the rows say leaves the row items standing.
    property var rows: null
    property int highlighted: -1
    // Rows may still come (a search through the chats' messages is running):
    // the panel cannot say yet that nothing matched.
    property bool searching: false

    signal opened(int index)

    objectName: "VudavPaletteList"
    implicitWidth: 560
    implicitHeight: column.implicitHeight + 12
    Accessible.role: Accessible.List
    Accessible.name: "Command bar results"

    Rectangle {
        id: panel

        anchors.fill: parent
        radius: 12
        color: VudavTheme.opaqueCard
        border.color: VudavTheme.hairline
        border.width: 1
    }
    // A soft shadow below the panel, drawn as a few widening outlines.
    Repeater {
        model: 4

        Rectangle {
            required property int index

            z: -1
            x: -index
            y: 4 - index + 1
            width: root.width + 2 * index
            height: root.height + 2 * index
            radius: 12 + index
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.18 * (4 - index) / 8)
        }
    }

    // A positioner, not a layout: the rows are replaced while the bar that
    // holds the list changes width (choosing a row empties the query), and a
    // layout rearranging then can still reach a row just destroyed.
    Column {
        id: column

        anchors.fill: parent
        anchors.margins: 6
        spacing: 2

        Text {
            objectName: "paletteNoMatches"
            visible: rowRepeater.count === 0
            padding: 10
            // Empty, it keeps its line, so the panel does not jump when the
            // search ends.
            text: root.searching ? "" : "No matches"
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }

        Repeater {
            id: rowRepeater

            model: root.rows

            delegate: Item {
                id: row

                required property string title
                required property string detail
                required property string accessibleName
                required property int index
                readonly property bool isHighlighted: row.index === root.highlighted

                objectName: "paletteRow" + row.index
                width: column.width
                implicitHeight: rowContent.implicitHeight + 12
                Accessible.role: Accessible.ListItem
                Accessible.name: row.accessibleName
                Accessible.selected: row.isHighlighted
                Accessible.onPressAction: root.opened(row.index)

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: row.isHighlighted ? VudavTheme.withOpacity(VudavTheme.accentFill, 0.14) : "transparent"
                }
                RowLayout {
                    id: rowContent

                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 6
                    anchors.bottomMargin: 6
                    spacing: 8

                    Text {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 40
                        text: row.title
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        Layout.maximumWidth: rowContent.width * 0.5
                        Layout.leftMargin: 8
                        text: row.detail
                        textFormat: Text.PlainText
                        font: VudavTheme.labelFont
                        color: VudavTheme.secondaryText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.opened(row.index)
                }
            }
        }
    }
}
