import QtQuick
import Corvel.Ui

// A status view inside a capsule tinted with the state's dot colour.
//
//   VudavStatusPill { status: "stale" }
//
// Same states and reading as VudavStatusView.
Rectangle {
    id: root

    property string status: "unknown"
    readonly property var look: VudavTheme.statusLook(root.status)

    objectName: "vudavStatusPill"
    implicitWidth: view.implicitWidth + 20
    implicitHeight: view.implicitHeight + 8
    radius: height / 2
    color: VudavTheme.withOpacity(VudavTheme.colorNamed(root.look.dotColor), 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: root.look.label

    VudavStatusView {
        id: view

        anchors.centerIn: parent
        status: root.status
        Accessible.ignored: true
    }
}
