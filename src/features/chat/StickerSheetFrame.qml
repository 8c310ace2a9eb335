import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// A dark sheet at the bottom of the window for the sticker sheets: a grab
// handle, the title over a divider (with room for a button at its right),
// and the body below.
Popup {
    id: sheet
    property string title
    property bool titleBold: false
    // Items shown at the right of the title.
    default property alias body: bodyBox.data
    property alias titleActions: actionsBox.data

    parent: Overlay.overlay
    modal: true
    x: (parent.width - width) / 2
    y: parent.height - height
    width: Math.min(parent.width, 600)
    padding: 0
    Overlay.modal: Rectangle { color: ThemeService.scrim }
    background: Item {
        // Rounded at the top only: the sheet stands on the window's edge.
        Rectangle {
            anchors.fill: parent
            radius: ThemeService.radiusLarge
            color: ThemeService.surfaceSheet
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: ThemeService.radiusLarge
            color: ThemeService.surfaceSheet
        }
    }

    contentItem: ColumnLayout {
        // The sheet's own name, for finding it among the window's items.
        objectName: sheet.objectName
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            width: 40
            height: 4
            radius: height / 2
            color: ThemeService.textDisabled
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Label {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                text: sheet.title
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontSubtitle
                font.bold: sheet.titleBold
                elide: Text.ElideRight
            }
            Row { id: actionsBox }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ThemeService.hairline }
        Item {
            id: bodyBox
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
