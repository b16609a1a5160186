import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A scroll view for content laid out to its own width: it scrolls up and
// down only, and keeps the keyboard focus in sight, so Tab never walks on
// below its edge. The sideways bar is off because, left on, it lies unseen
// along the lower edge and takes the clicks meant for what is scrolled
// under it.
//
//   VudavScrollView {
//       id: scroller
//       ColumnLayout { width: scroller.availableWidth; ... }
//   }
//
// `reveal(item)` scrolls an item of the content into sight without moving
// the focus.
VudavScrollArea {
    id: root

    function reveal(item: Item): bool {
        return root.focusFollower.reveal(item)
    }

    // Held as a property, not as a child: a child would land in the content
    // ahead of the view's own ListView or Flickable, so the scroll view would
    // wrap that in a Flickable of its own, where it shows nothing.
    readonly property VudavFocusFollower focusFollower: VudavFocusFollower {
        flickable: root.contentItem
        followsLayout: true
    }

    contentWidth: availableWidth
    T.ScrollBar.horizontal.policy: T.ScrollBar.AlwaysOff
}
