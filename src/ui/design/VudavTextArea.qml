import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The multi-line text field: the one-line field's colours, font, border and
// focus ring, for notes, prompts and file contents. Inside a VudavScrollArea the
// background is drawn behind the scrolled area, so it stays put.
//
//   VudavScrollArea {
//       VudavTextArea {
//           objectName: "routinePromptField"
//           Accessible.name: "Prompt"
//           wrapMode: TextEdit.Wrap
//           typedText: model.prompt
//           onTypedTextChanged: model.prompt = typedText
//       }
//   }
T.TextArea {
    id: root

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding,
                            implicitBackgroundWidth + leftInset + rightInset,
                            placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding,
                             implicitBackgroundHeight + topInset + bottomInset,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    padding: 6
    leftPadding: 10
    rightPadding: 10
    font: VudavTheme.bodyFont
    color: VudavTheme.text
    placeholderTextColor: VudavTheme.secondaryText
    selectionColor: VudavTheme.withOpacity(VudavTheme.accentFill, 0.3)
    selectedTextColor: VudavTheme.text
    selectByMouse: true
    opacity: root.enabled ? 1.0 : 0.45
    Accessible.role: Accessible.EditableText
    cursorDelegate: VudavTextCursor {}

    // What the field holds as typed. Read and bind it, not `text`: a line too
    // long to lay out at every keystroke is held in pieces, which `text`
    // would break into lines, and a text bound to `text` would be set afresh
    // at each keystroke, taking the cursor and the undo steps with it.
    property alias typedText: inView.text

    // A long paste draws only the lines in view.
    VudavTextInView {
        id: inView
        field: root
    }

    // Nothing typed before is undone or redone from here on; the text stays.
    function forgetEdits() {
        inView.forgetEdits()
    }

    // Whose text the field shows, when it shows several in turn (the notes
    // of memory, say). Undo and redo start afresh when it changes: Qt's own
    // history goes only with a text set that differs, and the words typed
    // for a note left empty came back at Ctrl+Z in the next empty one.
    property string textHolder
    onTextHolderChanged: root.forgetEdits()

    // Makes the text `text` by one edit, which undo takes back.
    function editTo(text: string) {
        inView.editTo(text)
    }

    // Whether `typedText` is `text`, as `===` says but without the time
    // QML takes to compare long texts.
    function holdsTyped(text: string): bool {
        return inView.holds(text)
    }

    // Page Up and Page Down move the cursor by what the field shows, keeping
    // a line of the page before in sight, and Shift selects as they go, as in
    // the desktop's other editors: Qt's text edit pages only in a view it
    // scrolls itself, so here they did nothing. Before the first page and
    // past the last, the cursor goes to the start and to the end. The scroll
    // area the field is in follows the cursor. A field that shows all its
    // text leaves the keys to the view it is in.
    function movePage(pages: int, select: bool): bool {
        let shown = root.height
        for (let view = root.parent; view; view = view.parent) {
            if (view instanceof Flickable) {
                shown = Math.min(shown, view.height)
                break
            }
        }
        // Whole lines, so that the cursor lands in the middle of one.
        const textShown = shown - root.topPadding - root.bottomPadding
        if (root.contentHeight <= textShown + 0.5)
            return false
        const line = root.cursorRectangle
        const linesShown = Math.floor(textShown / line.height)
        const y = line.y + line.height / 2 + pages * Math.max(linesShown - 1, 1) * line.height
        const position = y < root.topPadding ? 0
                       : y >= root.topPadding + root.contentHeight ? root.length
                       : root.positionAt(line.x, y)
        if (select) {
            root.moveCursorSelection(position, TextEdit.SelectCharacters)
        } else {
            root.deselect()
            root.cursorPosition = position
        }
        return true
    }

    // Tab types a tab here, as in the desktop's other multi-line fields, and
    // Ctrl+Tab and Ctrl+Shift+Tab move on and back as they do there; left to
    // the text editor, Ctrl+Tab went to the first control of the sheet and
    // the controls after the field were out of the keyboard's reach.
    Keys.onPressed: (event) => {
        const pages = VudavPageKeys.pages(event.key, event.modifiers & ~Qt.ShiftModifier)
        if (pages !== 0) {
            event.accepted = root.movePage(pages, event.modifiers & Qt.ShiftModifier)
            return
        }
        if ((event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab) || !(event.modifiers & Qt.ControlModifier))
            return
        const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
        const next = root.nextItemInFocusChain(forward)
        if (next && next !== root) {
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
            event.accepted = true
        }
    }

    // The template draws no placeholder of its own.
    Text {
        id: placeholder

        objectName: "vudavTextAreaPlaceholder"
        x: root.leftPadding
        y: root.topPadding
        width: root.width - (root.leftPadding + root.rightPadding)
        height: root.height - (root.topPadding + root.bottomPadding)
        text: root.placeholderText
        textFormat: Text.PlainText
        font: root.font
        color: root.placeholderTextColor
        verticalAlignment: root.verticalAlignment
        horizontalAlignment: root.horizontalAlignment
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        visible: root.length === 0 && root.preeditText === ""
        Accessible.ignored: true
    }

    background: Rectangle {
        objectName: "vudavTextAreaBackground"
        implicitWidth: 200
        implicitHeight: 64
        radius: 6
        color: VudavTheme.ground2
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
    }
}
