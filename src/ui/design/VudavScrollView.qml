import QtQuick
import QtQuick.Controls

// A scroll view for content laid out to its own width: it scrolls up and
// down only. The sideways bar is off because, left on, it lies unseen along
// the lower edge and takes the clicks meant for what is scrolled under it.
ScrollView {
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
}
