import QtQuick
import Corvel.Ui

// The older terminal block's surface: square corners, a translucent fill of
// the terminal background in place of tinted glass. Text inside sets its own
// monospaced font (VudavTheme.monoFont) and terminal colours
// (VudavTheme.corvel.terminalText, terminalDim, terminalError).
//
//   Item {
//       CorvelTerminal { anchors.fill: parent }
//       Text { font: VudavTheme.monoFont; color: VudavTheme.corvel.terminalText; ... }
//   }
Rectangle {
    objectName: "corvelTerminal"
    Accessible.name: "Terminal"
    Accessible.ignored: true
    color: VudavTheme.withOpacity(VudavTheme.corvel.terminalBackground, 0.9)
}
