import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The first-run walkthrough: welcome, the safeguards, connecting Muse Code
// and the end. A first run cannot be dismissed and has no Close; only
// "Get started" records that it was seen. The logic is the view-model's
// (`tour`); the connect sheet opens over it from the connect page.
//
//   OnboardingView { model: shell.model; replay: false; onDone: ... }
VudavPopup {
    id: root

    required property QtObject model
    property bool replay: false
    readonly property OnboardingModel tour: OnboardingModel {
        model: root.model
        replay: root.replay
        onAnnouncement: text => Announcer.announce(text)
        onDone: root.done()
    }

    signal done()

    // The walkthrough holds nothing entered, and a first run cannot be
    // dismissed: holding up Quit would leave no way out but finishing it.
    // The window's other keys wait for it, as the window under it does.
    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
        preventsQuit: false
        holdsKeys: true
    }

    anchors.centerIn: T.Overlay.overlay
    width: 600
    // As tall as its tallest page, so no page sits in an empty field.
    height: Math.min(root.implicitHeight, (parent ? parent.height : 520) - 40)
    // The window behind the tour is dimmed: it waits until the tour is done.
    modal: true
    padding: 0
    closePolicy: root.replay && !root.tour.showingConnect ? T.Popup.CloseOnEscape : T.Popup.NoAutoClose
    onOpened: {
        root.tour.appeared()
        body.forceActiveFocus()
    }
    onClosed: if (root.replay) root.tour.close()

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    component TourPage: ColumnLayout {
        id: page
        property string icon
        property string title
        property string body
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 16
        Accessible.role: Accessible.StaticText
        Accessible.name: page.title + ". " + page.body
        Item { Layout.fillHeight: true }
        VudavIconView {
            Layout.alignment: Qt.AlignHCenter
            icon: page.icon
            size: 48
            color: VudavTheme.secondaryText
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: page.title
            textFormat: Text.PlainText
            font: VudavTheme.titleFont
            color: VudavTheme.text
            Accessible.ignored: true
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 440
            Layout.preferredWidth: 440
            text: page.body
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.ignored: true
        }
        Item { Layout.fillHeight: true }
    }

    contentItem: ColumnLayout {
        id: body

        // The popup is no item: its content carries the view's name.
        objectName: "OnboardingView"
        Accessible.role: Accessible.Dialog
        Accessible.name: "Welcome to Corvel"
        spacing: 0
        focus: true
        Keys.onReturnPressed: root.tour.showFinish ? root.tour.finish() : root.tour.next()
        Keys.onEscapePressed: root.tour.close()

        Text {
            objectName: "onboarding.step"
            visible: text !== ""
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: root.tour.stepHeading
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 32
            currentIndex: root.tour.page

            TourPage {
                objectName: "onboardingWelcome"
                icon: "star"
                title: "Welcome to Corvel"
                body: "A desktop app for coding with Muse. Give it a project folder and a task: it reads your code, makes changes and runs commands there, and you choose how much it can do without asking."
            }
            TourPage {
                objectName: "onboardingWork"
                icon: "checkmark.shield"
                title: "You stay in charge"
                body: "Review project file changes in Changes. In Git projects, automatic checkpoints try to save eligible, uncommitted files before each turn when enabled. If one fails, the turn continues without a rewind point. Plan mode lets Muse work through a task before it touches a file."
            }
            ColumnLayout {
                objectName: "onboardingConnect"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12

                Item { Layout.fillHeight: true }
                VudavIconView {
                    Layout.alignment: Qt.AlignHCenter
                    icon: "person.crop.circle.badge.checkmark"
                    size: 48
                    color: VudavTheme.secondaryText
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Connect Muse Code"
                    textFormat: Text.PlainText
                    font: VudavTheme.titleFont
                    color: VudavTheme.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                RowLayout {
                    objectName: "onboarding.cliStatus"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 440
                    spacing: 8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.tour.cliStatusText
                    VudavIconView {
                        icon: root.tour.cliStatusText.startsWith("Muse Code found") ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                        color: root.tour.cliStatusText.startsWith("Muse Code found") ? VudavTheme.successText : VudavTheme.warningText
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.maximumWidth: 420
                        text: root.tour.cliStatusText
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        // Words stay whole; only a long path breaks where it must.
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        elide: Text.ElideMiddle
                        font: VudavTheme.labelFont
                        color: VudavTheme.secondaryText
                        Accessible.ignored: true
                    }
                }
                Text {
                    objectName: "onboardingAccount"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.tour.accountSummary
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: root.tour.signedIn ? VudavTheme.successText : VudavTheme.secondaryText
                    Accessible.name: "Sign-in status: " + root.tour.accountSummary
                }
                VudavButton {
                    id: connectButton
                    objectName: "onboardingConnectButton"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "primary"
                    text: root.tour.connectButtonLabel
                    Accessible.name: root.tour.connectButtonAccessibleName
                    onClicked: root.tour.showingConnect = true
                    VudavToolTip { text: "Install Muse Code, sign in, and check the connection"; shown: parent.hovered }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 440
                    Layout.preferredWidth: 440
                    text: "Live turns and running routines need Muse Code installed and signed in. You can still organize projects and tasks, save routines, use checkpoints, and open the terminal. Continue skips this step."
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    Accessible.name: text
                }
                Item { Layout.fillHeight: true }
            }
            ColumnLayout {
                objectName: "onboardingDone"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 16

                TourPage {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    icon: root.tour.doneIcon
                    title: root.tour.doneTitle
                    body: root.tour.doneBody
                }
                Text {
                    objectName: "onboardingTerms"
                    Layout.alignment: Qt.AlignHCenter
                    text: "By using Corvel you agree to the <a href=\"" + root.tour.termsURL + "\">Terms of Use</a> and <a href=\"" + root.tour.privacyURL + "\">Privacy Policy</a>"
                    textFormat: Text.StyledText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    linkColor: VudavTheme.accentText
                    Accessible.name: "By using Corvel you agree to the Terms of Use and Privacy Policy"
                    onLinkActivated: link => LinkPolicy.openInSheet(link)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8

            VudavButton {
                objectName: "onboardingClose"
                visible: root.tour.showClose
                text: "Close"
                onClicked: root.tour.close()
            }
            VudavButton {
                objectName: "onboardingSkip"
                visible: root.tour.showSkip
                text: "Skip tour"
                onClicked: root.tour.skip()
            }
            Item {
                Layout.fillWidth: true
            }
            VudavButton {
                objectName: "onboardingBack"
                visible: root.tour.showBack
                text: "Back"
                onClicked: root.tour.back()
            }
            VudavButton {
                objectName: "onboardingContinue"
                visible: root.tour.showContinue
                kind: "primary"
                text: "Continue"
                onClicked: root.tour.next()
            }
            VudavButton {
                objectName: "onboardingFinish"
                visible: root.tour.showFinish
                kind: "primary"
                text: root.tour.finishLabel
                onClicked: root.tour.finish()
            }
        }
    }

    // The sheet comes and goes as the tour says, set here rather than bound:
    // the sheet going away changes what the tour reports, and a binding
    // would hear that while it is still being written. Once the sheet is
    // gone the keyboard is the walkthrough's again; left with the sheet, it
    // would take Return and Escape nowhere.
    Connections {
        target: root.tour

        function onChanged() {
            connectLayer.follow()
        }
    }

    Loader {
        id: connectLayer

        // Whether the sheet was opened from the keyboard on the connect
        // button: closing it then puts the keyboard back on that button,
        // where the person left it, and not at the top of the walkthrough.
        property bool openedFromButton: false

        function follow(): void {
            if (connectLayer.active === root.tour.showingConnect)
                return
            if (root.tour.showingConnect)
                connectLayer.openedFromButton = connectButton.activeFocus
            connectLayer.active = root.tour.showingConnect
            if (!connectLayer.active && root.visible) {
                const back = connectLayer.openedFromButton && connectButton.visible ? connectButton : body
                connectLayer.openedFromButton = false
                back.forceActiveFocus()
            }
        }

        active: false
        // A tour that opens on its connect step shows the sheet at once.
        Component.onCompleted: connectLayer.follow()
        // A popup is not an item: the loader holds it in one.
        sourceComponent: Item {
            ConnectMuseSheet {
                parent: T.Overlay.overlay
                model: root.model
                visible: true
                onCloseRequested: root.tour.showingConnect = false
            }
        }
    }
}
