import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// A row of mutually exclusive segments: one choice among a few, all visible.
//
//   VudavSegmentedControl {
//       objectName: "viewModePicker"; Accessible.name: "View"
//       segments: [ { value: "tree", title: "Tree", objectName: "modeTree" }, ... ]
//       current: root.mode
//       onActivated: (value) => root.mode = value
//   }
//
// The control never writes `current` itself: the owner binds it to its state
// and answers `activated`, so the state stays the one source of the choice.
// Left and Right move the choice while the control has focus.
FocusScope {
    id: root

    property var segments: []
    property string current: ""

    signal activated(string value)

    function indexOfCurrent(): int {
        for (let i = 0; i < root.segments.length; ++i)
            if (root.segments[i].value === root.current)
                return i;
        return -1;
    }

    function step(delta: int) {
        if (root.segments.length === 0)
            return;
        const from = Math.max(0, root.indexOfCurrent());
        const to = Math.min(root.segments.length - 1, Math.max(0, from + delta));
        if (to !== from || root.indexOfCurrent() < 0)
            root.activated(root.segments[to].value);
    }

    implicitWidth: strip.implicitWidth + 4
    implicitHeight: strip.implicitHeight + 4
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList
    Keys.onLeftPressed: root.step(-1)
    Keys.onRightPressed: root.step(1)

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: VudavTheme.secondaryFill
        border.width: root.activeFocus ? 2 : 0
        border.color: VudavTheme.accent
    }

    RowLayout {
        id: strip

        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: root.segments

            delegate: Rectangle {
                id: segment

                required property var modelData
                readonly property bool selected: segment.modelData.value === root.current

                objectName: segment.modelData.objectName || ("segment:" + segment.modelData.value)
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitWidth: label.implicitWidth + 22
                implicitHeight: label.implicitHeight + 8
                radius: 5
                color: segment.selected ? VudavTheme.opaqueCard : "transparent"
                border.width: segment.selected ? 1 : 0
                border.color: VudavTheme.cardStroke
                opacity: root.enabled ? 1 : 0.45
                Accessible.role: Accessible.PageTab
                Accessible.name: segment.modelData.title
                Accessible.checkable: true
                Accessible.checked: segment.selected
                Accessible.onPressAction: root.activated(segment.modelData.value)

                Text {
                    id: label

                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 8)
                    text: segment.modelData.title
                    textFormat: Text.PlainText
                    font: VudavTheme.buttonFont
                    color: segment.selected ? VudavTheme.text : VudavTheme.secondaryText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.ignored: true
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: root.enabled
                    onClicked: {
                        root.forceActiveFocus();
                        if (!segment.selected)
                            root.activated(segment.modelData.value);
                    }
                }
            }
        }
    }
}
