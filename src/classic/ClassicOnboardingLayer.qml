import QtQuick
import QtQuick.Controls
import Corvel.Ui
import Corvel.Classic

// The first-run walkthrough over the classic window, held in an item so a
// loader can carry it; made only while the window asks for it.
Item {
    id: root

    required property QtObject model
    required property ClassicWindowModel window

    OnboardingView {
        parent: Overlay.overlay
        model: root.model
        replay: false
        visible: true
        onDone: root.window.showingOnboarding = false
    }
}
