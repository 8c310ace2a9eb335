import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat

// "Ваши стикеры": the saved stickers; a click sends one.
StickerSheetFrame {
    id: sheet
    objectName: "savedStickersSheet"
    property var chatState
    readonly property var keys: chatState ? chatState.stickers.savedKeys : []

    title: "Ваши стикеры"
    height: parent.height * 0.6

    Label {
        objectName: "savedStickersEmpty"
        anchors.centerIn: parent
        visible: sheet.keys.length === 0
        text: "У вас пока нет сохраненных стикеров"
        color: ThemeService.textSecondary
        font.pixelSize: ThemeService.fontBody
    }
    StickerGrid {
        anchors.fill: parent
        visible: sheet.keys.length > 0
        keys: sheet.keys
        onChosen: (key) => sheet.chatState.sendSticker(key)
    }
}
