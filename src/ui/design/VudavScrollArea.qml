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

    // Page Up and Page Down that the focused control left scroll by what the
    // view shows, less a little kept in sight; a view with nothing to scroll
    // leaves them to the view it is in, as it does the wheel.
    Keys.onPressed: (event) => {
        if ((event.key !== Qt.Key_PageUp && event.key !== Qt.Key_PageDown) || (event.modifiers & ~Qt.KeypadModifier)
                || root.contentHeight <= root.availableHeight)
            return
        const view = root.contentItem
        const step = Math.max(root.availableHeight - 40, root.availableHeight / 2)
        const most = view.originY + root.contentHeight - root.availableHeight
        view.contentY = Math.min(most, Math.max(view.originY, view.contentY + (event.key === Qt.Key_PageDown ? step : -step)))
        event.accepted = true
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
