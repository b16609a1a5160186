import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The project shell's panel: header with state and actions, the keyring
// notice, the lines and the command field. Drawn in the terminal's own dark
// colours whatever the window's appearance.
Item {
    id: root

    required property QtObject session
    property bool reduceMotion: false

    signal collapse()
    signal close()

    implicitHeight: column.implicitHeight
    // Its height with the lines at their least, to which a short window may
    // bring it: the lines give their room away, the command field stays.
    readonly property real leastHeight: column.implicitHeight - lines.Layout.preferredHeight + lines.Layout.minimumHeight

    TerminalPanelModel {
        id: panel

        session: root.session
        // A session handed over while the panel shows (the one made after
        // a close) starts once the binding that set it has finished: the
        // start's state changes reach that binding's own source.
        onSessionChanged: {
            input.text = panel.typedCommand
            if (root.visible)
                Qt.callLater(panel.start)
        }
        onTypedCommandCleared: input.text = ""
    }

    function focusCommand(): void {
        input.forceActiveFocus(Qt.ShortcutFocusReason);
    }

    // Whether the keyboard's focus is on the panel's field or one of its buttons.
    function holdsFocus(): bool {
        return VudavFocus.holds(root, root.Window.activeFocusItem)
    }

    function sendInput(): void {
        if (panel.send(input.text))
            input.text = "";
    }

    // A panel made visible with its session already set hears neither change.
    Component.onCompleted: if (root.visible) panel.start()
    onVisibleChanged: if (root.visible) panel.start()

    CorvelTerminal {
        anchors.fill: parent
    }

    ColumnLayout {
        id: column

        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 8

            Rectangle {
                objectName: "terminalRunningIndicator"
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: panel.running ? VudavTheme.corvel.success : "grey"
                Accessible.ignored: true
            }
            Text {
                text: "Terminal"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.corvel.terminalText
            }
            Text {
                objectName: "terminalFolder"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: panel.root
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.corvel.terminalDim
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Repeater {
                model: [
                    { name: "terminalStopButton", icon: "stop.fill", label: "Stop foreground program",
                      help: "Interrupt the running program — the shell keeps its folder and variables" },
                    { name: "terminalRestartButton", icon: "arrow.clockwise", label: "Restart shell",
                      help: "Kill the shell and its programs, then start a fresh shell (folder and variables reset)" },
                    { name: "terminalClearButton", icon: "trash", label: "Clear output",
                      help: "Clear the output (the shell keeps running)" },
                    { name: "terminalCloseButton", icon: "xmark", label: "Close shell",
                      help: "Close the shell (running programs stop; folder and variables are discarded)" },
                    { name: "terminalCollapseButton", icon: "chevron.down", label: "Hide terminal",
                      help: "Hide the terminal panel (Ctrl+` — the shell keeps running)" }
                ]
                delegate: VudavAbstractButton {
                    id: action

                    required property var modelData
                    required property int index

                    objectName: action.modelData.name
                    Accessible.name: action.modelData.label
                    enabled: action.index !== 0 || panel.running
                    opacity: action.enabled ? 1 : 0.4
                    implicitWidth: 22
                    implicitHeight: 22
                    onClicked: {
                        switch (action.index) {
                        case 0: panel.stop(); break;
                        case 1: panel.restart(); break;
                        case 2: panel.clear(); break;
                        case 3: root.close(); break;
                        case 4: root.collapse(); break;
                        }
                    }

                    HoverHandler { id: actionHover }
                    VudavToolTip {
                        text: action.modelData.help
                        shown: actionHover.hovered
                    }
                    contentItem: VudavIconView {
                        icon: action.modelData.icon
                        size: 13
                        color: VudavTheme.corvel.terminalDim
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 4
            text: "Persistent shell in this project's folder. Full-screen programs (vim, ssh, pagers) can't render here — use the terminal for those."
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.corvel.terminalDim
            wrapMode: Text.Wrap
        }

        RowLayout {
            objectName: "terminalKeychainNotice"
            visible: panel.accessDenied
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 4
            spacing: 8

            Text {
                text: "Keyring access is needed to safely show output and run commands."
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.corvel.terminalDim
            }
            VudavButton {
                objectName: "terminalRetryKeychainButton"
                text: "Retry Keyring"
                Accessible.name: "Retry Keyring"
                onClicked: panel.retryKeychain()
            }
            Item { Layout.fillWidth: true }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.alpha(VudavTheme.corvel.terminalDim, 0.3)
        }

        ListView {
            id: lines

            objectName: "terminalLines"
            Layout.fillWidth: true
            // The lines give way when the panel is capped below what it
            // would like, so the command field stays inside it: a layout
            // gives an item that does not fill no less than its preferred
            // height.
            Layout.fillHeight: true
            Layout.minimumHeight: 60
            Layout.preferredHeight: 170
            clip: true
            spacing: 2
            topMargin: 4
            bottomMargin: 4
            model: panel
            // No current row. The oldest lines leave the front for each new
            // one, and a current row at the front held the list up there,
            // its highlight gliding after it at its own pace: the output went
            // on out of sight and the window drew for minutes after it.
            currentIndex: -1
            T.ScrollBar.vertical: VudavScrollBar { policy: T.ScrollBar.AlwaysOn }
            // A panel made over a shell that has printed (the projects
            // screen makes one each time it is shown again) had its rows
            // before it listened for new ones: it opens at the last line,
            // and stays there as its layout gives it its height, until the
            // person scrolls it.
            property bool scrolledByHand: false
            onMovementStarted: scrolledByHand = true
            onHeightChanged: if (!scrolledByHand) Qt.callLater(lines.positionViewAtEnd)
            Component.onCompleted: Qt.callLater(lines.positionViewAtEnd)

            delegate: TextEdit {
                id: outputLine

                required property var model
                readonly property string kind: model.kind

                width: ListView.view.width - 24
                x: 12
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                // Written as a reply is, so that a long line (a minified
                // file, a long log line) is drawn in pieces.
                InlineTextFormatter {
                    document: outputLine.textDocument
                    content: ({ text: outputLine.model.text, runs: [] })
                }
                font.family: VudavTheme.monoFont.family
                font.pixelSize: VudavTheme.captionFont.pixelSize
                font.italic: kind === "note"
                color: kind === "error" ? VudavTheme.corvel.terminalError
                                        : kind === "note" ? VudavTheme.corvel.terminalDim : VudavTheme.corvel.terminalText
            }

            Connections {
                target: panel
                function onLineAppended(): void {
                    lines.positionViewAtEnd();
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.alpha(VudavTheme.corvel.terminalDim, 0.3)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 6

            Text {
                text: "$"
                textFormat: Text.PlainText
                font: VudavTheme.monoFont
                color: VudavTheme.corvel.terminalDim
            }
            VudavTextField {
                id: input

                objectName: "terminalCommandField"
                Layout.fillWidth: true
                Accessible.name: "Terminal command"
                placeholderText: panel.placeholder
                placeholderTextColor: VudavTheme.corvel.terminalDim
                font: VudavTheme.monoFont
                color: VudavTheme.corvel.terminalText
                background: null
                onAccepted: root.sendInput()
                onTextChanged: panel.typedCommand = text
            }
        }
    }
}
