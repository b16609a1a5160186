import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The placeholder of a screen that cannot be shown here.
Item {
    id: root

    property string title
    property string reason
    property string symbol: "hourglass"

    Accessible.role: Accessible.StaticText
    Accessible.name: root.title

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8
        width: Math.min(parent.width - 40, 420)

        VudavIconView {
            icon: root.symbol === "hourglass" ? "timer" : root.symbol
            size: 28
            color: VudavTheme.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Text {
            text: root.reason
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
