import QtQuick
import QtQuick.Controls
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
ScrollView {
    id: root

    function reveal(item: Item): bool {
        return follower.reveal(item)
    }

    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    VudavFocusFollower {
        id: follower

        flickable: root.contentItem
    }
}
