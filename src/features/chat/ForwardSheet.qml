import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// "Переслать в...": every chat of the user, the open one included, in a
// sheet that opens at 70 % of the window's height. Its handle drags it
// taller or shorter; dragged low it closes. A row closes the sheet and
// hands its chat on.
Popup {
    id: sheet
    objectName: "forwardSheet"
    property var chats: []
    readonly property real openShare: 0.7
    signal chatChosen(string chatId)

    function openWith(list) {
        chats = list
        height = parent.height * openShare
        open()
    }

    parent: Overlay.overlay
    modal: true
    x: (parent.width - width) / 2
    y: parent.height - height
    width: Math.min(parent.width, 560)
    padding: 0
    Overlay.modal: Rectangle { color: ThemeService.scrim }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    background: Item {
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + radius
            radius: ThemeService.radiusLarge
            color: ThemeService.surfaceSheet
        }
    }
    contentItem: ColumnLayout {
        spacing: 0
        Item {
            objectName: "forwardSheetHandle"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 4
                radius: height / 2
                color: ThemeService.textDisabled
            }
            DragHandler {
                id: drag
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                property real startHeight: 0
                onActiveChanged: {
                    if (active) {
                        startHeight = sheet.height
                    } else if (sheet.height < sheet.parent.height * 0.35) {
                        sheet.close()
                    }
                }
                onTranslationChanged: {
                    if (active)
                        sheet.height = Math.max(80, Math.min(sheet.parent.height * 0.95,
                                                             startHeight - translation.y))
                }
            }
        }
        Label {
            Layout.leftMargin: 20
            Layout.bottomMargin: 8
            text: "Переслать в..."
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontSubtitle
            font.bold: true
        }
        ListView {
            id: list
            objectName: "forwardList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sheet.chats
            delegate: ItemDelegate {
                id: chatRow
                required property var modelData
                objectName: "forwardChat_" + modelData.chatId
                width: list.width
                height: 60
                focusPolicy: Qt.NoFocus
                contentItem: RowLayout {
                    spacing: 14
                    Rectangle {
                        Layout.leftMargin: 6
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: width / 2
                        color: ThemeService.accentSoft
                        Label {
                            anchors.centerIn: parent
                            text: chatRow.modelData.initial
                            color: ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontSubtitle
                            font.bold: true
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: chatRow.modelData.name
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontMessage
                        elide: Text.ElideRight
                    }
                }
                background: Rectangle {
                    color: chatRow.hovered ? ThemeService.fillHover : "transparent"
                }
                onClicked: {
                    sheet.close()
                    sheet.chatChosen(chatRow.modelData.chatId)
                }
            }
        }
    }
}
