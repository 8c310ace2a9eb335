import QtQuick
import QtQuick.Controls
import Nimbo

// The conversation of one chat.
Page {
    id: page
    objectName: "chatScreen"
    property string chatId
    property string chatName
    property string chatType
    property string currentUserId
    property string otherUserId
    property string avatarUrl
    background: Rectangle { color: "black" }
    header: ToolBar {
        background: Rectangle { color: "#0E1013" }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            ToolButton {
                visible: page.StackView.view !== null
                contentItem: Icon { name: "arrow_back"; size: 22 }
                onClicked: Navigator.pop()
            }
            Label { anchors.verticalCenter: parent.verticalCenter; text: page.chatName; color: "white"; font.bold: true; font.pixelSize: 17 }
        }
    }
    Label {
        anchors.centerIn: parent
        text: "Переписка в этом чате появится в следующей версии"
        color: "#8A8F98"
    }
}
