import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Ai

// A chat's menu, a bottom sheet: rename, or delete at once. It closes when
// the state says so: a refused delete leaves it open.
Drawer {
    id: sheet
    objectName: "aiChatMenu"
    property var screenState

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    dragMargin: 0
    height: menuColumn.implicitHeight
    background: Rectangle {
        color: ThemeService.aiAnswerBubble
        radius: ThemeService.radiusXLarge
        // Only the top corners are round.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }
    onClosed: screenState.closeChatMenu()

    Column {
        id: menuColumn
        width: parent.width
        topPadding: 12
        bottomPadding: 16

        Repeater {
            model: [
                { "name": "renameEntry", "icon": "edit", "text": sheet.screenState.texts.rename, "danger": false },
                { "name": "deleteEntry", "icon": "delete", "text": sheet.screenState.texts["delete"], "danger": true }
            ]
            delegate: Item {
                id: entry
                required property var modelData
                objectName: modelData.name
                width: menuColumn.width
                height: 52
                Rectangle { anchors.fill: parent; color: hover.hovered ? ThemeService.fillHover : "transparent" }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 24
                    spacing: 16
                    Icon {
                        name: entry.modelData.icon
                        size: 22
                        color: entry.modelData.danger ? ThemeService.noticeFailure : ThemeService.textOnDark
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        text: entry.modelData.text
                        color: entry.modelData.danger ? ThemeService.noticeFailure : ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontTitle
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    onTapped: {
                        const id = sheet.screenState.menuChatId
                        if (entry.modelData.danger)
                            sheet.screenState.deleteChat(id)
                        else
                            sheet.screenState._showRename(id)
                    }
                }
            }
        }
    }
}
