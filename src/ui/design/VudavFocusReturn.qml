import QtQuick
import Corvel.Ui

// A button that goes disabled as it works, and stays so once its work is
// done (Save, with nothing left to save), would keep the keyboard of the
// person who pressed it on a control that no longer answers. `arm()` at the
// press; once `working` has turned false, a keyboard that fell back inside
// `place` goes to `target`, where the person goes on. A button that only
// pauses while it works takes the keyboard back itself (VudavButton), and a
// control that hides or goes is VudavFocusKeeper's.
//
//   VudavFocusReturn { id: back; place: group; target: keyField; working: content.busy }
//   VudavButton { onClicked: { back.arm(); content.save() } }
QtObject {
    id: giver

    required property Item place
    required property Item target
    property bool working: false

    property bool armed: false
    function arm(): void {
        giver.armed = true
    }
    onWorkingChanged: if (!giver.working && giver.armed) Qt.callLater(giver.giveBack)
    function giveBack(): void {
        giver.armed = false
        if (VudavFocus.fellBack(giver.place))
            giver.target.forceActiveFocus(Qt.OtherFocusReason)
    }
}
