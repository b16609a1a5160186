import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The settings screen: the category sidebar with its search field and, at
// the right, the header and the sections that are shown. What is shown, every
// text and every action come from the view-model (`content`), made afresh each
// time the screen is shown; this file lays out, binds and forwards events.
Item {
    id: root

    required property QtObject model
    // The window's notification centre, from the window shell.
    property QtObject notifications: null
    // The keyboard reference rows ({title, keys}), from the window shell.
    property var keyboardRows: []
    readonly property SettingsViewModel content: SettingsViewModel {
        model: root.model
        notifications: root.notifications
        keyboardRows: root.keyboardRows
        // A file of Corvel's own the desktop would not open is said as a link's would be.
        onOpenFailed: (sentence, address) => LinkPolicy.reportOpenFailure(sentence, address)
    }

    objectName: "settingsView"
    // How many sections are built with the screen, enough to fill its first view.
    readonly property int sectionsAtOnce: 2
    // How many of the listed sections are built so far: the rest of a long
    // list (All Settings, a search) comes one section a frame, so the screen
    // shows at once instead of after every section. Each section is built
    // whole in its turn, never incubated over several frames: one still
    // incubating when the list changes (a category chosen meanwhile) is torn
    // down half made, and Qt's combo box crashes when it goes half made.
    property int sectionsBuilt: sectionsAtOnce
    readonly property string sectionList: content.visibleSections.join(",")
    onSectionListChanged: sectionsBuilt = sectionsAtOnce

    Timer {
        interval: 16
        repeat: true
        running: root.sectionsBuilt < root.content.visibleSections.length
        onTriggered: root.sectionsBuilt += 1
    }
    implicitWidth: 680
    implicitHeight: 540


    Component.onCompleted: root.content.appeared()
    Component.onDestruction: root.content.disappeared()

    component Caption: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Help text while the pointer rests on the control it is put in.
    component Help: VudavToolTip {
        shown: parent !== null && parent.hovered === true
    }

    component Receipt: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component LabelledRow: RowLayout {
        id: labelled

        property string label
        property string value
        property color valueColor: VudavTheme.text
        property font valueFont: VudavTheme.bodyFont

        Layout.fillWidth: true
        spacing: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: labelled.label + ": " + labelled.value

        Text {
            text: labelled.label
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.text
            Accessible.ignored: true
        }
        TextEdit {
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            horizontalAlignment: TextEdit.AlignRight
            wrapMode: TextEdit.WrapAnywhere
            text: labelled.value
            font: labelled.valueFont
            color: labelled.valueColor
            Accessible.ignored: true
        }
    }

    // A segmented choice: one button per {title, value}, the current one filled.
    component ChoiceRow: Flow {
        id: choiceRow

        property string label
        property var choices: []
        property string current
        // Help text while the pointer rests on the choices.
        property string help
        signal chosen(string value)

        Layout.fillWidth: true
        spacing: 6
        Accessible.role: Accessible.Grouping
        Accessible.name: choiceRow.label
        Accessible.description: choiceRow.help

        HoverHandler {
            id: choiceHover
        }
        VudavToolTip {
            text: choiceRow.help
            shown: choiceHover.hovered
        }

        Repeater {
            model: choiceRow.choices

            VudavButton {
                required property var modelData

                objectName: choiceRow.objectName + "_" + (modelData.value === "" ? "default" : modelData.value)
                kind: modelData.value === choiceRow.current ? "primary" : "secondary"
                text: modelData.title
                choice: true
                checked: modelData.value === choiceRow.current
                onClicked: choiceRow.chosen(modelData.value)
            }
        }
    }

    // The window's own panels, made when first asked for.
    VudavOnDemand {
        id: locatePanel

        VudavFolderPanel {
            id: executablePanel

            objectName: "locatePanel"
            title: "Choose the muse executable"
            acceptLabel: "Choose"
            choosesFiles: true
            onAccepted: root.content.locate(executablePanel.selectedFiles[0].toString())
        }
    }

    VudavOnDemand {
        id: projectPanel

        VudavFolderPanel {
            id: setupFolderPanel

            objectName: "addProjectPanel"
            title: "Open a project folder (import runs nothing)"
            onAccepted: root.content.addSetupProject(setupFolderPanel.selectedFolder.toString())
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The sidebar: search and the categories.
        Rectangle {
            // Wide enough for the longest category's name, as far as the
            // sidebar may grow: a narrow window shrinks the detail first.
            readonly property real categoriesWidth: {
                let widest = 0
                for (const category of root.content.categories)
                    widest = Math.max(widest, categoryMetrics.advanceWidth(category.title))
                // Row and column margins, the icon and its spacing.
                return Math.ceil(widest) + 16 + 16 + 13 + 8 + 2
            }

            objectName: "settingsSidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: Math.min(230, Math.max(195, categoriesWidth))
            Layout.minimumWidth: Math.min(230, Math.max(170, categoriesWidth))
            Layout.maximumWidth: 230
            color: VudavTheme.ground2
            radius: 8

            FontMetrics {
                id: categoryMetrics

                font.family: VudavTheme.bodyFont.family
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                VudavTextField {
                    id: searchField

                    objectName: "settingsSearchField"
                    Layout.fillWidth: true
                    placeholderText: "Search settings"
                    text: root.content.searchText
                    Accessible.name: "Search settings"
                    Accessible.description: root.content.searchResultsValue
                    onTextEdited: root.content.searchText = searchField.text
                }

                ListView {
                    id: categoryList

                    objectName: "settingsCategories"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 2
                    focus: true
                    activeFocusOnTab: true
                    model: root.content.categories
                    Accessible.role: Accessible.List
                    Accessible.name: "Settings categories"
                    Keys.onDownPressed: (event) => { event.accepted = root.content.moveCategory(1) }
                    Keys.onUpPressed: (event) => { event.accepted = root.content.moveCategory(-1) }

                    delegate: Rectangle {
                        id: row

                        required property var modelData

                        objectName: "settingsCategory_" + row.modelData.raw
                        width: ListView.view.width
                        height: 28
                        radius: 6
                        color: row.modelData.selected ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
                        // The selection looks the same with the focus in the
                        // list or elsewhere: while the list has it, the
                        // selected row says so, as the window's fields do.
                        border.width: row.modelData.selected && categoryList.activeFocus ? 2 : 0
                        border.color: VudavTheme.accentFill
                        Accessible.role: Accessible.ListItem
                        Accessible.name: row.modelData.title
                        Accessible.selected: row.modelData.selected
                        Accessible.onPressAction: root.content.selectedCategory = row.modelData.raw

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8

                            VudavIconView {
                                icon: row.modelData.icon
                                size: 13
                                color: row.modelData.selected ? VudavTheme.text : VudavTheme.secondaryText
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: VudavTheme.bodyFont.family
                                font.pixelSize: 13
                                font.weight: row.modelData.selected ? Font.DemiBold : Font.Normal
                                color: row.modelData.selected ? VudavTheme.text : VudavTheme.secondaryText
                                Accessible.ignored: true
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                categoryList.forceActiveFocus()
                                root.content.selectedCategory = row.modelData.raw
                            }
                        }
                    }
                }
            }
        }

        // The detail: header, then the sections shown.
        VudavScrollView {
            id: detailScroll

            objectName: "settingsDetail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 16
            clip: true

            // As much room after the sections as before them, where a window
            // too narrow for the widest leaves them short of the panel's border
            // and of the scroll bar along it.
            ColumnLayout {
                width: Math.min(820, detailScroll.availableWidth - detailScroll.Layout.leftMargin)
                spacing: 16

                ColumnLayout {
                    visible: root.content.showHeader
                    Layout.fillWidth: true
                    spacing: 4

                    Text {
                        objectName: "settingsHeader"
                        Layout.fillWidth: true
                        text: root.content.detailAnnouncement
                        textFormat: Text.PlainText
                        font: VudavTheme.titleFont
                        color: VudavTheme.text
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: root.content.detailAnnouncement
                    }
                    Caption {
                        objectName: "settingsBlurb"
                        visible: text !== ""
                        text: root.content.blurb
                        font: VudavTheme.bodyFont
                    }
                }

                Repeater {
                    model: root.content.visibleSections

                    ColumnLayout {
                        id: slot

                        required property string modelData
                        required property int index

                        objectName: "settingsSection_" + slot.modelData
                        Layout.fillWidth: true
                        spacing: 8

                        Caption {
                            objectName: "scopeLine_" + slot.modelData
                            visible: text !== ""
                            text: root.content.isSearching ? root.content.scopeLine(slot.modelData) : ""
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.content.sectionTitle(slot.modelData)
                            textFormat: Text.PlainText
                            font: VudavTheme.headingFont
                            color: VudavTheme.text
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Rectangle {
                            visible: sectionBody.sourceComponent !== null
                            Layout.fillWidth: true
                            implicitHeight: sectionBody.implicitHeight + 24
                            radius: 8
                            color: VudavTheme.ground2

                            Loader {
                                id: sectionBody

                                objectName: "settingsSectionBody_" + slot.modelData
                                x: 12
                                y: 12
                                width: parent.width - 24
                                active: slot.index < root.sectionsBuilt
                                sourceComponent: ({
                                    "appearance": appearanceSection,
                                    "keyboard": keyboardSection,
                                    "cli": cliSection,
                                    "provider": providerSection,
                                    "defaults": defaultsSection,
                                    "commands": commandsSection,
                                    "runtime": runtimeSection,
                                    "secrets": secretsSection,
                                    "memory": memorySection,
                                    "voice": voiceSection,
                                    "data": dataSection,
                                    "diagnostics": diagnosticsSection,
                                    "toolchain": toolchainSection,
                                    "about": aboutSection,
                                    "setup": setupSection
                                })[slot.modelData] ?? null
                            }
                        }
                    }
                }

                Text {
                    objectName: "settingsNoMatch"
                    visible: root.content.noMatchText !== ""
                    Layout.fillWidth: true
                    text: root.content.noMatchText
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: root.content.detailAnnouncement
                }

                Item {
                    Layout.preferredHeight: 8
                }
            }
        }
    }

    Component {
        id: appearanceSection

        ColumnLayout {
            spacing: 8

            ChoiceRow {
                objectName: "appearancePicker"
                label: "Appearance"
                choices: [{ "title": "Follow System", "value": "system" },
                          { "title": "Light", "value": "light" },
                          { "title": "Dark", "value": "dark" }]
                current: root.content.appearance
                onChosen: (value) => { root.content.appearance = value }
            }
            Caption {
                text: "Follow System matches your computer's appearance setting as it changes."
            }
        }
    }

    Component {
        id: keyboardSection

        ColumnLayout {
            spacing: 4

            Repeater {
                model: root.content.keyboardRows

                RowLayout {
                    required property var modelData
                    required property int index

                    objectName: "keyboardRow_" + index
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.title + ", " + modelData.keys

                    Text {
                        Layout.fillWidth: true
                        text: modelData.title
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                        Accessible.ignored: true
                    }
                    Text {
                        text: modelData.keys
                        textFormat: Text.PlainText
                        font: VudavTheme.monoFont
                        color: VudavTheme.secondaryText
                        Accessible.ignored: true
                    }
                }
            }
            Caption {
                text: root.content.keyboardNote
            }
            Caption {
                text: "Allow, Deny and the snapshot verdicts act on the approval or review card in front of you — and stay unavailable exactly when that card refuses."
            }
        }
    }

    Component {
        id: cliSection

        ColumnLayout {
            spacing: 8

            LabelledRow {
                objectName: "cliFoundAt"
                label: "Found at"
                value: root.content.foundAtText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Text {
                    text: "Use a different copy"
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.text
                }
                VudavTextField {
                    id: overrideField

                    objectName: "cliOverrideField"
                    Layout.fillWidth: true
                    placeholderText: "Leave empty to use the one found"
                    text: root.content.overrideDraft
                    Accessible.name: "Path to muse"
                    onTextEdited: root.content.overrideDraft = overrideField.text
                    onAccepted: root.content.applyOverride()
                }
            }
            RowLayout {
                spacing: 8

                VudavButton {
                    objectName: "cliLocateButton"
                    text: "Locate…"
                    onClicked: locatePanel.make().open()
                }
                VudavButton {
                    objectName: "cliClearButton"
                    text: "Clear"
                    enabled: root.content.clearEnabled
                    // It goes disabled with the path it empties: the cursor
                    // goes on to the field, for the next path.
                    onClicked: {
                        root.content.clearOverride()
                        overrideField.forceActiveFocus(Qt.OtherFocusReason)
                    }
                }
                VudavButton {
                    objectName: "cliTestButton"
                    text: "Test"
                    enabled: root.content.testEnabled
                    Help { text: "Run the selected Dora VEZ with --version and show the result" }
                    onClicked: root.content.testEffective()
                }
                VudavSpinner {
                    objectName: "cliTesting"
                    visible: root.content.cliTesting
                }
            }
            Receipt {
                objectName: "cliReceipt"
                visible: text !== ""
                text: root.content.cliReceipt
                color: root.content.cliReceiptTone === "success" ? VudavTheme.successText
                     : root.content.cliReceiptTone === "warning" ? VudavTheme.warningText : VudavTheme.dangerText
            }
            Receipt {
                objectName: "cliSaveError"
                visible: text !== ""
                text: root.content.saveError
                color: VudavTheme.dangerText
            }
            LabelledRow {
                objectName: "cliUpdates"
                label: "Updates"
                value: root.content.updatesStatusLine
                valueFont: VudavTheme.captionFont
            }
            Caption {
                text: "The Dora VEZ normally updates itself about hourly. Corvel holds that back while it works and offers updates here instead."
            }
            VudavMuseUpdateSection {
                objectName: "cliUpdateSection"
                Layout.fillWidth: true
                model: root.model
            }
        }
    }

    Component {
        id: providerSection

        ColumnLayout {
            spacing: 8

            LabelledRow {
                objectName: "providerStatus"
                label: "Status"
                value: root.content.providerStatus
                valueColor: root.content.providerLoggedIn ? VudavTheme.successText : VudavTheme.secondaryText
                Accessible.name: "Account status: " + root.content.providerStatus
            }
            Caption {
                objectName: "billingNote"
                visible: text !== ""
                text: root.content.billingNote
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                VudavButton {
                    objectName: "connectButton"
                    text: root.content.providerLoggedIn ? "Change sign-in…" : "Connect Muse Code…"
                    Accessible.name: root.content.providerLoggedIn ? "Change how Muse Code signs in"
                                                                   : "Connect Muse Code: install and sign in"
                    Help { text: "Sign in with Meta or store an API key" }
                    onClicked: root.content.requestConnect("signIn")
                }
                VudavLink {
                    objectName: "manageSubscriptionLink"
                    text: "Manage subscription"
                    url: root.content.manageSubscriptionURL
                    Accessible.name: "Manage your Muse Code subscription on Meta Accounts Center"
                }
                Item {
                    Layout.fillWidth: true
                }
                VudavButton {
                    objectName: "signOutButton"
                    text: "Sign out…"
                    enabled: root.content.signOutEnabled
                    Accessible.name: "Sign out of Muse Code"
                    Help { text: "Remove saved Muse Code credentials (muse logout)" }
                    onClicked: root.content.askSignOut()
                }
            }
            Caption {
                objectName: "signOutWarning"
                visible: root.content.showSignOutWarning
                color: VudavTheme.warningText
                text: "Sign out needs the Dora VEZ to remove the saved sign-in. Install or locate Muse under Dora VEZ, then retry Sign out."
            }
            Receipt {
                objectName: "providerAuthNote"
                visible: text !== ""
                text: root.content.providerAuthNote
            }
        }
    }

    Component {
        id: defaultsSection

        ColumnLayout {
            spacing: 10

            VudavToggle {
                objectName: "focusedModeToggle"
                Layout.fillWidth: true
                title: "Focused mode (milestone updates only)"
                checked: root.content.focusedMode
                onToggled: root.content.focusedMode = checked
            }
            Text {
                text: "Permissions"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
            }
            ChoiceRow {
                objectName: "approvalPicker"
                label: "Permissions"
                help: "Global approval default — a project or chat can override it"
                choices: root.content.approvalChoices
                current: root.content.approvalMode
                onChosen: (value) => { root.content.approvalMode = value }
            }
            Text {
                text: "Reasoning effort"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
            }
            ChoiceRow {
                objectName: "effortPicker"
                label: "Reasoning effort"
                help: "Global reasoning-effort default — a project or chat can override it"
                choices: root.content.effortChoices
                current: root.content.reasoningEffort
                onChosen: (value) => { root.content.reasoningEffort = value }
            }
        }
    }

    Component {
        id: commandsSection

        ColumnLayout {
            spacing: 8

            Caption {
                text: "Save a prompt as a command, then type /name in the composer to send it. $ARGUMENTS is replaced with whatever you type after the name."
            }
            Caption {
                objectName: "noCommands"
                visible: root.content.commandRows.length === 0
                text: "No custom commands yet."
            }
            Repeater {
                model: root.content.commandRows

                ColumnLayout {
                    required property var modelData

                    objectName: "commandRow_" + modelData.name
                    Layout.fillWidth: true
                    spacing: 4

                    RowLayout {
                        spacing: 8

                        Text {
                            objectName: "commandName_" + modelData.name
                            Layout.fillWidth: true
                            text: "/" + modelData.name
                            textFormat: Text.PlainText
                            font: VudavTheme.monoFont
                            color: VudavTheme.text
                            elide: Text.ElideMiddle
                            Accessible.name: "Command /" + modelData.name
                            HoverHandler { id: nameHover }
                            VudavToolTip { text: "/" + modelData.name; shown: nameHover.hovered }
                        }
                        Text {
                            text: modelData.scope
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                        }
                    }
                    Caption {
                        objectName: "commandDescription_" + modelData.name
                        text: modelData.description
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        HoverHandler { id: descriptionHover }
                        VudavToolTip { text: modelData.description; shown: descriptionHover.hovered }
                    }
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8

                VudavButton {
                    objectName: "newCommandButton"
                    text: "New Command…"
                    Help { text: "A command for every project, saved in ~/.config/corvel/commands" }
                    onClicked: root.content.newCommand(false)
                }
                VudavButton {
                    objectName: "newProjectCommandButton"
                    text: "New Command for This Project…"
                    enabled: root.content.projectCommandEnabled
                    Help { text: "Saved in the project's .corvel/commands folder, so it can be committed and shared" }
                    onClicked: root.content.newCommand(true)
                }
                VudavButton {
                    objectName: "showCommandsFolderButton"
                    text: "Show Folder"
                    onClicked: root.content.showCommandsFolder()
                }
            }
            Receipt {
                objectName: "customCommandNotice"
                visible: text !== ""
                text: root.content.customCommandNotice
                color: VudavTheme.dangerText
            }
        }
    }

    Component {
        id: runtimeSection

        ColumnLayout {
            spacing: 10

            Caption {
                text: "What Muse is allowed to touch while it works. These are set when Muse starts, so a change restarts it as soon as no turn is running."
            }
            Text {
                text: "Network access"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
            }
            ChoiceRow {
                objectName: "networkPicker"
                label: "Network access"
                enabled: !root.content.disableSandbox
                opacity: enabled ? 1 : 0.45
                choices: root.content.networkChoices
                current: root.content.networkMode
                onChosen: (value) => { root.content.networkMode = value }
            }
            VudavToggle {
                objectName: "trustWorkspaceToggle"
                Layout.fillWidth: true
                title: "Load each project's own skills and rules"
                checked: root.content.trustWorkspace
                Help { text: "Muse reads skills and rules committed inside the project folder" }
                onToggled: root.content.trustWorkspace = checked
            }
            VudavToggle {
                objectName: "memoryOnlyToggle"
                Layout.fillWidth: true
                title: "Don't save session logs to disk"
                checked: root.content.memoryOnly
                Help { text: "Muse keeps each session in memory only; resuming a chat after quitting starts fresh" }
                onToggled: root.content.memoryOnly = checked
            }
            VudavToggle {
                objectName: "disableShellToggle"
                Layout.fillWidth: true
                title: "Block shell commands"
                checked: root.content.disableShell
                Help { text: "Muse cannot run any shell command" }
                onToggled: root.content.disableShell = checked
            }
            VudavToggle {
                objectName: "disableWriteToggle"
                Layout.fillWidth: true
                title: "Block file edits"
                checked: root.content.disableWrite
                Help { text: "Blocks Muse's file-edit tools. Shell commands can still write files unless you also block shell commands." }
                onToggled: root.content.disableWrite = checked
            }
            VudavToggle {
                objectName: "disableSandboxToggle"
                Layout.fillWidth: true
                title: "Turn off the sandbox (not recommended)"
                checked: root.content.disableSandbox
                Help { text: "Shell commands run with no filesystem or network limits" }
                onToggled: root.content.disableSandbox = checked
            }
            Caption {
                objectName: "postureNotice"
                visible: text !== ""
                text: root.content.postureNotice
            }
        }
    }

    Component {
        id: secretsSection

        SecretsSettingsContent {
            content: root.content.secretsContent
        }
    }

    Component {
        id: memorySection

        MemorySettingsContent {
            viewModel: root.content.memoryContent
            onFailureShown: (line) => detailScroll.reveal(line)
        }
    }

    Component {
        id: voiceSection

        VoiceSettingsContent {
            content: root.content.voiceContent
        }
    }

    Component {
        id: dataSection

        ColumnLayout {
            spacing: 8

            Caption {
                text: "Corvel keeps projects, chats and checkpoints on this computer. Muse keeps its own settings and session logs."
            }
            VudavButton {
                objectName: "showDataButton"
                visible: root.content.showDataFolderButton
                text: "Show Corvel's Data in the File Manager"
                onClicked: root.content.revealDataFolder()
            }
            VudavButton {
                objectName: "showMuseSettingsButton"
                text: "Show Muse's Settings File in the File Manager"
                onClicked: root.content.revealMuseSettings()
            }
            Caption {
                objectName: "dataNotice"
                visible: text !== ""
                text: root.content.dataNotice
            }
        }
    }

    Component {
        id: diagnosticsSection

        ColumnLayout {
            id: diagnosticsBody

            // The technical details start collapsed each time the section shows.
            property bool detailsExpanded: false

            spacing: 8

            RowLayout {
                VudavButton {
                    objectName: "diagnosticsExportButton"
                    text: "Export Diagnostics Bundle…"
                    Accessible.name: text
                    enabled: root.content.diagnostics !== null
                    Help { text: "Preview exactly what leaves your machine, then save a redacted support bundle." }
                    onClicked: diagnosticsSheet.open = true
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            Receipt {
                objectName: "diagnosticsNote"
                visible: text !== ""
                text: root.content.diagnostics ? root.content.diagnostics.note : ""
                Accessible.name: text
            }
            VudavButton {
                objectName: "diagnosticsTechnicalDetails"
                text: (diagnosticsBody.detailsExpanded ? "▾ " : "▸ ") + "Technical details"
                Accessible.name: "Technical details, " + (diagnosticsBody.detailsExpanded ? "expanded" : "collapsed")
                onClicked: diagnosticsBody.detailsExpanded = !diagnosticsBody.detailsExpanded
            }
            LabelledRow {
                objectName: "diagnosticsServeArguments"
                visible: diagnosticsBody.detailsExpanded
                label: "Muse is started with"
                value: root.content.diagnostics ? root.content.diagnostics.serveArgumentsLine : ""
                valueFont: VudavTheme.monoFont
                valueColor: VudavTheme.secondaryText
            }
            LabelledRow {
                objectName: "diagnosticsProtocol"
                visible: diagnosticsBody.detailsExpanded
                label: "Protocol"
                value: root.content.diagnostics ? root.content.diagnostics.protocolLine : ""
                valueFont: VudavTheme.monoFont
                valueColor: VudavTheme.secondaryText
            }
        }
    }

    DiagnosticsSheet {
        id: diagnosticsSheet

        sheet: root.content.diagnostics
        onDone: (line) => {
            if (diagnosticsSheet.sheet)
                diagnosticsSheet.sheet.setNote(line)
            diagnosticsSheet.open = false
        }
    }

    Component {
        id: toolchainSection

        ColumnLayout {
            spacing: 8

            Caption {
                text: "Extra PATH entries, one per line or colon-separated (`~` allowed). Relative entries are dropped."
            }
            VudavScrollArea {
                Layout.fillWidth: true
                Layout.preferredHeight: 90

                VudavTextArea {
                    id: toolchainEditor

                    objectName: "toolchainEditor"
                    typedText: root.content.toolchainDraft
                    font: VudavTheme.monoFont
                    Accessible.name: "Extra PATH entries"
                    Help { text: "One directory per line or colon-separated; saved entries join the agent PATH after the muse install dir." }
                    background: Rectangle {
                        radius: 5
                        color: "transparent"
                        border.width: 1
                        border.color: toolchainEditor.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
                    }
                    onTypedTextChanged: if (toolchainEditor.activeFocus) root.content.toolchainDraft = toolchainEditor.typedText
                }
            }
            RowLayout {
                VudavButton {
                    objectName: "toolchainSaveButton"
                    text: "Save"
                    Accessible.name: "Save extra PATH entries"
                    Help { text: "Save these entries (the agent picks them up on Reconnect)." }
                    onClicked: root.content.saveToolchain()
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            Receipt {
                objectName: "toolchainReceipt"
                visible: text !== ""
                text: root.content.toolchainReceipt
                Accessible.name: "Toolchain save receipt: " + text
            }
            Text {
                text: "Preview — effective agent PATH"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Receipt {
                objectName: "toolchainPreview"
                visible: text !== ""
                text: root.content.toolchainPreview
                font: VudavTheme.monoFont
                Accessible.name: "Effective agent PATH preview: " + text
            }
            Caption {
                visible: root.content.toolchainPreview === ""
                text: "Dora VEZ not found — Locate it under Models & Account to preview the toolchain."
            }
            Caption {
                text: "Project `.venv/bin` applies to that project's terminal and checks, not the shared agent host."
            }
        }
    }

    Component {
        id: aboutSection

        ColumnLayout {
            spacing: 8

            LabelledRow {
                objectName: "aboutVersion"
                label: "Corvel version"
                value: root.content.versionText
            }
            LabelledRow {
                label: "Published by"
                value: root.content.publisher
            }
            LabelledRow {
                label: "Copyright"
                value: root.content.copyrightLine
                valueColor: VudavTheme.secondaryText
                valueFont: VudavTheme.captionFont
            }
            RowLayout {
                spacing: 16

                VudavLink {
                    objectName: "termsLink"
                    text: "Terms of Use"
                    url: root.content.termsURL
                }
                VudavLink {
                    objectName: "privacyLink"
                    text: "Privacy Policy"
                    url: root.content.privacyURL
                }
                VudavLink {
                    objectName: "acknowledgementsLink"
                    visible: root.content.acknowledgementsAvailable
                    text: "Acknowledgements"
                    onActivated: root.content.openAcknowledgements()
                }
            }
            VudavButton {
                objectName: "guideButton"
                text: "Corvel Guide…"
                Help { text: root.content.guideHelp }
                onClicked: root.content.showGuide()
            }
            LabelledRow {
                objectName: "aboutUpdates"
                label: "Updates"
                value: root.content.updatesStatus
                valueColor: VudavTheme.secondaryText
                valueFont: VudavTheme.captionFont
            }
            // The update layer's own controls, once it has started.
            ColumnLayout {
                objectName: "aboutUpdateControls"
                visible: root.content.updatesConfigured
                Layout.fillWidth: true
                spacing: 8

                VudavToggle {
                    objectName: "automaticChecksToggle"
                    Layout.fillWidth: true
                    title: "Automatically check for updates"
                    checked: root.content.automaticallyChecks
                    onToggled: root.content.automaticallyChecks = checked
                }
                VudavToggle {
                    objectName: "automaticDownloadsToggle"
                    Layout.fillWidth: true
                    title: "Automatically download updates"
                    checked: root.content.automaticallyDownloads
                    onToggled: root.content.automaticallyDownloads = checked
                }
                LabelledRow {
                    objectName: "aboutLastChecked"
                    label: "Last checked"
                    value: root.content.lastChecked
                    valueColor: VudavTheme.secondaryText
                    valueFont: VudavTheme.captionFont
                }
                VudavButton {
                    objectName: "checkForUpdatesButton"
                    visible: root.content.canCheckForUpdates
                    text: "Check for Updates…"
                    onClicked: root.content.checkForUpdates()
                }
            }
            VudavButton {
                objectName: "showOnboardingButton"
                text: "Show onboarding…"
                Help { text: "Replay the first-run walkthrough" }
                onClicked: root.content.showingOnboarding = true
            }
        }
    }

    Component {
        id: setupSection

        ColumnLayout {
            spacing: 8

            VudavButton {
                objectName: "setupDisclosure"
                text: (root.content.setupExpanded ? "▾ " : "▸ ") + root.content.setupLabel
                Accessible.name: root.content.setupDisclosureLabel
                onClicked: root.content.setupExpanded = !root.content.setupExpanded
            }

            ColumnLayout {
                visible: root.content.setupExpanded
                Layout.fillWidth: true
                spacing: 8

                LabelledRow {
                    objectName: "setupStatus"
                    label: "Status"
                    value: root.content.connectionStatus
                    valueColor: root.content.connectionGood ? VudavTheme.successText : VudavTheme.secondaryText
                    Accessible.name: "Connection status: " + root.content.connectionStatus
                }
                Repeater {
                    // Keyed, so a step keeps its buttons and the keyboard's
                    // focus while the checklist changes, and the page does
                    // not move under the pointer.
                    model: VudavKeyedRows {
                        keyField: "label"
                        rows: root.content.readinessRows
                    }

                    LabelledRow {
                        required property var modelData

                        objectName: "readiness_" + modelData.label
                        label: modelData.label
                        value: modelData.value
                        valueColor: modelData.good ? VudavTheme.successText : VudavTheme.secondaryText
                    }
                }
                Repeater {
                    model: VudavKeyedRows {
                        keyField: "step"
                        rows: root.content.setupSteps
                    }

                    RowLayout {
                        id: stepRow

                        required property var modelData

                        objectName: "setupStep_" + stepRow.modelData.step
                        Layout.fillWidth: true
                        spacing: 8

                        VudavIconView {
                            Layout.alignment: Qt.AlignTop
                            icon: stepRow.modelData.done ? "checkmark.circle.fill" : "circle"
                            size: 16
                            color: stepRow.modelData.done ? VudavTheme.successText : VudavTheme.secondaryText
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Accessible.role: Accessible.StaticText
                            Accessible.name: stepRow.modelData.accessibleName

                            Text {
                                Layout.fillWidth: true
                                text: stepRow.modelData.title
                                textFormat: Text.PlainText
                                font: VudavTheme.bodyFont
                                color: VudavTheme.text
                                wrapMode: Text.Wrap
                            }
                            Receipt {
                                text: stepRow.modelData.detail
                            }
                            Flow {
                                Layout.fillWidth: true
                                spacing: 8

                                VudavButton {
                                    objectName: "setupInstallButton"
                                    visible: stepRow.modelData.step === 1 && root.content.showInstallButton
                                    text: "Install…"
                                    Accessible.name: "Step 1: Install Muse Code"
                                    Help { text: "Download and install Muse Code from Meta (you confirm first)" }
                                    onClicked: root.content.requestConnect("install")
                                }
                                VudavButton {
                                    objectName: "setupCopyButton"
                                    visible: stepRow.modelData.step === 1 && root.content.hasInstallCommand
                                    text: "Copy command"
                                    Accessible.name: "Step 1: Copy Dora VEZ install command"
                                    Help { text: "Copy the install command to run in the terminal yourself" }
                                    onClicked: root.content.copyInstallCommand()
                                }
                                VudavButton {
                                    objectName: "setupTerminalButton"
                                    visible: stepRow.modelData.step === 1 && root.content.hasInstallCommand
                                    text: "Open Terminal"
                                    Accessible.name: "Step 1: Open the terminal to install Dora VEZ"
                                    Help { text: "Copy the install command and open the terminal — Corvel runs nothing" }
                                    onClicked: root.content.openTerminal()
                                }
                                VudavLink {
                                    objectName: "setupInstallGuideLink"
                                    visible: stepRow.modelData.step === 1
                                    height: setupLocateButton.height
                                    text: "Muse Code install guide"
                                    url: root.content.installDocsURL
                                    Accessible.name: "Step 1: Dora VEZ install docs"
                                }
                                VudavButton {
                                    id: setupLocateButton

                                    objectName: "setupLocateButton"
                                    visible: stepRow.modelData.step === 1
                                    text: "Locate…"
                                    Accessible.name: "Step 1: Locate Dora VEZ"
                                    Help { text: "Choose the muse executable for setup step 1" }
                                    onClicked: locatePanel.make().open()
                                }
                                VudavButton {
                                    objectName: "setupCheckButton"
                                    visible: stepRow.modelData.step === 2
                                    enabled: root.content.checkEnabled
                                    text: "Check"
                                    Accessible.name: "Step 2: Check CLI version"
                                    Help { text: "Run Check against the CLI above" }
                                    onClicked: root.content.checkSetupVersion()
                                }
                                VudavButton {
                                    objectName: "setupSignInButton"
                                    visible: stepRow.modelData.step === 3 && root.content.signInVisible
                                    enabled: root.content.signInEnabled
                                    text: "Sign in…"
                                    Accessible.name: "Step 3: Sign in to Muse Code"
                                    Help { text: "Sign in with Meta or store an API key" }
                                    onClicked: root.content.requestConnect("signIn")
                                }
                                VudavButton {
                                    objectName: "setupAddButton"
                                    visible: stepRow.modelData.step === 4
                                    text: "Add…"
                                    Accessible.name: "Step 4: Add a project"
                                    Help { text: "Open a project folder (import runs nothing)" }
                                    onClicked: projectPanel.make().open()
                                }
                            }
                            Receipt {
                                objectName: "setupInstallCommand"
                                visible: stepRow.modelData.step === 1 && root.content.showInstallCommandBlock
                                text: root.content.installCommand
                                font: VudavTheme.monoFont
                                Accessible.name: "Install command: " + text
                            }
                            Caption {
                                visible: stepRow.modelData.step === 1 && root.content.showInstallCommandBlock
                                text: root.content.installDisclosure
                            }
                            Receipt {
                                objectName: "setupInstallReceipt"
                                visible: stepRow.modelData.step === 1 && text !== ""
                                text: root.content.setupInstallReceipt
                            }
                            VudavSpinner {
                                visible: stepRow.modelData.step === 2 && root.content.setupTesting
                            }
                            Receipt {
                                objectName: "setupVersionReceipt"
                                visible: stepRow.modelData.step === 2 && text !== ""
                                text: root.content.setupVersionReceipt
                            }
                            VudavSpinner {
                                objectName: "setupSignInRunning"
                                visible: stepRow.modelData.step === 3 && root.content.providerLoginRunning
                            }
                            Receipt {
                                objectName: "setupProviderNote"
                                visible: stepRow.modelData.step === 3 && text !== ""
                                text: root.content.providerAuthNote
                            }
                            Receipt {
                                objectName: "setupAddError"
                                visible: stepRow.modelData.step === 4 && text !== ""
                                text: root.content.setupAddError
                                color: VudavTheme.dangerText
                            }
                        }
                    }
                }
            }
        }
    }

    // The first-run walkthrough again, as a replay: it can be closed, and
    // finishing it leaves the first-run record as it was.
    Loader {
        objectName: "onboardingReplayLayer"
        active: root.content.showingOnboarding
        // A popup is not an item: the loader holds it in one.
        sourceComponent: Item {
            OnboardingView {
                parent: T.Overlay.overlay
                model: root.model
                replay: true
                visible: true
                onDone: root.content.showingOnboarding = false
            }
        }
    }

    // The sign-out confirmation; either button closes it.
    VudavConfirmation {
        id: signOutDialog

        objectName: "signOutDialog"
        width: 420
        title: "Sign out of Muse Code?"
        message: "This removes the stored sign-in or API key from this computer (muse logout). Live turns stop until you sign in again."
        confirmTitle: "Sign Out"
        confirmObjectName: "signOutConfirmButton"
        cancelObjectName: "signOutCancelButton"
        shown: root.content.confirmingSignOut
        onConfirmed: root.content.confirmSignOut()
        onCancelled: root.content.cancelSignOut()
    }
}
