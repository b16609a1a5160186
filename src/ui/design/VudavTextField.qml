import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The one-line text field: the theme's text, placeholder and selection
// colours on the field fill, a hairline border, and an accent ring while it
// has the focus. Used in place of the Controls style's field, whose colours
// come from the platform palette and stay light in the dark appearance.
//
//   VudavTextField {
//       objectName: "routineNameField"
//       placeholderText: "Name"
//       Accessible.name: "Routine name"
//       text: model.name
//       onTextEdited: model.name = text
//   }
//
// Everything a TextField takes still applies (validator, echoMode, handlers);
// a caller that draws its own surface sets `background`.
T.TextField {
    id: root

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    padding: 6
    leftPadding: 10
    rightPadding: 10
    font: VudavTheme.bodyFont
    color: VudavTheme.text
    placeholderTextColor: VudavTheme.secondaryText
    selectionColor: VudavTheme.withOpacity(VudavTheme.accentFill, 0.3)
    selectedTextColor: VudavTheme.text
    verticalAlignment: TextInput.AlignVCenter
    // Qt's field keeps only the first 32,767 characters typed, pasted or set
    // and drops the rest without a word: a certificate chain saved as a
    // secret, an answer to the agent or a shell command went on cut short.
    maximumLength: 2147483647
    selectByMouse: true
    opacity: root.enabled ? 1.0 : 0.45
    Accessible.role: Accessible.EditableText
    cursorDelegate: VudavTextCursor {}

    // Nothing typed before is undone or redone from here on; the text stays.
    // Qt's field starts its history afresh only as its text is set to a
    // different one, or its length limit changes: the limit is moved and put
    // back, which keeps the text as it is.
    function forgetEdits() {
        const limit = root.maximumLength
        root.maximumLength = limit - 1
        root.maximumLength = limit
    }

    // Whose text the field shows, when it shows several in turn (one
    // routine's options after another's, one chat's pull request after
    // another's). Undo and redo start afresh when it changes: the words typed
    // for one left empty came back at Ctrl+Z in the next empty one.
    property string textHolder
    onTextHolderChanged: root.forgetEdits()

    // The template draws no placeholder of its own.
    Text {
        id: placeholder

        objectName: "vudavTextFieldPlaceholder"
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
        elide: Text.ElideRight
        visible: root.length === 0 && root.preeditText === ""
        Accessible.ignored: true
    }

    background: Rectangle {
        objectName: "vudavTextFieldBackground"
        implicitWidth: 200
        implicitHeight: 32
        radius: 6
        color: VudavTheme.ground2
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
    }
}
