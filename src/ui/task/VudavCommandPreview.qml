import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// A command the agent asks to run, in its safe visible form: folded to three
// lines when long, with a button that shows it in full. Expanding it once
// marks it revealed for good (the mark is the caller's, kept per request).
//
//   VudavCommandPreview { visibleCommand: card.visibleCommand; needsExpansion: card.needsExpansion
//                         expandTitle: card.expandTitle; revealed: card.revealed; onReveal: ... }
ColumnLayout {
    id: root

    property string visibleCommand
    property bool needsExpansion: false
    property bool hiddenCharacters: false
    property string expandTitle
    property bool revealed: false
    property bool expanded: false

    signal reveal()
    // The new state after a click; a caller that keeps the state binds `expanded`.
    signal expandToggled(bool expanded)

    spacing: 6

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: (root.needsExpansion && root.expanded ? Math.min(fullText.implicitHeight, 240) : foldedText.implicitHeight) + 16
        radius: 8
        color: VudavTheme.withOpacity(VudavTheme.text, 0.05)

        TextEdit {
            id: foldedText

            objectName: "commandText"
            visible: !(root.needsExpansion && root.expanded)
            x: 8
            y: 8
            width: parent.width - 16
            text: root.visibleCommand
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            font: VudavTheme.monoFont
            color: VudavTheme.text
            clip: true
            height: root.needsExpansion ? Math.min(implicitHeight, foldedMetrics.height * 3) : implicitHeight
            Accessible.name: "Command"
            Accessible.description: root.visibleCommand

            FontMetrics {
                id: foldedMetrics

                font: VudavTheme.monoFont
            }
        }
        VudavScrollArea {
            visible: root.needsExpansion && root.expanded
            x: 8
            y: 8
            width: parent.width - 16
            height: parent.height - 16
            T.ScrollBar.vertical.policy: T.ScrollBar.AlwaysOn

            TextEdit {
                id: fullText

                objectName: "commandTextFull"
                width: parent.width
                text: root.visibleCommand
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font: VudavTheme.monoFont
                color: VudavTheme.text
                Accessible.name: "Command"
                Accessible.description: root.visibleCommand
            }
        }
    }
    Text {
        objectName: "hiddenCharactersNote"
        visible: root.hiddenCharacters
        Layout.fillWidth: true
        text: "Contains hidden characters \u2014 shown as \u21E5 \u240D or \u27E8U+\u2026\u27E9."
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.warningText
        wrapMode: Text.WordWrap
    }
    RowLayout {
        visible: root.needsExpansion
        spacing: 8

        VudavButton {
            objectName: "showFullCommandButton"
            text: root.expanded ? "Collapse" : root.expandTitle
            onClicked: {
                const expanding = !root.expanded
                root.expanded = expanding
                if (expanding)
                    root.reveal()
                root.expandToggled(expanding)
            }
        }
        Text {
            objectName: "revealHint"
            visible: !root.revealed
            text: "Review the full command to allow it."
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
        }
    }
}
