import QtQuick
import Corvel.Ui

// A fenced code block: the language (when given), a Copy button that puts
// exactly the code on the clipboard and then reads "Copied" for as long as
// the block lives, and the code verbatim in the monospaced font, wrapped.
Item {
    id: root

    property string language
    property string code
    property bool copied: false

    signal copyRequested()

    objectName: "codeBlockView"
    implicitHeight: column.implicitHeight + 16

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: VudavTheme.ground
        border.width: 1
        border.color: Qt.alpha(VudavTheme.secondaryText, 0.25)
    }

    Column {
        id: column

        x: 8
        y: 8
        width: root.width - 16
        spacing: 4

        Item {
            width: column.width
            height: copyButton.implicitHeight
            Text {
                objectName: "codeBlockLanguage"
                visible: root.language.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: root.language
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                Accessible.name: "Language: " + root.language
            }
            VudavButton {
                id: copyButton
                objectName: "codeBlockCopyButton"
                anchors.right: parent.right
                text: root.copied ? "Copied" : "Copy"
                font: VudavTheme.captionFont
                Accessible.name: "Copy code block"
                onClicked: root.copyRequested()
            }
        }

        TextEdit {
            id: codeEdit
            objectName: "codeBlockCode"
            width: column.width
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font: VudavTheme.monoFont
            color: VudavTheme.text
            Accessible.name: root.code
            // Written through the formatter, so code streamed at its end
            // leaves the lines above it laid out.
            InlineTextFormatter {
                document: codeEdit.textDocument
                content: ({ text: root.code, runs: [] })
            }
        }
    }
}
