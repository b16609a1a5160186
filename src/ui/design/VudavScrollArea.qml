import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A scroll view with the design system's scroll bars, and nothing else of
// its own: what it holds decides how it scrolls. VudavScrollView is the one
// for content laid out to its width.
T.ScrollView {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    // A view with nothing to scroll leaves the wheel to the view it is in:
    // a field or a section of a long page would otherwise take every turn
    // of the wheel over it and move nothing.
    wheelEnabled: root.contentHeight > root.availableHeight || root.contentWidth > root.availableWidth

    // Page Up and Page Down that the focused control left page the view; a
    // view with nothing to scroll leaves them to the view it is in, as it
    // does the wheel.
    Keys.onPressed: (event) => {
        const pages = VudavPageKeys.pages(event.key, event.modifiers)
        if (pages !== 0)
            event.accepted = VudavPageKeys.scroll(root.contentItem, pages)
    }

    T.ScrollBar.vertical: VudavScrollBar {
        id: verticalBar

        parent: root
        x: root.mirrored ? 0 : root.width - width
        y: root.topPadding
        height: root.availableHeight
        active: horizontalBar.active
    }

    T.ScrollBar.horizontal: VudavScrollBar {
        id: horizontalBar

        parent: root
        x: root.leftPadding
        y: root.height - height
        width: root.availableWidth
        active: verticalBar.active
    }
}
