import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The one control that drops a pending plan, always behind "Discard this
// plan?". It holds no plan: the caller notes the plan on screen when the
// question is `asked`, and its `discard` drops that plan only.
//
//   VudavDiscardPlanButton {
//       available: chat.discardPlanEnabled
//       onAsked: chat.askDiscardPlan()
//       onDiscard: chat.discardPlan()
//   }
//
// style: "secondary" or "dangerGhost".
VudavButton {
    id: root

    property string style: "secondary"
    // Whether the model holds a pending plan.
    property bool available: false
    property bool confirming: false

    signal asked()
    signal discard()

    objectName: "discardPlanButton"
    kind: root.style
    text: "Discard"
    enabled: root.available
    onClicked: {
        root.confirming = true
        root.asked()
    }

    // The question, made the first time it is asked, and named by file so
    // that the files that hold this button do not compile it.
    VudavOnDemand {
        id: question

        when: root.confirming
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "discardPlanDialog",
            title: "Discard this plan?",
            message: "The plan text is dropped and nothing runs. Ask Muse again to get a new plan.",
            confirmTitle: "Discard Plan",
            confirmObjectName: "discardPlanConfirm",
            cancelObjectName: "discardPlanCancel",
            shown: Qt.binding(() => root.confirming),
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        })
    }

    Connections {
        target: question.made

        function onConfirmed() {
            root.confirming = false
            root.discard()
        }
        function onCancelled() {
            root.confirming = false
        }
    }
}
