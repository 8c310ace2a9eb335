import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat

// One pack: its name in bold, "ДОБАВИТЬ" at the right, its stickers below;
// a click sends one.
StickerSheetFrame {
    id: sheet
    objectName: "packPreviewSheet"
    property var chatState
    readonly property var keys: chatState ? chatState.stickers.previewKeys : []

    title: chatState ? chatState.stickers.previewTitle : ""
    titleBold: true
    height: Math.min(parent.height * 0.7, 88 + Math.max(1, Math.ceil(keys.length / 4)) * Math.floor((width - 10) / 4))

    titleActions: Button {
        objectName: "installPackButton"
        flat: true
        contentItem: Row {
            spacing: 6
            Icon { anchors.verticalCenter: parent.verticalCenter; name: "add"; size: 20; color: ThemeService.link }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "ДОБАВИТЬ"
                color: ThemeService.link
                font.pixelSize: ThemeService.fontBody
                font.bold: true
            }
        }
        background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.fillHover; visible: parent.hovered }
        onClicked: sheet.chatState.installPreviewedPack()
    }

    StickerGrid {
        anchors.fill: parent
        keys: sheet.keys
        onChosen: (key) => sheet.chatState.sendSticker(key)
    }
}
