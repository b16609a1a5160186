import QtQuick
import QtQuick.Controls
import Corvel.Ui

// A borderless button that opens a list of check-mark entries: the session
// menus of the project chat's composer. Each entry is {title, value,
// checked}, or {section} for a heading, or {divider: true}; choosing an entry
// always reports its value, checked or not.
//
//   ProjectChatMenuButton { objectName: "permissionMenu"; title: menus.approvalTitle
//                           entries: menus.approvalEntries; onChosen: value => menus.setChatApproval(value) }
AbstractButton {
    id: root

    property string title
    property string symbol
    property string help
    property var entries: []
    property font labelFont: VudavTheme.captionFont
    property bool boxed: false

    signal chosen(string value, int index)

    padding: 0
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: root.title
    Accessible.description: root.help
    // A second click closes the menu again.
    onClicked: popup.visible ? popup.close() : popup.open()

    HoverHandler { id: hover }
    VudavToolTip { text: root.help; shown: hover.hovered && !popup.visible }

    contentItem: Row {
        spacing: 4
        leftPadding: root.boxed ? 8 : 0
        rightPadding: root.boxed ? 8 : 0
        topPadding: root.boxed ? 4 : 0
        bottomPadding: root.boxed ? 4 : 0
        opacity: root.enabled ? 1 : 0.45

        VudavIconView {
            visible: root.symbol !== ""
            icon: root.symbol
            size: root.labelFont.pixelSize
            color: VudavTheme.secondaryText
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: root.labelFont
            color: VudavTheme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        visible: root.boxed
        radius: 8
        color: VudavTheme.secondaryFill
    }

    Menu {
        id: popup

        objectName: root.objectName + "Popup"
        y: -height
        // A press on the button is left to its click: closed by the press,
        // the menu would open again at the release.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

        Instantiator {
            // Keyed: the view-model words its entries afresh on every change of
            // the model, many times a second in a live turn, and an open menu
            // would lose the entry under the pointer between press and release.
            model: VudavKeyedRows {
                keyField: "key"
                rows: root.entries.map((e, i) => Object.assign({
                    key: i + "|" + (e.value !== undefined ? e.value
                                   : e.section !== undefined ? "section:" + e.section
                                   : e.divider === true ? "divider"
                                   : "title:" + e.title)
                }, e))
            }
            onObjectAdded: (index, object) => popup.insertItem(index, object)
            onObjectRemoved: (index, object) => popup.removeItem(object)

            delegate: MenuItem {
                id: entry

                required property var modelData
                required property int index
                readonly property bool heading: entry.modelData.section !== undefined
                readonly property bool divider: entry.modelData.divider === true

                objectName: root.objectName + "Entry_" + entry.index
                enabled: !entry.heading && !entry.divider && entry.modelData.enabled !== false
                height: entry.divider ? 9 : implicitHeight
                text: entry.heading ? entry.modelData.section : (entry.modelData.title || "")
                Accessible.name: entry.text
                Accessible.checkable: !entry.heading && !entry.divider && entry.modelData.checked !== undefined
                Accessible.checked: entry.modelData.checked === true
                onTriggered: root.chosen(entry.modelData.value === undefined ? "" : entry.modelData.value, entry.index)

                contentItem: Item {
                    implicitWidth: entryText.implicitWidth + 16
                    implicitHeight: entry.divider ? 1 : entryText.implicitHeight

                    Rectangle {
                        visible: entry.divider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: VudavTheme.hairline
                    }
                    Text {
                        id: entryText

                        objectName: root.objectName + "EntryText_" + entry.index
                        visible: !entry.divider
                        text: (entry.modelData.checked === true ? "\u2713 " : "") + entry.text
                        textFormat: Text.PlainText
                        font: entry.heading ? VudavTheme.captionFont : VudavTheme.bodyFont
                        color: entry.heading ? VudavTheme.secondaryText : VudavTheme.text
                    }
                }
                background: Rectangle {
                    color: entry.highlighted && entry.enabled ? Qt.alpha(VudavTheme.text, 0.08) : "transparent"
                }
            }
        }
    }
}
