import QtQuick
import Corvel.Ui

// One chat message or agent reply drawn from its plain text: prose runs and
// framed code blocks, 8 points apart. A blank message shows its raw text.
// Every link goes through the window's link policy (LinkPolicy.open), which
// decides what opens; linkActivated then tells the host which link it was.
// Agent text chooses its links, so no link opens any other way.
//
//   MessageText { width: parent.width; text: message.text; font: VudavTheme.bodyFont }
Column {
    id: root

    property string text
    property font font: VudavTheme.bodyFont
    readonly property MessageTextModel model: MessageTextModel { text: root.text }

    signal linkActivated(string link)

    function openLink(link: string) {
        LinkPolicy.open(link)
        root.linkActivated(link)
    }

    objectName: "messageText"
    spacing: 8

    TextEdit {
        objectName: "messageRawText"
        visible: root.model.empty
        width: root.width
        // Laid out only while shown: it would otherwise lay out the whole
        // message again at every streamed change. Taken from the model, which
        // knows at once whether the text has segments: gated by `visible`, a
        // message set whole was laid out here before the view hid itself.
        text: root.model.rawText
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: root.font
        color: VudavTheme.text
        Accessible.name: root.text
    }

    Repeater {
        model: root.model
        delegate: Loader {
            id: segment

            required property int index
            required property string kind
            required property var blocks
            required property string language
            required property string code
            required property bool copied

            width: root.width
            sourceComponent: segment.kind === "code" ? codeView : proseView

            Component {
                id: proseView
                MessageProseBlocks {
                    width: root.width
                    blocks: segment.blocks
                    font: root.font
                    onLinkActivated: (link) => root.openLink(link)
                }
            }
            Component {
                id: codeView
                CodeBlockView {
                    width: root.width
                    language: segment.language
                    code: segment.code
                    copied: segment.copied
                    onCopyRequested: root.model.copyCode(segment.index)
                }
            }
        }
    }
}
