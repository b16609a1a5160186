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
        Layout.maximumWidth: root.width * 0.6
        visible: !root.hasValueView
        text: root.value
        textFormat: Text.PlainText
        font: VudavTheme.labelFont
        color: root.valueColor
        wrapMode: Text.Wrap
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
}
