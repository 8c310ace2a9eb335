import QtQuick
import QtQuick.Controls
import Nimbo

// The formatting menu's "Эмодзи": the emoji and saved-stickers panel in a
// sheet at the bottom, as high as the panel. Emoji go into the composer's
// text and the sheet stays open; a saved sticker closes it and is sent. The
// panel is made anew each time the sheet opens.
Popup {
    id: sheet
    objectName: "emojiSheet"
    property var chatState
    signal emojiChosen(string text)
    signal backspaceRequested()

    parent: Overlay.overlay
    modal: true
    x: (parent.width - width) / 2
    y: parent.height - height
    width: Math.min(parent.width, 520)
    height: contentItem.implicitHeight
    padding: 0
    Overlay.modal: Rectangle { color: ThemeService.scrim }
    background: null

    contentItem: Loader {
        active: sheet.visible
        sourceComponent: StickerEmojiPicker {
            userId: sheet.chatState.currentUserId
            onEmojiSelected: (text) => sheet.emojiChosen(text)
            onBackspaceRequested: sheet.backspaceRequested()
            onStickerSelected: (key) => {
                sheet.close()
                sheet.chatState.sendSticker(key)
            }
        }
    }

    Connections {
        target: sheet.chatState
        function onEmojiPickerRequested() { sheet.open() }
    }
}
