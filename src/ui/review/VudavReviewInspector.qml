import QtQuick
import Corvel.Ui

// The review's right-hand column: the approve, verification and ship cards,
// always all three and in that order, over the one session it is given.
VudavInspectorPanel {
    id: root

    required property QtObject model
    property VudavReviewSession session: null

    objectName: "reviewInspector"

    VudavApproveCard {
        model: root.model
        session: root.session
    }
    VudavVerificationCard {
        model: root.model
        session: root.session
    }
    VudavShipCard {
        model: root.model
        session: root.session
    }
}
