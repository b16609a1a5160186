import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The review sheet's "Review approval" box: whether this snapshot is
// approved and still holds, and approving it under a reviewer name.
ColumnLayout {
    id: root

    required property ClassicInspectorModel inspector

    objectName: "approvalRow"
    spacing: 6

    Text { textFormat: Text.PlainText; text: "Review approval"; font: VudavTheme.headingFont; color: VudavTheme.text }

    RowLayout {
        visible: root.inspector.approvalView !== ""
        spacing: 6
        Accessible.name: root.inspector.approvalAccessibleName
        VudavIconView {
            visible: root.inspector.approvalView !== "none"
            icon: root.inspector.approvalView === "valid" ? "checkmark.shield" : "exclamationmark.triangle"
            color: root.inspector.approvalView === "valid" ? VudavTheme.successText : VudavTheme.warningText
        }
        Text {
            objectName: "approvalLine"
            text: root.inspector.approvalLine
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: root.inspector.approvalView === "none" ? VudavTheme.secondaryText : VudavTheme.text
        }
    }
    RowLayout {
        visible: root.inspector.approvalView !== ""
        spacing: 6
        VudavTextField {
            objectName: "reviewerName"
            placeholderText: "Reviewer name"
            Accessible.name: "Reviewer name"
            text: root.inspector.reviewerName
            onTextEdited: root.inspector.reviewerName = text
            Layout.maximumWidth: 200
        }
        VudavButton {
            objectName: "approveSnapshot"
            text: "Approve snapshot"
            enabled: root.inspector.approveEnabled
            onClicked: root.inspector.approve()
            VudavToolTip { shown: parent.hovered; text: "Approves exactly this snapshot digest \u2014 any later edit invalidates it" }
        }
    }
}
