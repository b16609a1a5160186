import QtQuick

// A part of a screen that many windows never show (a notice, a search bar,
// a terminal strip), made the first time it is shown and kept: hidden
// again, it keeps what it holds, such as a command half typed. The part
// fills the holder, and the holder takes the part's implicit size, so it
// sits in a layout as the part would; hidden, the layout passes it by.
//
//   VudavShownOnDemand {
//       when: screen.showsTerminalStrip
//       Layout.fillWidth: true
//       Item { … }
//   }
//
// Unlike a Loader's, its part may come from a file whose components are
// bound to their context. Ids inside are out of reach of the file around
// it; reach the part through `item`.
Item {
    id: root

    default property Component content
    // Or the part's file, with the properties it is made with: the file
    // around the holder then does not compile it, nor what it uses.
    property url source
    property var initial
    // Shown while this holds.
    property bool when: false
    // The part, once it was shown.
    property Item item: null

    visible: root.when
    implicitWidth: root.item ? root.item.implicitWidth : 0
    implicitHeight: root.item ? root.item.implicitHeight : 0

    onWhenChanged: root.make()
    Component.onCompleted: root.make()

    function make() {
        if (!root.when || root.item)
            return
        const made = root.content ? root.content.createObject(root)
                                  : Qt.createComponent(root.source).createObject(root, root.initial ?? {})
        made.anchors.fill = root
        root.item = made
    }
}
