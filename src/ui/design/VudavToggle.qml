import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// An on/off switch row: the title at the leading edge, a capsule track with
// a white knob at the trailing edge. A click anywhere on the row toggles.
//
//   VudavToggle { objectName: "autoCheckpointToggle"; title: "Create checkpoints"; checked: model.on
//                 onToggled: model.on = checked }
//
// The knob slides in 0.15 s, at once under Reduce Motion. Disabled: the row
// at 0.45 and the track without colour. Read as a check box with its title
// and "On" / "Off".
T.AbstractButton {
    id: root

    property string title

    objectName: "vudavToggle"
    checkable: true
    text: root.title
    Accessible.role: Accessible.CheckBox
    Accessible.name: root.title
    Accessible.description: root.checked ? "On" : "Off"
    Accessible.checkable: true
    Accessible.checked: root.checked
    // A reader's press goes as a click does. Qt's own flips `checked` alone,
    // also while the switch is off: the switch read as changed, and nothing
    // behind it did.
    Accessible.onPressAction: root.pressFromReader()
    Accessible.onToggleAction: root.pressFromReader()
    function pressFromReader() {
        if (!root.enabled)
            return
        root.toggle()
        root.toggled()
        root.clicked()
    }
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 0
    opacity: root.enabled ? 1.0 : 0.45

    contentItem: RowLayout {
        spacing: 10

        // A switch without a title (a card's own switch, named for the
        // reader) is the track alone, so its focus ring hugs the track.
        Text {
            objectName: "vudavToggleTitle"
            visible: root.title.length > 0
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.text
            elide: Text.ElideRight
            Accessible.ignored: true
        }

        Item {
            visible: root.title.length > 0
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }

        Rectangle {
            id: track

            objectName: "vudavToggleTrack"
            readonly property color fill: root.checked ? VudavTheme.accentFill : VudavTheme.withOpacity(VudavTheme.text, 0.18)

            Layout.preferredWidth: 40
            Layout.preferredHeight: 24
            radius: 12
            color: root.enabled ? track.fill : VudavTheme.greyed(track.fill)
            border.width: root.checked ? 0 : 1
            border.color: root.enabled ? VudavTheme.tertiaryText : VudavTheme.greyed(VudavTheme.tertiaryText)
            Accessible.ignored: true

            Item {
                objectName: "vudavToggleKnob"
                width: 24
                height: 24
                x: root.checked ? track.width - width : 0

                Behavior on x {
                    enabled: !VudavTheme.reduceMotion
                    NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
                }

                // A soft edge in place of a blurred shadow.
                Rectangle {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    radius: 10
                    color: Qt.rgba(0, 0, 0, 0.16)
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                    border.width: 0.5
                    border.color: VudavTheme.hairline
                }
            }
        }
    }
}
