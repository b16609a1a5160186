import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui

// The small progress line a section shows while its operation runs.
RowLayout {
    spacing: 6
    Accessible.name: "Working\u2026"
    VudavSpinner {}
    Text { textFormat: Text.PlainText; text: "Working\u2026"; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
}
