import QtQuick
import Corvel.Ui

// One markdown block: heading, paragraph, list, quote or separator. Inline
// markup is applied by InlineTextFormatter (no HTML, no images); every text
// is selectable. Made by MessageProseBlocks.
Item {
    id: root

    required property string kind
    required property int level
    required property string displayText
    required property var inlineText
    required property string sourceText
    required property var items
    required property string accessibleName
    property font font: VudavTheme.bodyFont

    // Where the link under the pointer leads. A link's text is the agent's
    // to choose and may name another address than the one it opens, so the
    // address itself is shown before any click.
    property string hoveredTarget

    signal linkActivated(string link)

    objectName: "messageBlockView"
    implicitHeight: body.implicitHeight
    Accessible.role: root.kind === "heading" ? Accessible.Heading
                     : root.kind === "separator" ? Accessible.Separator : Accessible.StaticText
    Accessible.name: root.accessibleName

    VudavToolTip {
        objectName: "messageLinkTarget"
        text: root.hoveredTarget
        shown: root.hoveredTarget !== ""
    }

    // Each view takes the block's width itself: a loader given a width would
    // ask a paragraph for its unwrapped width, which lays it out twice more
    // at every change.
    Loader {
        id: body

        sourceComponent: root.kind === "list" ? listView
                         : root.kind === "quote" ? quoteView
                         : root.kind === "separator" ? separatorView : textView
    }

    Component {
        id: textView
        TextEdit {
            id: edit
            objectName: root.kind === "heading" ? "messageHeading" : "messageParagraph"
            width: root.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: VudavTheme.text
            font: root.kind !== "heading" ? root.font
                  : root.level === 1 ? VudavTheme.titleFont
                  : root.level === 2 ? VudavTheme.headingFont : VudavTheme.labelFont
            Accessible.name: root.displayText
            onLinkActivated: (link) => root.linkActivated(link)
            onLinkHovered: (link) => root.hoveredTarget = link
            InlineTextFormatter {
                document: edit.textDocument
                content: root.inlineText
                linkColor: VudavTheme.accentText
                monoFamily: VudavTheme.monoFont.family
            }
        }
    }

    Component {
        id: listView
        // A list of thousands of items (a listing of files) makes those
        // near the view.
        VudavRowsInView {
            id: listRows
            objectName: "messageList"
            width: root.width
            spacing: 2
            // The items' own model: a streamed list tells of the item that
            // changed alone.
            model: root.items
            Repeater {
                model: listRows.shown
                delegate: Row {
                    id: itemRow
                    required property string marker
                    required property int depth
                    required property string displayText
                    required property var inlineText
                    x: itemRow.depth * 16
                    width: root.width - x
                    spacing: 6
                    Accessible.role: Accessible.ListItem
                    Accessible.name: itemRow.displayText
                    Text {
                        id: markerText
                        objectName: "messageListMarker"
                        text: itemRow.marker
                        textFormat: Text.PlainText
                        font: root.font
                        color: VudavTheme.secondaryText
                        Accessible.ignored: true
                    }
                    TextEdit {
                        id: itemEdit
                        objectName: "messageListItem"
                        // What the marker leaves: a written number may be
                        // wider than a bullet by any amount.
                        width: itemRow.width - markerText.width - itemRow.spacing
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: root.font
                        color: VudavTheme.text
                        onLinkActivated: (link) => root.linkActivated(link)
                        onLinkHovered: (link) => root.hoveredTarget = link
                        InlineTextFormatter {
                            document: itemEdit.textDocument
                            content: itemRow.inlineText
                            linkColor: VudavTheme.accentText
                            monoFamily: VudavTheme.monoFont.family
                        }
                    }
                }
            }
        }
    }

    Component {
        id: quoteView
        Row {
            width: root.width
            spacing: 8
            Accessible.name: root.accessibleName
            Rectangle {
                width: 3
                height: quoteEdit.height
                radius: 2
                color: Qt.alpha(VudavTheme.accent, 0.5)
                Accessible.ignored: true
            }
            TextEdit {
                id: quoteEdit
                objectName: "messageQuote"
                width: root.width - 11
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: root.font
                color: VudavTheme.secondaryText
                onLinkActivated: (link) => root.linkActivated(link)
                onLinkHovered: (link) => root.hoveredTarget = link
                InlineTextFormatter {
                    document: quoteEdit.textDocument
                    content: root.inlineText
                    linkColor: VudavTheme.accentText
                    monoFamily: VudavTheme.monoFont.family
                }
            }
        }
    }

    Component {
        id: separatorView
        Rectangle {
            objectName: "messageSeparator"
            width: root.width
            height: 1
            color: VudavTheme.hairline
            Accessible.role: Accessible.Separator
            Accessible.name: "Separator"
        }
    }
}
