import QtQuick
import Corvel.Ui

// The heading line above a group of rows: a title at the leading edge and
// an optional caption at the trailing edge, on one baseline, at least 8 apart.
//
//   VudavSectionHeader { title: "Projects"; caption: "3" }
//
// Leave caption undefined for none (an empty text still counts as a caption).
// Read as one element holding both texts.
Item {
    id: root

    property string title
    property var caption: undefined
    readonly property bool hasCaption: root.caption !== undefined && root.caption !== null

    objectName: "vudavSectionHeader"
    implicitWidth: titleText.implicitWidth + 8 + (root.hasCaption ? captionText.implicitWidth : 0)
    implicitHeight: Math.max(titleText.implicitHeight, root.hasCaption ? captionText.implicitHeight : 0)
    Accessible.role: Accessible.Heading
    Accessible.name: root.hasCaption ? root.title + ", " + root.caption : root.title

    Text {
        id: titleText

        objectName: "vudavSectionHeaderTitle"
        anchors.left: parent.left
        anchors.top: parent.top
        width: Math.min(implicitWidth, root.width - 8 - (root.hasCaption ? captionText.implicitWidth : 0))
        text: root.title
        textFormat: Text.PlainText
        font: VudavTheme.sectionFont
        color: VudavTheme.secondaryText
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    Text {
        id: captionText

        objectName: "vudavSectionHeaderCaption"
        anchors.right: parent.right
        anchors.baseline: titleText.baseline
        visible: root.hasCaption
        text: root.hasCaption ? String(root.caption) : ""
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.tertiaryText
        Accessible.ignored: true
    }
}
