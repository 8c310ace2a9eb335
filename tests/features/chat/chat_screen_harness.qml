import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat

// The real conversation page in a window, for suites that look at it.
ApplicationWindow {
    id: window
    width: 760
    height: 900
    visible: true
    color: ThemeService.pageBackground
    required property string chatId
    required property string currentUserId
    ChatScreen {
        anchors.fill: parent
        chatId: window.chatId
        chatName: "Аня"
        chatType: "GROUP"
        currentUserId: window.currentUserId
    }
}
