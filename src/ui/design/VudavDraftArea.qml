import QtQuick
import Corvel.Ui

// A multi-line field kept in step with the `draft` of a view-model that says
// `changed()` when it changes. What is typed is written to the model; the
// model's own changes (a send, a chat switch, a restored draft) come back
// here, but not while the field's write is still under way: a write may make
// what holds the draft (the first key typed into a project without a chat
// makes the chat), and the empty draft seen in between must not replace what
// was typed.
//
//   VudavDraftArea { draftModel: composer }
VudavTextArea {
    id: root

    required property QtObject draftModel
    // Whose draft the field shows, when it shows several in turn (the
    // chats of the projects, say). Undo stays with it: a draft that reads
    // as the one before, as two empty ones do, leaves the text alone, and
    // the words typed for the one before came back at Ctrl+Z.
    property string draftHolder

    property bool writing: false

    function syncFromModel() {
        if (root.writing || root.holdsTyped(root.draftModel.draft))
            return
        // The model's own edit of what was typed (a list continued at
        // Return) is undone as a key typed is; set whole, the field would
        // forget every step before it.
        if (root.draftModel.rewritingDraft === true)
            root.editTo(root.draftModel.draft)
        else
            root.text = root.draftModel.draft
        root.cursorPosition = root.length
    }

    Component.onCompleted: root.syncFromModel()
    // A write of the field's own may make what holds the draft (a project's
    // first chat): what was typed stays undoable.
    onDraftHolderChanged: if (!root.writing) root.forgetEdits()
    onTypedTextChanged: {
        if (root.writing || root.holdsTyped(root.draftModel.draft))
            return
        root.writing = true
        root.draftModel.draft = root.typedText
        root.writing = false
        // The model may keep less than was typed, or nothing.
        root.syncFromModel()
    }
    Connections {
        target: root.draftModel
        function onChanged() { root.syncFromModel() }
    }
}
