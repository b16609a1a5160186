import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The review overlay over the whole window: the snapshot's changed files,
// the selected file's diff, and the column of approve and ship cards over
// the review session the window shell passes in. From 1280 logical pixels
// up the column stands beside the diff; below that a sheet holds it.
Item {
    id: root

    required property QtObject model
    property VudavReviewSession session: null
    // The comments the creator starts the review with; the screen keeps its
    // own list from then on.
    property var comments: []

    signal identityChange()
    signal finished()

    objectName: "reviewScreen"
    Accessible.role: Accessible.Dialog
    Accessible.name: "Review"

    VudavReviewScreenModel {
        id: screen

        model: root.model
        sharedSession: root.session
        width: root.width
        onIdentityChanged: root.identityChange()
        onDone: root.finished()
        Component.onCompleted: screen.comments = root.comments
    }

    Component.onCompleted: screen.appear()

    Shortcut {
        sequence: "Escape"
        onActivated: screen.cancel()
    }
    // The compact toolbar's "Approve…" and "Request changes…" take the
    // approve card's keys while the card is out of sight; with the sheet
    // open they are gone and the keys reach the card inside it.
    Shortcut {
        sequence: screen.approveKeys
        enabled: !screen.wide && !screen.session.showCompactActions
        onActivated: screen.openCompactActions()
    }
    Shortcut {
        sequence: screen.requestKeys
        enabled: !screen.wide && !screen.session.showCompactActions
        onActivated: screen.openCompactRequest()
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.35
    }
    MouseArea {
        // Nothing below the overlay takes a click.
        anchors.fill: parent
    }

    Item {
        anchors.fill: parent
        anchors.margins: 24

        VudavBackground {
            anchors.fill: parent
            material: "level1"
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    objectName: "reviewTitle"
                    text: "Review"
                    textFormat: Text.PlainText
                    font: VudavTheme.titleFont
                    color: VudavTheme.text
                    Accessible.name: text
                }
                Text {
                    objectName: "reviewSnapshotLine"
                    visible: text.length > 0
                    text: screen.snapshotLine
                    textFormat: Text.PlainText
                    font: VudavTheme.monoFont
                    color: VudavTheme.tertiaryText
                    Accessible.name: text
                }
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "backToTaskButton"
                    text: "Back to task"
                    onClicked: root.finished()
                }
            }

            RowLayout {
                objectName: "reviewCompactToolbar"
                visible: !screen.wide
                Layout.fillWidth: true
                spacing: 8
                VudavButton {
                    objectName: "reviewActionsButton"
                    text: "Review actions"
                    Accessible.name: "Review actions: approval, checks, and ship"
                    onClicked: screen.openCompactActions()
                }
                VudavButton {
                    objectName: "compactApproveButton"
                    visible: !screen.session.showCompactActions
                    text: "Approve…"
                    Accessible.name: screen.compactApproveAccessibleName
                    onClicked: screen.openCompactActions()
                }
                VudavButton {
                    objectName: "compactRequestButton"
                    visible: !screen.session.showCompactActions
                    text: "Request changes…"
                    Accessible.name: screen.compactRequestAccessibleName
                    onClicked: screen.openCompactRequest()
                }
                Item { Layout.fillWidth: true }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12

                VudavReviewSidebar {
                    id: sidebar
                    Layout.preferredWidth: 252
                    Layout.maximumWidth: 252
                    Layout.fillHeight: true
                    model: root.model
                    commentCount: screen.comments.length
                    unresolvedComments: screen.unresolvedComments
                    // What the sidebar's controls leave page the diff.
                    Keys.onPressed: (event) => {
                        const pages = VudavPageKeys.pages(event.key, event.modifiers)
                        if (pages !== 0)
                            event.accepted = diffPane.page(pages)
                    }
                }

                // The diff over the summary card. Anchored, not a layout of
                // its own: the card grows as its reply wraps to the width it
                // is given, and a layout nested here, kept at the same size
                // by the row, would not arrange it again.
                Item {
                    objectName: "reviewCentre"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    implicitWidth: Math.max(diffPane.implicitWidth, summaryCard.visible ? summaryCard.implicitWidth : 0)
                    implicitHeight: diffPane.implicitHeight + (summaryCard.visible ? 12 + summaryCard.height : 0)

                    VudavReviewDiffView {
                        id: diffPane
                        anchors {
                            left: parent.left
                            right: parent.right
                            top: parent.top
                            bottom: summaryCard.visible ? summaryCard.top : parent.bottom
                            bottomMargin: summaryCard.visible ? 12 : 0
                        }
                        model: root.model
                        comments: screen.comments
                        showComments: sidebar.showComments
                        onCommentResolved: (id, resolved) => screen.setCommentResolved(id, resolved)
                    }
                    VudavReviewSummary {
                        id: summaryCard
                        visible: sidebar.showSummary
                        anchors {
                            left: parent.left
                            right: parent.right
                            bottom: parent.bottom
                        }
                        height: Math.min(220, implicitHeight)
                        model: root.model
                    }
                }

                Loader {
                    objectName: "reviewInspectorColumn"
                    active: screen.wide
                    visible: active
                    Layout.preferredWidth: 302
                    Layout.maximumWidth: 302
                    Layout.fillHeight: true
                    sourceComponent: inspectorColumn
                }
            }
        }
    }

    Component {
        id: inspectorColumn

        VudavReviewInspector {
            model: root.model
            session: screen.session
        }
    }

    VudavCompactSheet {
        objectName: "reviewActionsSheet"
        title: "Review actions"
        open: !screen.wide && screen.session.showCompactActions
        minimumWidth: 400
        minimumHeight: 500
        content: inspectorColumn
        onDone: screen.cancel()
    }
}
