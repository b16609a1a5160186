import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// The one search and filter box: a magnifying glass, a borderless one-line
// field and, optionally, the palette's shortcut hint, on the flat material.
//
//   VudavSearchField {
//       objectName: "taskSearch"
//       prompt: "Search tasks"
//       onTextEdited: model.filter = text       // every keystroke; no debounce
//       onSubmitted: model.openFirst()          // Return
//   }
//
// The caller owns what typing filters and what Return does. To put the
// insertion point in the field call `focusInput()`; `inputFocused` follows it.
// `commandHint` is the display text of the palette shortcut (the shortcut
// helper's "Ctrl+K"); it only shows a key bound elsewhere.
T.Control {
    id: root

    property string prompt
    property alias text: input.text
    property bool showsCommandHint: false
    property string commandHint: "Ctrl+K"
    readonly property bool inputFocused: input.activeFocus

    signal submitted()
    signal textEdited()

    function focusInput() {
        input.forceActiveFocus()
    }
    // Focus given to the box (a sheet's first field) is meant for its text.
    onActiveFocusChanged: if (root.activeFocus && !input.activeFocus) input.forceActiveFocus()

    objectName: "vudavSearchField"
    Accessible.role: Accessible.Pane
    Accessible.name: root.prompt
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    implicitWidth: 240
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: VudavBackground {
        material: "flat"
    }

    contentItem: RowLayout {
        spacing: 8

        VudavIconView {
            icon: "magnifyingglass"
            size: 13
            color: VudavTheme.tertiaryText
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: input.implicitHeight

            T.TextField {
                id: input

                objectName: "vudavSearchFieldInput"
                anchors.fill: parent
                // The bare template sizes nothing itself.
                implicitHeight: contentHeight
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                selectionColor: VudavTheme.withOpacity(VudavTheme.accentFill, 0.3)
                selectedTextColor: VudavTheme.text
                cursorDelegate: VudavTextCursor {}
                verticalAlignment: TextInput.AlignVCenter
                placeholderText: root.prompt
                Accessible.role: Accessible.EditableText
                Accessible.name: root.prompt
                onAccepted: root.submitted()
                onTextEdited: root.textEdited()
            }

            Text {
                objectName: "vudavSearchFieldPrompt"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.length === 0 && input.preeditText === ""
                text: root.prompt
                textFormat: Text.PlainText
                font: input.font
                color: VudavTheme.tertiaryText
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }

        // Drawn here rather than as a VudavKeyHint: its own padding, radius and fill.
        Rectangle {
            objectName: "vudavSearchFieldHint"
            visible: root.showsCommandHint
            implicitWidth: hint.implicitWidth + 12
            implicitHeight: hint.implicitHeight + 4
            radius: 5
            color: VudavTheme.withOpacity(VudavTheme.text, 0.06)
            Accessible.ignored: true

            Text {
                id: hint

                anchors.centerIn: parent
                text: root.commandHint
                textFormat: Text.PlainText
                font: VudavTheme.monoFont
                color: VudavTheme.tertiaryText
            }
        }
    }
}
