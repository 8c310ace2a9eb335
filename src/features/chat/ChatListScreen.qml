import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Nimbo
import Nimbo.Chat

Page {
    id: page
    objectName: "chatListScreen"
    readonly property color accent: ThemeService.accent
    // The wide layout follows the window's width, not this page's.
    readonly property bool wide: ThemeService.isDesktopWidth(Window.width)
    // Room kept free at the bottom for a bar drawn over this screen.
    property real coveredBottom: 0
    background: Rectangle { color: ThemeService.pageBackground }

    ChatListScreenState { id: screenState; objectName: "chatListState" }
    Component.onCompleted: screenState.start()


    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The list screen: app bar, body, floating button.
        Item {
            Layout.preferredWidth: page.wide ? 350 : page.width
            Layout.fillHeight: true

            Rectangle {
                id: appBar
                width: parent.width
                height: 64
                color: "transparent"
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    ToolButton {
                        objectName: "menuButton"
                        contentItem: Icon { name: "menu"; size: 24 }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Нимбо"
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontLogo
                        font.weight: Font.ExtraBold
                    }
                    ToolButton {
                        objectName: "searchButton"
                        contentItem: Icon { name: "search"; size: 24 }
                    }
                }
            }

            BusyIndicator {
                anchors.centerIn: parent
                visible: screenState.loading
                running: visible
            }

            Column {
                anchors.centerIn: parent
                visible: !screenState.loading && screenState.count === 0
                spacing: 12
                Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "chat_bubble_outline"; size: 72; color: ThemeService.emptyIcon }
                Label { anchors.horizontalCenter: parent.horizontalCenter; text: "Пока пусто"; color: ThemeService.textSecondary; font.pixelSize: ThemeService.fontTitle }
            }

            ListView {
                id: list
                objectName: "chatList"
                anchors.top: appBar.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: !screenState.loading && screenState.count > 0
                clip: true
                model: screenState.chats
                bottomMargin: page.coveredBottom
                boundsBehavior: Flickable.DragAndOvershootBounds
                onDragEnded: if (atYBeginning && contentY < -80) screenState.refresh()

                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string chatId
                    required property string name
                    required property string preview
                    required property string time
                    required property int unreadCount
                    required property string avatarUrl
                    required property string typeIcon
                    readonly property bool selected: page.wide && screenState.selectedChat.chatId === chatId
                    objectName: "chatRow_" + index
                    width: list.width
                    height: 76
                    color: selected ? ThemeService.hairline : (hover.hovered ? ThemeService.fillHover : "transparent")
                    border.color: selected ? ThemeService.link : "transparent"
                    border.width: selected ? 1 : 0
                    radius: selected ? 12 : 0
                    HoverHandler { id: hover }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 12
                        Avatar {
                            Layout.preferredWidth: 52
                            Layout.preferredHeight: 52
                            source: row.avatarUrl
                            iconName: row.typeIcon
                            ringColor: ThemeService.accentRing
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                Layout.fillWidth: true
                                text: row.name
                                color: ThemeService.textOnDark
                                font.pixelSize: ThemeService.fontTitle
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.preview
                                color: ThemeService.textSecondary
                                font.pixelSize: ThemeService.fontBody
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                        ColumnLayout {
                            spacing: 6
                            Label {
                                Layout.alignment: Qt.AlignRight
                                text: row.time
                                color: ThemeService.textSecondary
                                font.pixelSize: ThemeService.fontSmall
                            }
                            Rectangle {
                                Layout.alignment: Qt.AlignRight
                                visible: row.unreadCount > 0
                                implicitWidth: Math.max(22, badge.implicitWidth + 12)
                                implicitHeight: 22
                                radius: height / 2
                                color: ThemeService.link
                                Label { id: badge; anchors.centerIn: parent; text: row.unreadCount; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontSmall; font.bold: true }
                            }
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: screenState.openChat(row.index, page.Window.width) }
                }
            }

            RoundButton {
                objectName: "newChatButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 20
                anchors.bottomMargin: 20 + page.coveredBottom
                width: 58; height: 58
                contentItem: Icon { name: "add"; size: 28 }
                background: Rectangle { radius: height / 2; color: page.accent }
                onClicked: screenState.openNewChat()
            }
        }

        Rectangle {
            visible: page.wide
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: ThemeService.hairline
        }

        // The conversation pane of the wide layout.
        Rectangle {
            visible: page.wide
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: ThemeService.paneBackground
            Label {
                anchors.centerIn: parent
                visible: !screenState.selectedChat.chatId
                text: "Выберите чат"
                color: ThemeService.textSecondary
                font.pixelSize: ThemeService.fontTitle
            }
            Loader {
                id: pane
                objectName: "conversationPane"
                anchors.fill: parent
                // A fresh conversation for every chosen chat.
                function reload() {
                    if (screenState.selectedChat.chatId)
                        setSource(Qt.resolvedUrl("ChatScreen.qml"), screenState.selectedChat)
                }
                Component.onCompleted: reload()
                Connections {
                    target: screenState
                    function onSelectionChanged() { pane.reload() }
                }
            }
        }
    }
}
