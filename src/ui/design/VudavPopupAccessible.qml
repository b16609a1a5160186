import QtQuick

// What assistive technologies read for a popup (a sheet, a dialog, an alert).
// Qt reads every popup as a dialog, but names it nothing, whatever its title:
// this names it, and gives it a description, on the item that stands for it.
//
//   VudavSheet {
//       id: sheet
//       VudavPopupAccessible { popup: sheet; name: "Rename chat" }
//   }
QtObject {
    id: root

    required property QtObject popup
    property string name
    property string description

    // The popup's own item holds its content item.
    readonly property Item popupItem: root.popup && root.popup.contentItem ? root.popup.contentItem.parent : null

    readonly property Binding nameBinding: Binding {
        target: root.popupItem
        property: "Accessible.name"
        value: root.name
        when: root.name !== ""
    }
    readonly property Binding descriptionBinding: Binding {
        target: root.popupItem
        property: "Accessible.description"
        value: root.description
        when: root.description !== ""
    }
}
