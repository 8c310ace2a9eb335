import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat

// The real composer under a conversation state, for tests that click it.
ApplicationWindow {
    width: 600
    height: 600
    visible: true
    property alias chatState: state
    ChatScreenState { id: state }
    Composer {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        chatState: state
    }
}
