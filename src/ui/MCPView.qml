import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui

// The MCP connectors screen: notice and runtime cards, one section per hosted
// service, the other connectors, skipped entries and the error line. All
// wording and every action come from the view-model (`content`).
ColumnLayout {
    id: root

    required property QtObject model
    // Created here so the screen starts with its own view state each time.
    readonly property MCPViewModel content: MCPViewModel {
        model: root.model
    }

    spacing: 12

    component BodyText: Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: VudavTheme.bodyFont
        color: VudavTheme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component ConnectorRow: RowLayout {
        id: row
        required property var modelData
        Layout.fillWidth: true
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            BodyText {
                objectName: "connectorName_" + row.modelData.id
                text: row.modelData.name
                font: VudavTheme.headingFont
            }
            BodyText {
                objectName: "connectorSummary_" + row.modelData.id
                text: row.modelData.summary
                font: VudavTheme.monoFont
                color: VudavTheme.secondaryText
            }
        }
        VudavToggle {
            objectName: "connectorEnabled_" + row.modelData.id
            title: "Enabled"
            Accessible.name: "Enabled"
            checked: row.modelData.enabled
            onToggled: root.content.setEnabled(row.modelData.id, checked)
        }
        VudavButton {
            objectName: "removeLocally_" + row.modelData.id
            kind: "dangerGhost"
            text: "Remove locally…"
            onClicked: root.content.askRemoveLocally(row.modelData.id)
        }
    }

    Component.onCompleted: root.content.shown()

    BodyText {
        objectName: "mcpIntroduction"
        text: root.content.introduction
        color: VudavTheme.secondaryText
    }

    VudavCard {
        objectName: "mcpNoticeCard"
        Accessible.name: root.content.noticeText
        Layout.fillWidth: true
        visible: root.content.noticeText.length > 0
        ColumnLayout {
            width: parent.width
            spacing: 8
            BodyText {
                objectName: "mcpNoticeText"
                text: root.content.noticeText
            }
            RowLayout {
                spacing: 8
                VudavButton {
                    objectName: "mcpReconnectNow"
                    kind: "primary"
                    text: "Reconnect now"
                    visible: root.content.showReconnect
                    enabled: root.content.reconnectEnabled
                    onClicked: root.content.reconnect()
                }
                VudavButton {
                    objectName: "mcpDismissNotice"
                    text: "Dismiss"
                    onClicked: root.content.dismissNotice()
                }
            }
        }
    }

    VudavCard {
        objectName: "mcpDisabledRuntimeCard"
        Accessible.name: root.content.disabledRuntimeText
        Layout.fillWidth: true
        visible: root.content.runtimeCard === "disabled"
        RowLayout {
            width: parent.width
            spacing: 10
            VudavIconView {
                Layout.alignment: Qt.AlignTop
                icon: "exclamationmark.triangle.fill"
                color: VudavTheme.warningFill
            }
            BodyText {
                objectName: "mcpDisabledRuntimeText"
                text: root.content.disabledRuntimeText
            }
        }
    }

    VudavCard {
        objectName: "mcpUnverifiedRuntimeCard"
        Accessible.name: root.content.unverifiedRuntimeAccessibleText
        Layout.fillWidth: true
        visible: root.content.runtimeCard === "unverified"
        RowLayout {
            width: parent.width
            spacing: 10
            VudavIconView {
                Layout.alignment: Qt.AlignTop
                icon: "questionmark.circle.fill"
                color: VudavTheme.warningFill
            }
            BodyText {
                objectName: "mcpUnverifiedRuntimeText"
                text: root.content.unverifiedRuntimeText
                Accessible.name: root.content.unverifiedRuntimeAccessibleText
            }
        }
    }

    Repeater {
        model: root.content.sections
        delegate: ColumnLayout {
            id: section
            required property var modelData
            Layout.fillWidth: true
            spacing: 8

            VudavSectionHeader {
                objectName: "mcpSection_" + section.modelData.preset
                Layout.fillWidth: true
                title: section.modelData.title
                caption: section.modelData.caption.length > 0 ? section.modelData.caption : undefined
            }
            VudavCard {
                objectName: "mcpPresetAdd_" + section.modelData.preset
                Accessible.name: section.modelData.title
                Layout.fillWidth: true
                visible: section.modelData.accounts.length === 0
                RowLayout {
                    width: parent.width
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        BodyText {
                            text: section.modelData.title
                            font: VudavTheme.headingFont
                        }
                        Text {
                            Layout.fillWidth: true
                            text: section.modelData.endpoint
                            font: VudavTheme.monoFont
                            color: VudavTheme.secondaryText
                            elide: Text.ElideMiddle
                            Accessible.name: text
                        }
                        BodyText {
                            text: section.modelData.credentialHint
                            font: VudavTheme.labelFont
                            color: VudavTheme.tertiaryText
                        }
                    }
                    Item { Layout.minimumWidth: 8 }
                    VudavButton {
                        objectName: "mcpAddPreset_" + section.modelData.preset
                        kind: "primary"
                        text: "Add"
                        onClicked: root.content.addPreset(section.modelData.preset)
                    }
                }
            }
            Repeater {
                model: section.modelData.accounts
                delegate: ConnectorRow {}
            }
        }
    }

    VudavSectionHeader {
        objectName: "mcpOtherConnectors"
        Layout.fillWidth: true
        title: "Other connectors"
        caption: root.content.otherCaption.length > 0 ? root.content.otherCaption : undefined
    }
    BodyText {
        objectName: "mcpOtherEmpty"
        visible: root.content.otherRows.length === 0
        text: root.content.otherEmptyText
        color: VudavTheme.secondaryText
    }
    Repeater {
        model: root.content.otherRows
        delegate: ConnectorRow {}
    }

    BodyText {
        objectName: "mcpSkipped"
        visible: text.length > 0
        text: root.content.skippedText
        color: VudavTheme.warningText
    }
    BodyText {
        objectName: "mcpError"
        visible: text.length > 0
        text: root.content.errorText
        color: VudavTheme.dangerText
    }
    VudavButton {
        objectName: "mcpRetryCheck"
        text: "Retry connector check"
        visible: root.content.showRetry
        onClicked: root.content.retryCheck()
    }

    Dialog {
        id: removeDialog
        objectName: "mcpRemoveLocallyDialog"
        title: "Remove locally without signing out?"
        modal: true
        visible: root.content.pendingLocalRemovalID.length > 0
        anchors.centerIn: parent
        onRejected: root.content.cancelRemoveLocally()
        onClosed: if (root.content.pendingLocalRemovalID.length > 0) root.content.cancelRemoveLocally()
        ColumnLayout {
            spacing: 12
            BodyText {
                Layout.preferredWidth: 360
                text: "This removes the connector from Corvel, but a Muse sign-in may remain saved. Add the connector again if you need to log out later."
            }
            RowLayout {
                spacing: 8
                VudavButton {
                    objectName: "mcpRemoveLocallyConfirm"
                    kind: "dangerGhost"
                    text: "Remove locally"
                    onClicked: root.content.confirmRemoveLocally()
                }
                VudavButton {
                    objectName: "mcpRemoveLocallyCancel"
                    text: "Cancel"
                    onClicked: root.content.cancelRemoveLocally()
                }
            }
        }
    }
}
