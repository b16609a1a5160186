import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui

// The card under the diff: the agent's latest reply in the active chat, or a
// tally of the snapshot and its checks while there is none.
VudavCard {
    id: root

    required property QtObject model

    objectName: "reviewSummary"
    Accessible.name: root.summary.title

    readonly property VudavReviewSummaryModel summary: VudavReviewSummaryModel {
        model: root.model
    }

    ColumnLayout {
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            VudavIconView { icon: "sparkles"; size: 14; color: VudavTheme.accent }
            Text {
                objectName: "reviewSummaryTitle"
                text: root.summary.title
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.name: text
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Text {
                objectName: "reviewSummaryCaption"
                text: root.summary.caption
                font: VudavTheme.bodyFont
                color: VudavTheme.tertiaryText
                Accessible.name: text
            }
        }
        TextEdit {
            objectName: "reviewSummaryText"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: root.summary.text
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
    }
}
