import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// A titled fact card of the inspector whose content folds away under its header.
//
//   VudavInspectorCard {
//       objectName: "checksCard"
//       icon: "check"
//       title: "Checks"
//       ColumnLayout { VudavInspectorRow { key: "Tests"; value: "12 passed" } }
//   }
//
// Every card starts expanded; a click on the header folds or unfolds it at
// once. While folded the content is not built at all, so state inside it
// starts afresh on unfolding; nor is it built before the card is first
// shown, so a card its screen keeps hidden costs nothing. The header reads
// "Checks, expanded" / "Checks, collapsed".
T.Pane {
    id: root

    property string icon: "layers"
    property string title
    property bool collapsed: false
    default property Component content
    property bool shownOnce: false

    objectName: "vudavInspectorCard"
    Accessible.role: Accessible.Grouping
    Accessible.name: root.title
    width: parent ? parent.width : implicitWidth
    padding: 12
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    onVisibleChanged: root.shownOnce = root.shownOnce || root.visible

    // A control of the card that goes as it acts (Capture giving way to the
    // captured files) takes the keyboard with it: the keyboard goes on to
    // keyboardFallback when the card names one (a card whose rows come and
    // go names its own button), else to the card's first control, else to
    // its header.
    property Item keyboardFallback: null
    readonly property VudavFocusKeeper keyboard: VudavFocusKeeper {
        place: root
        onLost: {
            if (root.keyboardFallback !== null && VudavFocus.focusFirst([root.keyboardFallback]))
                return
            if (VudavFocus.focusNext(header, root) === null)
                header.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    Component.onCompleted: root.shownOnce = root.visible

    background: VudavBackground {
        material: "flat"
    }

    contentItem: ColumnLayout {
        spacing: 8

        T.AbstractButton {
            id: header

            objectName: "vudavInspectorCardHeader"
            Layout.fillWidth: true
            implicitWidth: headerRow.implicitWidth
            implicitHeight: headerRow.implicitHeight
            Accessible.role: Accessible.Button
            Accessible.name: root.title + ", " + (root.collapsed ? "collapsed" : "expanded")
            onClicked: root.collapsed = !root.collapsed

            RowLayout {
                id: headerRow

                anchors.fill: parent
                spacing: 6

                VudavIconView {
                    icon: root.icon
                    size: 12
                    color: VudavTheme.secondaryText
                }

                Text {
                    text: root.title
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.secondaryText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }

                VudavIconView {
                    objectName: "vudavInspectorCardChevron"
                    Layout.leftMargin: 4
                    icon: "chevron.down"
                    size: 10
                    color: VudavTheme.secondaryText
                    rotation: root.collapsed ? -90 : 0
                }
            }
        }

        Loader {
            objectName: "vudavInspectorCardContent"
            Layout.fillWidth: true
            // A layout takes the height an item has for one whose implicit
            // height is none: content that comes to show nothing would keep
            // the room it had.
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: !root.collapsed && root.shownOnce
            visible: active
            sourceComponent: root.content
        }
    }
}
