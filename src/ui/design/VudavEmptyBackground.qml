import QtQuick

// The design system's empty background: what the window shows where no
// screen is on display.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0.0; color: VudavTheme.ground2 }
        GradientStop { position: 1.0; color: VudavTheme.ground }
    }
}
