import QtQuick
import Corvel.Ui

// The composer's file panel, in a file of its own: the composer makes it the
// first time a person attaches, so a window that shows a chat makes none of
// it before its first frame. It is the window's own panel, as Qt's file
// panel here chooses one file at a time and starts in the process's working
// folder.
VudavFolderPanel {
    objectName: "attachPanel"
    title: "Attach files or pictures to this message"
    choosesFiles: true
    choosesSeveral: true
}
