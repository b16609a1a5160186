import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The card under the diff: the agent's latest reply in the active chat, or a
// tally of the snapshot and its checks while there is none. The reply is
// drawn as the transcript draws it (formatting, code blocks, links through
// the link policy) and scrolls inside the card when the screen gives the
// card less room than the reply needs.
VudavCard {
    id: root

    required property QtObject model

    objectName: "reviewSummary"
    Accessible.name: root.summary.title

    readonly property VudavReviewSummaryModel summary: VudavReviewSummaryModel {
        model: root.model
    }

    ColumnLayout {
        // The card's height is the screen's to cap; the text takes what is left.
        height: root.availableHeight
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            VudavIconView { icon: "sparkles"; size: 14; color: VudavTheme.accent }
            Text {
                objectName: "reviewSummaryTitle"
                text: root.summary.title
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.name: text
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Text {
                objectName: "reviewSummaryCaption"
                // Whole pixels: the layout rounds the width it gives, and a
                // fraction short elides the caption though it fits.
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.fillWidth: true
                text: root.summary.caption
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: VudavTheme.bodyFont
                color: VudavTheme.tertiaryText
                Accessible.name: text
            }
        }
        VudavScrollView {
            id: textScroll

            objectName: "reviewSummaryScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: summaryText.implicitHeight
            T.ScrollBar.vertical.policy: T.ScrollBar.AsNeeded

            MessageText {
                id: summaryText

                objectName: "reviewSummaryText"
                width: textScroll.availableWidth
                text: root.summary.text
                Accessible.role: Accessible.StaticText
                Accessible.name: root.summary.text
            }
        }
    }
}
