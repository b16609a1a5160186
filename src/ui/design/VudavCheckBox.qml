import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A check box with a label that wraps beside it.
//
//   VudavCheckBox { objectName: "partialAcknowledgement"; text: card.acknowledgeText
//                   checked: card.ticked; onToggled: card.ticked = checked }
//
// The box sits at the label's first line; ticked it is filled with the
// accent and carries a check mark in the colour drawn on the accent, so the
// state reads in the light and the dark appearance alike. Disabled: 0.45.
// Read as a check box named by its label.
T.CheckBox {
    id: root

    objectName: "vudavCheckBox"
    Accessible.name: root.text
    // A reader's press goes as a click does. Qt's own flips `checked` alone,
    // also while the box is off: it read as ticked, and nothing behind it
    // changed.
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
    implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight) + topPadding + bottomPadding
    padding: 0
    spacing: 8
    font: VudavTheme.bodyFont
    opacity: root.enabled ? 1.0 : 0.45

    indicator: Rectangle {
        objectName: "vudavCheckBoxBox"
        x: root.leftPadding
        // Level with the first line of the label, however many lines follow.
        y: root.topPadding + Math.max(0, (label.firstLineHeight - height) / 2)
        implicitWidth: 16
        implicitHeight: 16
        radius: 4
        color: root.checked ? VudavTheme.accentFill : VudavTheme.withOpacity(VudavTheme.text, 0.06)
        border.width: root.checked ? 0 : 1
        border.color: root.visualFocus ? VudavTheme.accentFill : VudavTheme.secondaryText

        VudavIconView {
            objectName: "vudavCheckBoxMark"
            anchors.centerIn: parent
            visible: root.checked
            icon: "checkmark"
            size: 12
            color: VudavTheme.foregroundOnAccent
        }
    }

    contentItem: VudavChoiceLabel {
        id: label

        control: root
    }
}
