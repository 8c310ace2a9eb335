import QtQuick
import QtQuick.Controls
import Nimbo

// The emoji and sticker panel alone at the bottom of a window, for tests
// that click it.
ApplicationWindow {
    id: window
    width: 480
    height: 520
    visible: true
    color: ThemeService.pageBackground
    property string userId
    StickerEmojiPicker {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: implicitHeight
        userId: window.userId
    }
}
