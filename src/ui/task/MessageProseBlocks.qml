import QtQuick
import Corvel.Ui

// The blocks of one prose run, 6 points apart; the raw text when the run
// holds no block. Made by MessageText.
Column {
    id: root

    property MessageBlockListModel blocks
    property font font: VudavTheme.bodyFont

    signal linkActivated(string link)

    objectName: "messageProseBlocks"
    spacing: 6

    TextEdit {
        objectName: "messageProseRawText"
        visible: root.blocks !== null && root.blocks.empty
        width: root.width
        // Laid out only while shown, as in MessageText.
        text: visible ? root.blocks.text : ""
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: root.font
        color: VudavTheme.text
    }

    // A reply of thousands of paragraphs makes those near the view.
    VudavRowsInView {
        id: rows
        width: root.width
        model: root.blocks
        spacing: 6

        Repeater {
            model: rows.shown
            delegate: MessageBlockView {
                width: root.width
                font: root.font
                onLinkActivated: (link) => root.linkActivated(link)
            }
        }
    }
}
