import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The drop-down choice box: the text field's fill, border, font and focus
// ring, a chevron from the icon font, and a list on the raised material whose
// highlighted row takes the accent. Used in place of the Controls style's box,
// which draws with the platform palette and stays light in the dark appearance.
//
//   VudavComboBox {
//       objectName: "routineProject"
//       Accessible.name: "Project"
//       model: content.projectChoices
//       textRole: "name"
//       valueRole: "id"
//       currentIndex: indexOfValue(content.draftProjectID)
//       onActivated: content.draftProjectID = currentValue
//   }
//
// Everything a ComboBox takes still applies (model, roles, handlers); the
// shown text is not editable.
T.ComboBox {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    padding: 6
    leftPadding: 10
    rightPadding: 10 + indicatorGlyph.width + 6
    font: VudavTheme.bodyFont
    opacity: root.enabled ? 1.0 : 0.45
    Accessible.role: Accessible.ComboBox

    // Each row's text comes from textAt, which reads any model kind the same
    // way (string lists, lists of maps, item models) for the role in use.
    delegate: T.ItemDelegate {
        id: row

        required property int index

        objectName: "vudavComboBoxRow"
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 implicitContentHeight + topPadding + bottomPadding)
        padding: 5
        leftPadding: 8
        rightPadding: 8
        text: root.textAt(row.index)
        font: root.font
        highlighted: root.highlightedIndex === row.index
        hoverEnabled: root.hoverEnabled
        Accessible.name: row.text

        contentItem: Item {
            implicitWidth: check.width + 6 + rowLabel.implicitWidth
            implicitHeight: Math.max(rowLabel.implicitHeight, check.implicitHeight)

            VudavIconView {
                id: check

                objectName: "vudavComboBoxRowCheck"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                icon: "checkmark"
                size: 11
                visible: root.currentIndex === row.index
                color: rowLabel.color
            }
            Text {
                id: rowLabel

                objectName: "vudavComboBoxRowText"
                anchors.left: check.right
                anchors.leftMargin: 6
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: row.text
                textFormat: Text.PlainText
                font: row.font
                color: row.highlighted ? VudavTheme.foregroundOnAccent : VudavTheme.text
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }

        background: Rectangle {
            objectName: "vudavComboBoxRowBackground"
            implicitHeight: 26
            radius: 4
            color: row.highlighted ? VudavTheme.accentFill : "transparent"
        }
    }

    indicator: VudavIconView {
        id: indicatorGlyph

        objectName: "vudavComboBoxIndicator"
        x: root.width - width - 10
        y: root.topPadding + (root.availableHeight - height) / 2
        width: 12
        icon: root.popup.visible ? "chevron.up" : "chevron.down"
        size: 11
        color: VudavTheme.secondaryText
    }

    contentItem: Text {
        objectName: "vudavComboBoxText"
        text: root.displayText
        textFormat: Text.PlainText
        font: root.font
        color: VudavTheme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    background: Rectangle {
        objectName: "vudavComboBoxBackground"
        implicitWidth: 160
        implicitHeight: 32
        radius: 6
        color: VudavTheme.ground2
        border.width: root.activeFocus || root.popup.visible ? 2 : 1
        border.color: root.activeFocus || root.popup.visible ? VudavTheme.accentFill : VudavTheme.hairline
    }

    FontMetrics {
        id: metrics

        font: root.font
    }

    // The list is at least as wide as the box and wide enough for its longest
    // row, so a narrow box does not cut the choices it offers; but never wider
    // than the window, which would push it past the window's left edge and cut
    // every row's start (the longest row is elided instead).
    readonly property real widestChoice: {
        void root.model
        let widest = 0
        for (let i = 0; i < root.count; ++i)
            widest = Math.max(widest, metrics.advanceWidth(root.textAt(i)))
        return Math.ceil(widest)
    }

    popup: T.Popup {
        objectName: "vudavComboBoxPopup"
        y: root.height + 2
        width: Math.min(Math.max(root.width, root.widestChoice + 8 + 14 + 6 + 8 + leftPadding + rightPadding + 2),
                        root.Window.width > 0 ? root.Window.width - leftMargin - rightMargin : Infinity)
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        padding: 4
        topMargin: 8
        bottomMargin: 8
        leftMargin: 8
        rightMargin: 8

        contentItem: ListView {
            objectName: "vudavComboBoxList"
            clip: true
            implicitHeight: contentHeight
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: root.Accessible.name
        }

        background: VudavBackground {
            objectName: "vudavComboBoxPopupBackground"
            material: "level2"
        }
    }
}
