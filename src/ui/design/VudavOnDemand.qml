import QtQuick

// A popup (a menu, an alert) made the first time it is wanted, and kept: a
// window starts without the many it may never show. Declare it inside and
// reach it through make(); the holder takes no room. The popup is shown
// over the item the holder is declared in, as if it were declared there.
//
//   VudavOnDemand {
//       id: alert
//       VudavAlert { objectName: "windowAlert" }
//   }
//   … alert.make().show(title, detail)
//
// Properties the popup reads can live on the holder, so they can be set
// before the popup exists.
Item {
    id: root

    default property Component content
    // The popup, once it was wanted.
    property QtObject made: null

    visible: false

    function make() {
        if (!root.made)
            root.made = root.content.createObject(root, { "parent": root.parent })
        return root.made
    }
}
