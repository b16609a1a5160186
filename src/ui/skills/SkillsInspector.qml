import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The inspector of one library revision: what it is, whether this task can
// receive it, its review flags, trust, project pin, the host bridge and the
// danger zone. It keeps no state; the view-model's `inspector` map holds
// every text and the actions go back to the view-model.
Flickable {
    id: root

    required property QtObject content
    readonly property var info: root.content.inspector
    readonly property var task: root.info.task ?? ({})
    readonly property var pin: root.info.projects ?? ({})

    // The project section's buttons each end by showing another in their
    // place (a project chosen shows Pin, Pin shows Unpin and back): the
    // keyboard goes on to the one shown, once any notice the press opened
    // has closed.
    VudavFocusKeeper {
        place: root
        onLost: VudavFocus.focusFirst([unpinButton, pinButton])
    }

    // The column's width follows the view, never its own content, so the
    // wrapping rows settle in one pass.
    contentWidth: width
    contentHeight: sections.implicitHeight + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    T.ScrollBar.vertical: VudavScrollBar {}

    VudavFocusFollower {
        flickable: root
        followsLayout: true
    }

    ColumnLayout {
        id: sections

        x: 12
        y: 12
        width: root.width - 36
        spacing: 14

        Text {
            objectName: "inspectorTitle"
            // A name of the full 64 characters is wider than the pane beside
            // the library: it goes on to a second line rather than being cut.
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.info.name ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.titleFont
            color: VudavTheme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        // Skill
        VudavSectionHeader {
            Layout.fillWidth: true
            title: "Skill"
        }
        Text {
            objectName: "inspectorDescription"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.info.description ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.text
        }
        VudavInspectorRow {
            objectName: "inspectorRevision"
            Layout.fillWidth: true
            key: "Revision"
            value: root.info.revision ?? ""
        }
        VudavInspectorRow {
            objectName: "inspectorVersion"
            Layout.fillWidth: true
            key: "Version"
            value: root.info.version ?? ""
        }
        VudavInspectorRow {
            objectName: "inspectorAuthor"
            visible: root.info.hasAuthor ?? false
            Layout.fillWidth: true
            key: "Author"
            value: root.info.author ?? ""
        }
        VudavInspectorRow {
            objectName: "inspectorLicense"
            visible: root.info.hasLicense ?? false
            Layout.fillWidth: true
            key: "License"
            value: root.info.license ?? ""
        }
        VudavInspectorRow {
            objectName: "inspectorFiles"
            Layout.fillWidth: true
            key: "Files"
            value: root.info.files ?? ""
        }
        VudavInspectorRow {
            objectName: "inspectorSource"
            visible: root.info.hasSource ?? false
            Layout.fillWidth: true
            key: "Source"
            value: root.info.sourcePath ?? ""
            valueElide: Text.ElideMiddle
            help: root.info.sourcePath ?? ""
        }

        // This task
        VudavSectionHeader {
            Layout.fillWidth: true
            title: "This task"
        }
        Repeater {
            model: root.task.rows ?? []

            ColumnLayout {
                id: copyRow

                required property var modelData

                Layout.fillWidth: true
                spacing: 2
                VudavInspectorRow {
                    objectName: "hostCopy_" + copyRow.modelData.id
                    Layout.fillWidth: true
                    key: copyRow.modelData.label
                    value: copyRow.modelData.value
                    valueColor: copyRow.modelData.active ? VudavTheme.successText : VudavTheme.secondaryText
                }
                Text {
                    objectName: "hostCopyComparison_" + copyRow.modelData.id
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: copyRow.modelData.comparisonText
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: copyRow.modelData.comparison === "differs" ? VudavTheme.text : VudavTheme.secondaryText
                }
            }
        }
        Text {
            objectName: "inspectorVerdict"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.task.verdict ?? ""
            textFormat: Text.PlainText
            font: root.task.state === "notListed" ? VudavTheme.captionFont : VudavTheme.bodyFont
            color: root.task.state === "available" ? VudavTheme.successText : VudavTheme.secondaryText
            Accessible.name: text
        }
        Repeater {
            model: root.task.closing ?? []

            Text {
                required property string modelData

                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: modelData
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
            }
        }

        // Needs review
        VudavSectionHeader {
            visible: (root.info.reviewFlags ?? []).length > 0
            Layout.fillWidth: true
            title: "Needs review"
        }
        Repeater {
            model: root.info.reviewFlags ?? []

            RowLayout {
                required property string modelData

                Layout.fillWidth: true
                VudavIconView {
                    icon: "flag"
                    color: VudavTheme.warning
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: parent.modelData
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.text
                }
            }
        }
        Text {
            visible: (root.info.reviewFlags ?? []).length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.info.flagsCaption ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
        }

        // Trust
        VudavSectionHeader {
            Layout.fillWidth: true
            title: "Trust"
        }
        Flow {
            objectName: "inspectorTrust"
            Layout.fillWidth: true
            spacing: 4
            Accessible.role: Accessible.Grouping
            Accessible.name: "Trust"

            Repeater {
                model: [{ "value": "unreviewed", "title": "Unreviewed" }, { "value": "trusted", "title": "Trusted" },
                        { "value": "untrusted", "title": "Untrusted" }]

                VudavButton {
                    required property var modelData

                    objectName: "trust_" + modelData.value
                    kind: root.info.trust === modelData.value ? "primary" : "secondary"
                    text: modelData.title
                    choice: true
                    checked: root.info.trust === modelData.value
                    onClicked: if (root.info.trust !== modelData.value) root.content.setTrust(modelData.value)
                }
            }
        }

        // Projects
        VudavSectionHeader {
            Layout.fillWidth: true
            title: "Projects"
        }
        Text {
            objectName: "inspectorProjectsText"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.pin.text ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: root.pin.mode === "noProjects" ? VudavTheme.secondaryText : VudavTheme.text
        }
        Repeater {
            model: root.pin.projectButtons ?? []

            VudavButton {
                required property var modelData

                objectName: "selectProject_" + modelData.id
                text: modelData.title
                onClicked: root.content.selectProject(modelData.id)
            }
        }
        VudavInspectorRow {
            objectName: "inspectorPinned"
            visible: root.pin.mode === "pinned"
            Layout.fillWidth: true
            key: root.pin.pinnedLabel ?? ""
            value: root.pin.pinnedValue ?? ""
            valueElide: Text.ElideMiddle
        }
        Text {
            objectName: "inspectorPinnedWhileUnreviewed"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.pin.pinnedWhileUnreviewed ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.warningText
        }
        VudavButton {
            id: unpinButton
            objectName: "inspectorUnpin"
            visible: root.pin.mode === "pinned"
            text: "Unpin from this project"
            onClicked: root.content.disable(root.info.name)
            VudavToolTip { text: root.pin.unpinHelp ?? ""; shown: parent.hovered }
        }
        VudavButton {
            id: pinButton
            objectName: "inspectorPin"
            visible: root.pin.mode === "unpinned"
            enabled: root.pin.pinEnabled ?? false
            text: "Pin this revision to this project"
            onClicked: root.content.enable(root.info.name, root.info.digest)
            VudavToolTip { text: root.pin.pinHelp ?? ""; shown: parent.hovered }
        }
        VudavInspectorRow {
            objectName: "inspectorRevisions"
            visible: (root.pin.revisions ?? "") !== ""
            Layout.fillWidth: true
            key: "Revisions"
            value: root.pin.revisions ?? ""
        }
        Text {
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.pin.revisionsCaption ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
        }

        // Host bridge
        VudavSectionHeader {
            Layout.fillWidth: true
            title: "Host bridge"
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.info.hostCaption ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
        }
        VudavButton {
            objectName: "inspectorInstall"
            enabled: root.info.installEnabled ?? false
            text: "Install this revision to host"
            onClicked: root.content.installToHost()
            VudavToolTip { text: root.info.installHelp ?? ""; shown: parent.hovered }
        }
        Text {
            objectName: "inspectorUntrustedWarning"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.info.untrustedWarning ?? ""
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.warningText
        }

        // Danger zone
        VudavSectionHeader {
            Layout.fillWidth: true
            title: "Danger zone"
        }
        RowLayout {
            Layout.bottomMargin: 12
            VudavButton {
                objectName: "inspectorUpdate"
                visible: root.info.hasSource ?? false
                text: "Update from source"
                onClicked: root.content.updateFromSource(root.info.sourcePath)
            }
            VudavButton {
                objectName: "inspectorRemove"
                kind: "dangerGhost"
                text: "Remove this revision"
                onClicked: root.content.remove(root.info.digest)
            }
        }
    }
}
