import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// One choice of a group, with a label that wraps beside it; the buttons of
// one parent item exclude each other.
//
//   VudavRadioButton { objectName: "importIntoPersonal"; text: "Personal memory — every project"
//                      checked: !model.importToProject; onToggled: if (checked) model.importToProject = false }
//
// Drawn as the check box is: the ring sits at the label's first line and,
// chosen, is filled with the accent around a dot in the colour drawn on the
// accent, so the state reads in the light and the dark appearance alike.
// Disabled: 0.45. Read as a radio button named by its label.
T.RadioButton {
    id: root

    objectName: "vudavRadioButton"
    Accessible.name: root.text
    // A reader's press goes as a click does. Qt's own sets `checked` alone,
    // also while the choice is off: it read as chosen, and nothing behind it
    // changed.
    Accessible.onPressAction: root.pressFromReader()
    Accessible.onToggleAction: root.pressFromReader()
    function pressFromReader() {
        if (!root.enabled)
            return
        if (!root.checked) {
            root.toggle()
            root.toggled()
        }
        root.clicked()
    }
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight) + topPadding + bottomPadding
    padding: 0
    spacing: 8
    font: VudavTheme.bodyFont
    opacity: root.enabled ? 1.0 : 0.45

    indicator: Rectangle {
        objectName: "vudavRadioButtonRing"
        x: root.leftPadding
        y: root.topPadding + Math.max(0, (label.firstLineHeight - height) / 2)
        implicitWidth: 16
        implicitHeight: 16
        radius: width / 2
        color: root.checked ? VudavTheme.accentFill : VudavTheme.withOpacity(VudavTheme.text, 0.06)
        border.width: root.checked ? 0 : 1
        border.color: root.visualFocus ? VudavTheme.accentFill : VudavTheme.secondaryText

        Rectangle {
            objectName: "vudavRadioButtonDot"
            anchors.centerIn: parent
            visible: root.checked
            width: 6
            height: 6
            radius: 3
            color: VudavTheme.foregroundOnAccent
        }
    }

    contentItem: VudavChoiceLabel {
        id: label

        control: root
    }
}
