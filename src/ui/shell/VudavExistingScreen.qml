import QtQuick
import QtQuick.Layouts

// The common chrome of a screen another feature draws: a page header (title
// and caption), an optional section header and the hosted view in a rounded
// level-one panel filling the rest.
//
//   VudavExistingScreen { page: shell.hostedScreen; showsHeader: true; /* hosted view as child */ }
//
// `page` is the shell view-model's hostedScreen map: title, caption,
// sectionTitle, sectionCaption and column (a 760-point centred column).
Item {
    id: root

    property var page: ({})
    property bool showsHeader: true
    default property alias content: panel.data
    readonly property bool column: root.page.column === true

    ColumnLayout {
        id: stack

        x: root.column ? Math.max(16, (root.width - width) / 2) : 16
        y: 16
        width: root.column ? Math.min(760, root.width - 32) : root.width - 32
        height: root.height - 32
        spacing: 12

        Column {
            objectName: "hostedHeader"
            visible: root.showsHeader && root.page.title !== undefined
            spacing: 2
            Accessible.role: Accessible.StaticText
            Accessible.name: (root.page.title ?? "") + ", " + (root.page.caption ?? "")

            Text {
                objectName: "hostedTitle"
                text: root.page.title ?? ""
                textFormat: Text.PlainText
                font: VudavTheme.titleFont
                color: VudavTheme.text
                Accessible.ignored: true
            }
            Text {
                objectName: "hostedCaption"
                text: root.page.caption ?? ""
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                Accessible.ignored: true
            }
        }

        VudavSectionHeader {
            objectName: "hostedSection"
            visible: root.page.sectionTitle !== undefined
            Layout.fillWidth: true
            title: root.page.sectionTitle ?? ""
            caption: root.page.sectionCaption
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            VudavBackground {
                anchors.fill: parent
                material: "level1"
            }
            Item {
                id: panel

                objectName: "hostedPanel"
                anchors.fill: parent
            }
        }
    }
}
