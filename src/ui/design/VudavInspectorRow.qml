import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// One key/value line of an inspector card: the key in secondary text at the
// leading edge, the value at the trailing edge, on one baseline, at least 8 apart.
//
//   VudavInspectorRow { key: "Branch"; value: "corvel/fix-login" }
//   VudavInspectorRow { key: "Checks"; VudavStatusPill { status: "passed" } }
//
// A value given as a child view takes the place of the value text. Both
// sides wrap when long. Read as "key, value".
RowLayout {
    id: root

    property string key
    property string value
    property color valueColor: VudavTheme.text
    // Shown while the pointer rests on the row, e.g. a value cut short.
    property string help
    // A value kept to one line (a path) is cut short this way instead of
    // wrapping; its height then no longer follows the row's width.
    property int valueElide: Text.ElideNone
    default property alias valueContent: valueHolder.data
    readonly property bool hasValueView: valueHolder.children.length > 0

    objectName: "vudavInspectorRow"
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: root.hasValueView ? root.key : root.key + ", " + root.value

    Text {
        objectName: "vudavInspectorRowKey"
        Layout.alignment: Qt.AlignBaseline
        Layout.fillWidth: true
        // Beside a value that gives way, the key keeps its words whole.
        Layout.minimumWidth: root.valueElide === Text.ElideNone ? 0 : implicitWidth
        text: root.key
        textFormat: Text.PlainText
        font: VudavTheme.bodyFont
        color: VudavTheme.secondaryText
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }

    Text {
        objectName: "vudavInspectorRowValue"
        Layout.alignment: Qt.AlignBaseline
        // A value cut short fills the row up to its own width and gives way
        // below it: held at that width, a long path would widen the row, and
        // the whole column it stands in, past the pane.
        Layout.fillWidth: root.valueElide !== Text.ElideNone
        // A one-line value asks for its whole text and gives way only when the
        // row is short of room: capped by the row's own width, a row sized
        // while hidden kept the cap of its narrow hidden width.
        Layout.maximumWidth: root.valueElide === Text.ElideNone ? root.width * 0.6 : Math.ceil(valueMetrics.advanceWidth)
        Layout.preferredWidth: root.valueElide === Text.ElideNone ? -1 : Math.ceil(valueMetrics.advanceWidth)
        visible: !root.hasValueView
        text: root.value
        textFormat: Text.PlainText
        font: VudavTheme.labelFont
        color: root.valueColor
        wrapMode: root.valueElide === Text.ElideNone ? Text.Wrap : Text.NoWrap
        elide: root.valueElide
        horizontalAlignment: Text.AlignRight
        Accessible.ignored: true
    }

    Item {
        id: valueHolder

        objectName: "vudavInspectorRowValueView"
        Layout.alignment: Qt.AlignVCenter
        visible: root.hasValueView
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }

    TextMetrics {
        id: valueMetrics

        font: VudavTheme.labelFont
        text: root.value
    }

    // Here, not given as children: a child is taken for the value view.
    HoverHandler {
        id: hover

        enabled: root.help.length > 0
    }
    VudavToolTip {
        text: root.help
        shown: hover.hovered
    }
}
