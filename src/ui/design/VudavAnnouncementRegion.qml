import QtQuick
import Corvel.Ui

// The hidden alert element through which Announcer texts reach screen
// readers. The window holds exactly one; views call Announcer.announce().
Item {
    objectName: "vudavAnnouncementRegion"
    width: 0
    height: 0
    Accessible.role: Accessible.AlertMessage
    Accessible.name: Announcer.lastAnnouncement
}
