import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The review's centre column: the selected file's path, line counts and
// the Unified / Split toggle, the model's notice, the truncation banner and
// the diff rows. VudavReviewDiffViewModel decides every state and row; the
// list builds only the rows in sight.
Item {
    id: root

    required property QtObject model
    // The screen's comment list and its comments switch; the list changes
    // only through `commentResolved`.
    property var comments: []
    property bool showComments: true
    readonly property VudavReviewDiffViewModel view: diffView

    signal commentResolved(string id, bool resolved)

    objectName: "reviewDiffView"

    // Page Up and Page Down, from the diff or from the screen around it:
    // false when no diff shows or it has nothing to scroll.
    function page(pages: int): bool {
        return diffView.state === "diff" && VudavPageKeys.scroll(rowList, pages)
    }

    VudavReviewDiffViewModel {
        id: diffView
        model: root.model
        comments: root.comments
        showComments: root.showComments
    }

    VudavBackground {
        anchors.fill: parent
        material: "level1"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            objectName: "diffHeader"
            Layout.fillWidth: true
            spacing: 8
            VudavIconView { icon: "diff"; size: 14; color: VudavTheme.secondaryText }
            TextEdit {
                objectName: "diffPath"
                visible: diffView.path.length > 0
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                readOnly: true
                selectByMouse: true
                text: diffView.shownPath
                font: VudavTheme.monoFont
                color: VudavTheme.text
                clip: true
                Accessible.name: text
            }
            T.Label {
                objectName: "diffStatsBadge"
                visible: diffView.statsBadge.length > 0
                text: diffView.statsBadge
                textFormat: Text.PlainText
                font: VudavTheme.monoFont
                color: VudavTheme.secondaryText
                leftPadding: 8; rightPadding: 8; topPadding: 2; bottomPadding: 2
                background: Rectangle { radius: height / 2; color: Qt.alpha(VudavTheme.text, 0.07) }
                Accessible.name: text
            }
            Text {
                objectName: "diffNoFile"
                visible: diffView.path.length === 0
                text: "No file selected"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Rectangle {
                objectName: "diffModeToggle"
                implicitWidth: modeRow.implicitWidth + 6
                implicitHeight: modeRow.implicitHeight + 6
                radius: height / 2
                color: Qt.alpha(VudavTheme.text, 0.07)
                Row {
                    id: modeRow
                    anchors.centerIn: parent
                    Repeater {
                        model: diffView.modes
                        delegate: VudavAbstractButton {
                            id: modeButton
                            required property string modelData
                            readonly property bool current: diffView.mode === modelData
                            objectName: "diffMode" + modelData
                            leftPadding: 12; rightPadding: 12; topPadding: 5; bottomPadding: 5
                            Accessible.name: diffView.modeAccessibleName(modelData)
                            Accessible.role: Accessible.RadioButton
                            Accessible.selected: current
                            checked: current
                            onClicked: diffView.mode = modelData
                            contentItem: Text {
                                text: modeButton.modelData
                                textFormat: Text.PlainText
                                font: VudavTheme.labelFont
                                color: modeButton.current ? VudavTheme.foregroundOnAccent : VudavTheme.secondaryText
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: modeButton.current ? VudavTheme.accentFill : "transparent"
                            }
                        }
                    }
                }
            }
        }

        T.Label {
            objectName: "diffNotice"
            visible: diffView.diffNotice.length > 0
            Layout.fillWidth: true
            text: diffView.diffNotice
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.warning
            padding: 10
            background: Rectangle { radius: 10; color: Qt.alpha(VudavTheme.warning, 0.1) }
            Accessible.name: text
        }

        Text {
            objectName: "diffEmpty"
            visible: diffView.state === "empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            text: diffView.emptyText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }

        Item {
            visible: diffView.state === "loading" || diffView.state === "parsing"
            Layout.fillWidth: true
            Layout.fillHeight: true
            RowLayout {
                anchors.centerIn: parent
                spacing: 8
                VudavSpinner { implicitWidth: 18; implicitHeight: 18 }
                Text {
                    objectName: "diffProgress"
                    text: diffView.progressText
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    Accessible.name: text
                }
            }
        }

        Rectangle {
            objectName: "diffTruncationBanner"
            visible: diffView.state === "diff" && diffView.truncationMarkers.length > 0
            Layout.fillWidth: true
            implicitHeight: bannerColumn.implicitHeight + 20
            radius: 10
            color: Qt.alpha(VudavTheme.warningFill, 0.1)
            Accessible.role: Accessible.StaticText
            Accessible.name: diffView.truncationTitle + " " + diffView.truncationMarkers.join(" ")
            ColumnLayout {
                id: bannerColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: diffView.truncationTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: VudavTheme.labelFont
                    color: VudavTheme.warning
                }
                Repeater {
                    model: diffView.truncationMarkers
                    delegate: TextEdit {
                        required property string modelData
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: modelData
                        font: VudavTheme.monoFont
                        color: VudavTheme.secondaryText
                    }
                }
            }
        }

        ListView {
            id: rowList
            objectName: "diffRows"
            visible: diffView.state === "diff"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: diffView.rows
            T.ScrollBar.vertical: VudavScrollBar { policy: T.ScrollBar.AlwaysOn }
            // From a line or a comment clicked into.
            Keys.onPressed: (event) => {
                const pages = VudavPageKeys.pages(event.key, event.modifiers)
                if (pages !== 0)
                    event.accepted = root.page(pages)
            }
            // One delegate for every kind of row; only the part for its
            // kind is visible, and the column takes that part's height.
            delegate: Column {
                id: row

                required property int index
                required property string type
                required property string text
                required property string oldNumber
                required property string newNumber
                required property string marker
                required property string lineKind
                required property string leftNumber
                required property string leftMarker
                required property string leftText
                required property string leftKind
                required property string rightNumber
                required property string rightMarker
                required property string rightText
                required property string rightKind
                required property int hunk
                required property string accessibleName
                required property var comment

                function fillOf(kind: string): color {
                    if (kind === "added")
                        return Qt.alpha(VudavTheme.successFill, 0.1)
                    if (kind === "removed")
                        return Qt.alpha(VudavTheme.dangerFill, 0.1)
                    if (kind === "none")
                        return Qt.alpha(VudavTheme.text, 0.03)
                    return "transparent"
                }
                function markerColor(kind: string): color {
                    if (kind === "added")
                        return VudavTheme.success
                    if (kind === "removed")
                        return VudavTheme.danger
                    return VudavTheme.tertiaryText
                }

                width: ListView.view ? ListView.view.width - 12 : 0
                // The height is known when the row is made. A column learns
                // its own only when it is next laid out, and a list that
                // sees rows of no height goes on making them: it made every
                // row of a long diff at once.
                height: {
                    switch (row.type) {
                    case "splitHead": return splitHead.height
                    case "note": return note.height
                    case "hunk": return hunkRow.height
                    case "line": return lineRow.height
                    case "split": return splitRow.height
                    case "comment": return commentRow.height
                    case "more": return moreRow.height
                    }
                    return 0
                }

                // Split: the column heads.
                Row {
                    id: splitHead
                    visible: row.type === "splitHead"
                    width: row.width
                    height: Math.max(leftHead.implicitHeight, rightHead.implicitHeight)
                    Text {
                        id: leftHead
                        textFormat: Text.PlainText
                        width: row.width / 2; leftPadding: 8; topPadding: 4; bottomPadding: 4
                        text: row.leftText; font: VudavTheme.labelFont; color: VudavTheme.secondaryText
                    }
                    Text {
                        id: rightHead
                        textFormat: Text.PlainText
                        width: row.width / 2; leftPadding: 8; topPadding: 4; bottomPadding: 4
                        text: row.rightText; font: VudavTheme.labelFont; color: VudavTheme.secondaryText
                    }
                }
                // A file note.
                Rectangle {
                    id: note
                    visible: row.type === "note"
                    width: row.width
                    height: noteText.implicitHeight + 16
                    color: Qt.alpha(VudavTheme.text, 0.04)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row.accessibleName
                    TextEdit {
                        id: noteText
                        x: 8; y: 8; width: parent.width - 16
                        readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                        text: row.type === "note" ? row.text : ""
                        font: VudavTheme.monoFont; color: VudavTheme.secondaryText
                    }
                }
                // A hunk's header.
                Rectangle {
                    id: hunkRow
                    visible: row.type === "hunk"
                    width: row.width
                    height: hunkText.implicitHeight + 12
                    color: Qt.alpha(VudavTheme.accentFill, 0.08)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row.accessibleName
                    Text {
                        id: hunkText
                        objectName: "reviewHunkHeader"
                        x: 8; y: 6; width: parent.width - 16
                        elide: Text.ElideRight
                        text: row.type === "hunk" ? row.text : ""
                        textFormat: Text.PlainText
                        font: VudavTheme.monoFont; color: VudavTheme.accent
                    }
                }
                // A unified row.
                Rectangle {
                    id: lineRow
                    visible: row.type === "line"
                    width: row.width
                    height: lineText.implicitHeight + 2
                    color: row.fillOf(row.lineKind)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row.accessibleName
                    Text {
                        textFormat: Text.PlainText
                        x: 0; y: 1; width: 36; horizontalAlignment: Text.AlignRight
                        text: row.oldNumber; font: VudavTheme.monoFont; color: VudavTheme.tertiaryText
                    }
                    Text {
                        textFormat: Text.PlainText
                        x: 44; y: 1; width: 36; horizontalAlignment: Text.AlignRight
                        text: row.newNumber; font: VudavTheme.monoFont; color: VudavTheme.tertiaryText
                    }
                    Text {
                        textFormat: Text.PlainText
                        x: 88; y: 1; width: 18; horizontalAlignment: Text.AlignHCenter
                        text: row.marker; font: VudavTheme.monoFont; color: row.markerColor(row.lineKind)
                    }
                    TextEdit {
                        id: lineText
                        x: 106; y: 1; width: parent.width - 106
                        textFormat: TextEdit.PlainText
                        readOnly: true; selectByMouse: true; wrapMode: TextEdit.WrapAnywhere
                        font: VudavTheme.monoFont
                        color: row.lineKind === "info" ? VudavTheme.secondaryText : VudavTheme.text
                        // Written as a reply is, so that a long line (a
                        // minified file) is drawn in pieces.
                        InlineTextFormatter {
                            document: lineText.textDocument
                            content: ({ text: row.type === "line" ? row.text : "", runs: [] })
                        }
                    }
                }
                // A side-by-side row: the old half, then the new half.
                Row {
                    id: splitRow
                    visible: row.type === "split"
                    width: row.width
                    height: childrenRect.height
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row.accessibleName
                    Repeater {
                        model: row.type === "split" ? 2 : 0
                        delegate: Rectangle {
                            id: half
                            required property int index
                            readonly property bool isOld: index === 0
                            readonly property string kind: isOld ? row.leftKind : row.rightKind
                            width: row.width / 2
                            height: halfText.implicitHeight + 2
                            color: row.fillOf(kind)
                            Text {
                                x: 0; y: 1; width: 36; horizontalAlignment: Text.AlignRight
                                text: half.isOld ? row.leftNumber : row.rightNumber
                                textFormat: Text.PlainText
                                font: VudavTheme.monoFont; color: VudavTheme.tertiaryText
                            }
                            Text {
                                x: 44; y: 1; width: 18; horizontalAlignment: Text.AlignHCenter
                                text: half.isOld ? row.leftMarker : row.rightMarker
                                textFormat: Text.PlainText
                                font: VudavTheme.monoFont; color: row.markerColor(half.kind)
                            }
                            TextEdit {
                                id: halfText
                                x: 62; y: 1; width: parent.width - 62
                                textFormat: TextEdit.PlainText
                                readOnly: true; selectByMouse: true; wrapMode: TextEdit.WrapAnywhere
                                font: VudavTheme.monoFont
                                color: half.kind === "info" ? VudavTheme.secondaryText : VudavTheme.text
                                InlineTextFormatter {
                                    document: halfText.textDocument
                                    content: ({ text: half.isOld ? row.leftText : row.rightText, runs: [] })
                                }
                            }
                        }
                    }
                }
                // A review comment after its hunk.
                Item {
                    id: commentRow
                    visible: row.type === "comment"
                    width: row.width
                    height: commentLoader.item ? commentLoader.item.implicitHeight + 16 : 0
                    Loader {
                        id: commentLoader
                        x: 8; y: 8
                        active: row.type === "comment"
                        sourceComponent: VudavReviewCommentCard {
                            width: row.width - 16
                            model: root.model
                            comment: row.comment
                            file: diffView.path
                            onResolve: (resolved) => root.commentResolved(row.comment.id, resolved)
                        }
                    }
                }
                // The show-more button under a hunk.
                Item {
                    id: moreRow
                    visible: row.type === "more"
                    width: row.width
                    height: moreButton.implicitHeight + 16
                    VudavButton {
                        id: moreButton
                        objectName: "diffShowMore" + row.hunk
                        x: 8; y: 8
                        text: row.type === "more" ? row.text : ""
                        onClicked: diffView.showMore(row.hunk)
                    }
                }
            }
        }
    }
}
