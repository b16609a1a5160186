import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The agent CLI's update section: the protocol warning, what the update
// state shows and offers, and the tail of a running update's output. The
// home screen's runtime card shows it compact, the settings screen's CLI
// pane in full; both forms draw the same content.
//
//   VudavMuseUpdateSection { model: shell.model; compact: true }
ColumnLayout {
    id: root

    required property QtObject model
    property bool compact: false
    readonly property VudavMuseUpdateSectionModel section: VudavMuseUpdateSectionModel {
        model: root.model
    }

    objectName: "museUpdateSection"
    spacing: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: "Muse Code updates"

    // A button that says why it cannot act while it cannot.
    component ActionButton: VudavButton {
        id: action

        property string help

        Layout.alignment: Qt.AlignLeft
        HoverHandler {
            id: actionHover
        }
        VudavToolTip {
            text: action.help
            shown: actionHover.hovered
        }
    }

    Text {
        objectName: "museUpdateSchemaWarning"
        visible: text !== ""
        Layout.fillWidth: true
        text: root.section.schemaWarning
        textFormat: Text.PlainText
        font: VudavTheme.bodyFont
        color: VudavTheme.warningText
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: "Protocol warning: " + text
    }

    // The state's sentence: checking, up to date, updating, updated, or why
    // the check or the update did not go through (selectable, to copy it).
    // A running update's Stop stands beside it. Made, as the probe's note
    // below, only while there is something to say: a launch has nothing yet.
    Loader {
        active: root.section.stateText !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component {
            RowLayout {
                spacing: 8

                TextEdit {
                    objectName: "museUpdateStateText"
                    Layout.fillWidth: root.section.phase !== "updating"
                    readOnly: true
                    selectByMouse: true
                    text: root.section.stateText
                    font: VudavTheme.bodyFont
                    color: root.section.stateTone === "success" ? VudavTheme.successText
                         : root.section.stateTone === "danger" ? VudavTheme.dangerText : VudavTheme.secondaryText
                    wrapMode: TextEdit.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ActionButton {
                    objectName: "museUpdateStop"
                    visible: root.section.phase === "updating"
                    text: "Stop"
                    Accessible.name: "Stop the Muse Code update"
                    onClicked: root.section.stop()
                }
            }
        }
    }
    Loader {
        active: root.section.probeNote !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component {
            TextEdit {
                objectName: "museUpdateProbeNote"
                readOnly: true
                selectByMouse: true
                text: root.section.probeNote
                font: VudavTheme.captionFont
                color: VudavTheme.warningText
                wrapMode: TextEdit.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // An offer: the build, what it means, the update and its release notes.
    Loader {
        // Made only while shown: most windows never show it.
        active: root.section.phase === "available"
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component {
            ColumnLayout {
                objectName: "museUpdateOffer"
                spacing: 4

                Text {
                    objectName: "museUpdateOfferTitle"
                    Layout.fillWidth: true
                    text: root.section.offerTitle
                    textFormat: Text.PlainText
                    font: VudavTheme.labelFont
                    color: VudavTheme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "museUpdateOfferDetail"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: root.section.offerDetail
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8

                    ActionButton {
                        id: updateButton

                        objectName: "museUpdateButton"
                        text: "Update Muse…"
                        enabled: root.section.actionsEnabled
                        help: root.section.updateHelp
                        Accessible.name: root.section.updateName
                        onClicked: root.section.update()
                    }
                    VudavLink {
                        objectName: "museUpdateReleaseNotes"
                        visible: root.section.releaseNotes !== ""
                        height: updateButton.height
                        text: "Release notes"
                        url: root.section.releaseNotes
                        Accessible.name: root.section.releaseNotesName
                    }
                }
                Text {
                    objectName: "museUpdateBlockedReason"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: root.section.blockedReason
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.tertiaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    ActionButton {
        objectName: "museUpdateCheck"
        visible: text !== ""
        text: root.section.checkTitle
        enabled: root.section.actionsEnabled
        help: root.section.checkHelp
        Accessible.name: "Check for a newer Muse Code"
        onClicked: root.section.check()
    }

    Loader {
        // Made only while an update writes: the only text of the window in
        // its size of the code font, whose engine it would make with it.
        active: root.section.outputLines !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component {
            TextEdit {
                objectName: "museUpdateOutput"
                readOnly: true
                selectByMouse: true
                text: root.section.outputLines
                font.family: VudavTheme.monoFont.family
                font.pixelSize: 11
                color: VudavTheme.tertiaryText
                wrapMode: TextEdit.NoWrap
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
