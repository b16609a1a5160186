import QtQuick
import QtQuick.Dialogs

// The composer's file panel, in a file of its own: the composer makes it the
// first time a person attaches, so a window that shows a chat does not load
// the dialogs module (and its libraries) before its first frame.
FileDialog {
    title: "Attach files or pictures to this message"
    fileMode: FileDialog.OpenFiles
}
