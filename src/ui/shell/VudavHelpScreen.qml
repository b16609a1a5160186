import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvel.Ui

// The guide: a header, a search field, one card per help topic and the
// keyboard card. The state (search text, the topic opened by a click) is the
// shell's help view-model; this file lays it out.
//
//   VudavHelpScreen { help: shell.help }
Item {
    id: root

    required property QtObject help
    // Where the guide's sheet puts the cursor as it opens.
    readonly property Item searchField: search

    objectName: "VudavHelpScreen"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Column {
            spacing: 2
            Accessible.role: Accessible.StaticText
            Accessible.name: "Guide. How Corvel works, in short. Settings \u2192 Keyboard lists the same shortcuts."

            Text {
                text: "Guide"
                textFormat: Text.PlainText
                font: VudavTheme.titleFont
                color: VudavTheme.text
                Accessible.ignored: true
            }
            Text {
                text: "How Corvel works, in short. Settings \u2192 Keyboard lists the same shortcuts."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                Accessible.ignored: true
            }
        }

        VudavSearchField {
            id: search

            objectName: "guideSearch"
            Layout.fillWidth: true
            prompt: "Search the guide"
            onTextEdited: root.help.query = search.text

            // The screen outlives a presentation: the field shows the
            // search each one starts with, as the view-model resets it.
            Binding {
                target: search
                property: "text"
                value: root.help.query
            }
        }

        VudavScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            T.ScrollBar.vertical.policy: T.ScrollBar.AlwaysOn

            // Cards stop short of the always-visible scroll bar.
            Column {
                width: parent.width - 14
                spacing: 10
                bottomPadding: 16

                Repeater {
                    // Keyed: a topic opened or closed keeps its heading, and
                    // the keyboard on it.
                    model: VudavKeyedRows {
                        keyField: "id"
                        rows: root.help.topics
                    }

                    delegate: Item {
                        id: card

                        required property var modelData

                        objectName: "topic_" + card.modelData.id
                        width: parent.width
                        implicitHeight: cardColumn.implicitHeight + 24

                        VudavBackground {
                            anchors.fill: parent
                            material: "level1"
                        }
                        Column {
                            id: cardColumn

                            x: 12
                            y: 12
                            width: card.width - 24
                            spacing: 6

                            T.AbstractButton {
                                objectName: "topicButton_" + card.modelData.id
                                width: parent.width
                                implicitHeight: heading.implicitHeight
                                Accessible.role: Accessible.Button
                                Accessible.name: card.modelData.title
                                Accessible.description: card.modelData.open ? "Expanded" : "Collapsed"
                                onClicked: root.help.toggle(card.modelData.id)

                                contentItem: RowLayout {
                                    id: heading

                                    spacing: 8

                                    Column {
                                        Layout.fillWidth: true
                                        spacing: 2

                                        Text {
                                            width: parent.width
                                            text: card.modelData.title
                                            textFormat: Text.PlainText
                                            font: VudavTheme.headingFont
                                            color: VudavTheme.text
                                        }
                                        Text {
                                            width: parent.width
                                            text: card.modelData.summary
                                            textFormat: Text.PlainText
                                            font: VudavTheme.bodyFont
                                            color: VudavTheme.secondaryText
                                            wrapMode: Text.WordWrap
                                        }
                                    }
                                    VudavIconView {
                                        Layout.alignment: Qt.AlignTop
                                        Layout.leftMargin: 8
                                        icon: "arrowUp"
                                        size: 11
                                        rotation: card.modelData.open ? 0 : 180
                                        color: VudavTheme.tertiaryText
                                    }
                                }
                            }
                            Repeater {
                                model: card.modelData.open ? card.modelData.paragraphs : []

                                delegate: TextEdit {
                                    required property string modelData

                                    width: cardColumn.width
                                    readOnly: true
                                    selectByMouse: true
                                    text: modelData
                                    textFormat: TextEdit.PlainText
                                    wrapMode: TextEdit.WordWrap
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                    Accessible.name: modelData
                                }
                            }
                        }
                    }
                }

                Item {
                    objectName: "keyboardCard"
                    visible: root.help.keyboardRows.length > 0
                    width: parent.width
                    implicitHeight: visible ? keyboardColumn.implicitHeight + 24 : 0

                    VudavBackground {
                        anchors.fill: parent
                        material: "level1"
                    }
                    Column {
                        id: keyboardColumn

                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 6

                        Text {
                            text: "Keyboard"
                            textFormat: Text.PlainText
                            font: VudavTheme.headingFont
                            color: VudavTheme.text
                            Accessible.name: text
                        }
                        Text {
                            text: "Generated from the same table Settings \u2192 Keyboard reads."
                            textFormat: Text.PlainText
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }
                        Repeater {
                            model: root.help.keyboardRows

                            delegate: RowLayout {
                                required property var modelData

                                width: keyboardColumn.width
                                spacing: 8
                                Accessible.role: Accessible.StaticText
                                Accessible.name: modelData.title + ", " + modelData.keys

                                Text {
                                    Layout.fillWidth: true
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.text
                                    Accessible.ignored: true
                                }
                                Text {
                                    Layout.leftMargin: 8
                                    text: modelData.keys
                                    textFormat: Text.PlainText
                                    font: VudavTheme.monoFont
                                    color: VudavTheme.secondaryText
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                }

                Text {
                    objectName: "guideNothingMatches"
                    visible: root.help.emptyMessage !== ""
                    topPadding: 8
                    text: root.help.emptyMessage
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                }
            }
        }
    }
}
