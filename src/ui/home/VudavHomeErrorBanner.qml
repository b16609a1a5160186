import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The dismissible error line of the home screen and of its needs-attention
// section: a flag, the message with no line limit, and Dismiss.
//
//   VudavHomeErrorBanner { message: home.errorMessage; onDismissed: home.dismissError() }
//
// Hidden while the message is empty. Read as "Error: " and the message.
Item {
    id: root

    property string message
    signal dismissed()

    Layout.fillWidth: true
    visible: root.message !== ""
    implicitHeight: content.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: "Error: " + root.message

    // Made only while there is a message: most windows never show one.
    Loader {
        id: content

        anchors.fill: parent
        active: root.visible
        sourceComponent: Component {
            Item {
                implicitHeight: bannerRow.implicitHeight + 24

                VudavBackground {
                    anchors.fill: parent
                    material: "level1"
                }
                RowLayout {
                    id: bannerRow

                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    VudavIconView {
                        icon: "flag"
                        color: VudavTheme.dangerFill
                    }
                    Text {
                        objectName: "homeErrorText"
                        Layout.fillWidth: true
                        text: root.message
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                        wrapMode: Text.Wrap
                    }
                    VudavButton {
                        objectName: "homeErrorDismiss"
                        text: "Dismiss"
                        onClicked: root.dismissed()
                    }
                }
            }
        }
    }
}
