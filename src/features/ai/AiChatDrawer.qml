import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Ai

// The chat history: "ЧАТЫ" and one row per stored chat, the open one white.
// A tap opens the chat; a long press (or a right click) opens its menu.
Drawer {
    id: drawer
    objectName: "aiChatDrawer"
    property var screenState

    parent: Overlay.overlay
    edge: Qt.LeftEdge
    width: Math.min(300, parent ? parent.width * 0.8 : 300)
    height: parent ? parent.height : 0
    // Opened by the app bar's button only: the other sections stay free of
    // an edge swipe.
    dragMargin: 0
    background: Rectangle {
        color: ThemeService.aiBackground
        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: ThemeService.hairline }
    }

    ListView {
        id: list
        objectName: "aiChatList"
        anchors.fill: parent
        clip: true
        model: drawer.screenState.chats
        header: Label {
            width: list.width
            leftPadding: 20
            topPadding: 28
            bottomPadding: 12
            text: drawer.screenState.texts.chats
            color: ThemeService.aiTextDim
            font.pixelSize: ThemeService.fontSmall
            font.bold: true
            font.letterSpacing: 1.2
        }
        delegate: Item {
            id: row
            required property var modelData
            required property int index
            readonly property bool current: modelData.id === drawer.screenState.currentChatId
            objectName: "aiChatRow_" + index
            width: list.width
            height: 48
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                radius: ThemeService.radiusSmall
                color: row.current ? ThemeService.fillSelected
                                   : hover.hovered ? ThemeService.fillHover : "transparent"
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                x: 20
                width: parent.width - 40
                text: row.modelData.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: row.current ? ThemeService.textOnDark : ThemeService.aiTextDim
                font.pixelSize: ThemeService.fontBody
                font.bold: row.current
            }
            HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            TapHandler {
                onTapped: {
                    drawer.screenState.selectChat(row.modelData.id)
                    drawer.close()
                }
                onLongPressed: drawer.screenState._showChatMenu(row.modelData.id)
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: drawer.screenState._showChatMenu(row.modelData.id)
            }
        }
    }
}
