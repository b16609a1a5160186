import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The window's root view: the rail at the left, the selected screen beside
// it under up to three banners, the removal confirmation and, later, the
// review layer. All logic lives in the shell view-model (`shell`); this file
// lays out, binds and forwards events.
Item {
    id: root

    required property QtObject shell

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground
    }

    RowLayout {
        id: mainLayer

        objectName: "shellMainLayer"
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        enabled: !root.shell.showReview
        Accessible.ignored: root.shell.showReview

        VudavRail {
            shell: root.shell
            Layout.fillHeight: true
            Layout.preferredWidth: 76
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            // A removal or data load the model could not finish.
            Item {
                objectName: "recoveryBanner"
                visible: root.shell.recoveryError !== ""
                Layout.fillWidth: true
                implicitHeight: recoveryRow.implicitHeight + 24
                Accessible.role: Accessible.Grouping
                Accessible.name: root.shell.recoveryError

                VudavBackground {
                    anchors.fill: parent
                    material: "level1"
                }
                RowLayout {
                    id: recoveryRow

                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    VudavIconView {
                        icon: "flag"
                        color: VudavTheme.dangerFill
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.shell.recoveryError
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                        wrapMode: Text.WordWrap
                    }
                    VudavButton {
                        objectName: "retryRecoveryButton"
                        text: "Retry recovery"
                        onClicked: root.shell.retryRecovery()
                    }
                }
            }

            // The shell's own error banner.
            Item {
                objectName: "errorBanner"
                visible: root.shell.errorMessage !== ""
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 24
                Accessible.role: Accessible.AlertMessage
                Accessible.name: root.shell.errorMessage

                Rectangle {
                    anchors.fill: parent
                    radius: VudavTheme.corvel.bannerRadius
                    color: VudavTheme.withOpacity(VudavTheme.corvel.bannerDanger, 0.14)
                    border.color: VudavTheme.withOpacity(VudavTheme.corvel.bannerDanger, 0.35)
                }
                RowLayout {
                    id: errorRow

                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    VudavIconView {
                        icon: "flag"
                        color: VudavTheme.dangerFill
                    }
                    Text {
                        objectName: "errorBannerText"
                        Layout.fillWidth: true
                        text: root.shell.errorMessage
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                        wrapMode: Text.WordWrap
                    }
                    VudavButton {
                        objectName: "dismissErrorButton"
                        text: "Dismiss"
                        onClicked: root.shell.dismissError()
                    }
                }
            }

            // The project remembered from the last run is gone.
            Item {
                objectName: "navigationRestoreBanner"
                visible: root.shell.restoreIssueDetail !== ""
                Layout.fillWidth: true
                implicitHeight: restoreRow.implicitHeight + 16
                Accessible.role: Accessible.Grouping
                Accessible.name: "Previously open project unavailable. " + root.shell.restoreIssueDetail

                VudavBackground {
                    anchors.fill: parent
                    material: "level1"
                }
                RowLayout {
                    id: restoreRow

                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8

                    VudavIconView {
                        icon: "flag"
                        color: VudavTheme.warning
                    }
                    Text {
                        text: "Previously open project unavailable"
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                    }
                    Text {
                        objectName: "navigationRestoreDetail"
                        Layout.fillWidth: true
                        text: root.shell.restoreIssueDetail
                        font: VudavTheme.labelFont
                        color: VudavTheme.secondaryText
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    VudavButton {
                        objectName: "restoreAddFolderButton"
                        text: "Add folder\u2026"
                        onClicked: root.shell.openPanel()
                    }
                    VudavButton {
                        objectName: "restoreDismissButton"
                        text: "Dismiss"
                        onClicked: root.shell.dismissRestoreIssue()
                    }
                }
            }

            // The detail: every screen in the hosted chrome until its own view arrives.
            VudavExistingScreen {
                objectName: "detail_" + root.shell.selection
                Layout.fillWidth: true
                Layout.fillHeight: true
                page: root.shell.hostedScreen
                showsHeader: !(root.shell.selection === "agents" && root.shell.agentsSegment === "sessions")
            }
        }
    }

    // The removal confirmation; Escape or a click outside cancels.
    Popup {
        id: removal

        objectName: "removalDialog"
        anchors.centerIn: parent
        width: 420
        modal: true
        visible: root.shell.removalPending
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (root.shell.removalPending) root.shell.cancelRemoveProject()

        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12

            Text {
                objectName: "removalTitle"
                Layout.fillWidth: true
                text: root.shell.removalTitle
                font: VudavTheme.headingFont
                color: VudavTheme.text
                wrapMode: Text.WordWrap
            }
            Text {
                Layout.fillWidth: true
                text: root.shell.removalMessage
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                VudavButton {
                    objectName: "removalCancelButton"
                    text: "Cancel"
                    onClicked: root.shell.cancelRemoveProject()
                }
                VudavButton {
                    objectName: "removalConfirmButton"
                    kind: "dangerGhost"
                    text: "Remove"
                    onClicked: root.shell.confirmRemoveProject()
                }
            }
        }
    }
}
