import QtQuick

// A popup (a menu, an alert, a sheet) made the first time it is wanted, and
// kept: a window starts without the many it may never show. Declare it
// inside and reach it through make(); the holder takes no room. The popup
// is shown over the item the holder is declared in, as if it were declared
// there.
//
//   VudavOnDemand {
//       id: alert
//       VudavAlert { objectName: "windowAlert" }
//   }
//   … alert.make().show(title, detail)
//
// A sheet that follows its view-model's flag is made the first time the
// flag is set: bind `when` to the flag, and the sheet's `shown` to `when`.
//
//   VudavOnDemand {
//       id: rename
//       when: sidebar.renaming
//       VudavSheet { shown: rename.when; … }
//   }
//
// Properties the popup reads can live on the holder, so they can be set
// before the popup exists. Inside the holder a binding's name is looked up
// on its own object before the file's ids: hand on through the holder an id
// that the popup also has as a property (`inspector: inspector` binds the
// popup's property to itself).
//
// A popup of a file of its own can be named by `source` instead, with the
// properties it is made with in `initial`: the window's own file then does
// not compile it, nor what it uses, before its first frame. Its signals are
// answered from a Connections whose target is `made`.
//
//   VudavOnDemand {
//       id: alert
//       source: "VudavAlert.qml"
//       initial: ({ objectName: "windowAlert" })
//   }
Item {
    id: root

    default property Component content
    property url source
    // Left unset, not an empty object: every holder would make one as the
    // window is made, for the few that name a file.
    property var initial
    // The popup, once it was wanted.
    property QtObject made: null
    // Makes the popup once this holds.
    property bool when: false

    visible: false

    onWhenChanged: {
        if (root.when)
            root.make()
    }
    Component.onCompleted: {
        if (root.when)
            root.make()
    }

    // Made as a child of the item the holder is declared in, the popup is
    // shown over it unless the popup names its own parent (the overlay).
    function make() {
        if (!root.made) {
            if (root.content)
                root.made = root.content.createObject(root.parent)
            else
                root.made = Qt.createComponent(root.source).createObject(root.parent, root.initial ?? {})
        }
        return root.made
    }
}
