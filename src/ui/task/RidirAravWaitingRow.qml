import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// A request waiting in another chat: where it waits and a button that opens
// that chat.
//
//   RidirAravWaitingRow { icon: "shield"; text: "Waiting in Alpha › Fix"; onOpen: ... }
Item {
    id: root

    property string icon
    property string text
    property string accessibleName
    property string tooltip

    signal open()

    implicitHeight: row.implicitHeight + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: root.accessibleName

    VudavBackground {
        anchors.fill: parent
        material: "flat"
    }
    RowLayout {
        id: row

        x: 12
        y: 8
        width: root.width - 24
        spacing: 8

        VudavIconView {
            icon: root.icon
            size: 14
            color: VudavTheme.accentFill
            Accessible.ignored: true
        }
        Text {
            objectName: "waitingText"
            Layout.fillWidth: true
            Layout.minimumWidth: 8
            text: root.text
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.secondaryText
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        VudavButton {
            objectName: "openWaitingChatButton"
            text: "Open"
            onClicked: root.open()
            VudavToolTip { text: root.tooltip; shown: parent.hovered }
        }
    }
}
