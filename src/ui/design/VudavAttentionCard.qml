import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// A row for an item that asks for attention: a tinted icon tile, a title, a
// detail of at most two lines, and the caller's trailing view.
//
//   VudavAttentionCard {
//       objectName: "approvalCard"
//       icon: "shield"
//       tint: VudavTheme.warning
//       title: "Approval needed"
//       detail: "muse wants to run a command."
//       VudavButton { kind: "primary"; text: "Review" }   // the trailing view
//   }
//
// Take `tint` from a colour token. The tile is decorative; the title, the
// detail and the trailing view's own elements are read.
T.Pane {
    id: root

    property string icon: "flag"
    property color tint: VudavTheme.accent
    property string title
    property string detail
    default property alias trailing: trailingHolder.data

    objectName: "vudavAttentionCard"
    Accessible.role: Accessible.Pane
    Accessible.name: root.title
    padding: 12
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: VudavBackground {
        material: "level1"
    }

    contentItem: RowLayout {
        spacing: 12

        Rectangle {
            objectName: "vudavAttentionCardTile"
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
            Layout.alignment: Qt.AlignVCenter
            radius: 10
            color: VudavTheme.withOpacity(root.tint, 0.14)
            Accessible.ignored: true

            VudavIconView {
                anchors.centerIn: parent
                icon: root.icon
                size: 15
                color: root.tint
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: "vudavAttentionCardTitle"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: root.title
            }

            Text {
                objectName: "vudavAttentionCardDetail"
                Layout.fillWidth: true
                text: root.detail
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: root.detail
            }
        }

        // The trailing view never comes closer than 8 to the texts.
        Item {
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }

        Item {
            id: trailingHolder

            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
