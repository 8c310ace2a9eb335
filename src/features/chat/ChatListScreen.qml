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

    ChatListScreenState {
        id: screenState
        objectName: "chatListState"
        onLogoutConfirmationRequested: logoutDialog.open()
    }
    Component.onCompleted: screenState.start()

    // The small grey captions of the search results.
    component Caption: Label {
        width: ListView.view ? ListView.view.width : implicitWidth
        leftPadding: 16
        topPadding: 14
        bottomPadding: 6
        color: ThemeService.textSecondary
        font.pixelSize: ThemeService.fontSmall
        font.bold: true
        font.letterSpacing: 1.2
    }
    component DrawerTile: ItemDelegate {
        id: tile
        property string iconName
        property string title
        property bool isDestructive: false
        width: parent ? parent.width : implicitWidth
        height: 52
        leftPadding: 20
        contentItem: RowLayout {
            spacing: 18
            Icon {
                name: tile.iconName
                size: 22
                color: tile.isDestructive ? ThemeService.danger : ThemeService.textSecondary
            }
            Label {
                Layout.fillWidth: true
                text: tile.title
                color: tile.isDestructive ? ThemeService.danger : ThemeService.textOnDark
                font.pixelSize: ThemeService.fontTitle
            }
        }
        background: Rectangle { color: tile.hovered ? ThemeService.fillHover : "transparent" }
    }

    Drawer {
        id: drawer
        objectName: "drawer"
        edge: Qt.LeftEdge
        width: Math.min(300, page.width * 0.8)
        height: page.height
        interactive: visible
        background: Rectangle { color: ThemeService.surfaceSheet }
        contentItem: ColumnLayout {
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 180
                gradient: Gradient {
                    GradientStop { position: 0; color: ThemeService.accentGlow }
                    GradientStop { position: 1; color: ThemeService.accentTint }
                }
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 20
                    spacing: 6
                    Avatar {
                        objectName: "drawerAvatar"
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64
                        source: screenState.drawerAvatar
                        ringColor: page.accent
                    }
                    Label {
                        objectName: "drawerName"
                        Layout.topMargin: 6
                        text: screenState.drawerName
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontSubtitle
                        font.bold: true
                    }
                    Label { text: "в сети"; color: ThemeService.online; font.pixelSize: ThemeService.fontLabel }
                }
            }
            Item { Layout.preferredHeight: 8 }
            DrawerTile {
                objectName: "drawerProfile"
                Layout.fillWidth: true
                iconName: "person_outline"
                title: "Мой профиль"
                onClicked: {
                    drawer.close()
                    screenState.openProfile()
                }
            }
            DrawerTile {
                objectName: "drawerCreateChannel"
                Layout.fillWidth: true
                iconName: "campaign"
                title: "Создать канал"
                onClicked: {
                    drawer.close()
                    screenState.openCreateChannel()
                }
            }
            DrawerTile {
                objectName: "drawerSettings"
                Layout.fillWidth: true
                iconName: "settings"
                title: "Настройки"
                onClicked: {
                    // Pages open under the overlay, so the drawer closes first.
                    drawer.close()
                    screenState.openSettings()
                }
            }
            Item { Layout.fillHeight: true }
            DrawerTile {
                objectName: "drawerLogout"
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                iconName: "logout"
                title: "Выйти"
                isDestructive: true
                onClicked: screenState._showLogoutConfirmation()
            }
        }
    }

    Dialog {
        id: logoutDialog
        objectName: "logoutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(360, page.width - 40)
        title: "Выход"
        background: Rectangle { color: ThemeService.surfaceDialog; radius: ThemeService.radiusLarge }
        header: Label {
            text: logoutDialog.title
            padding: 20
            bottomPadding: 0
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontSubtitle
            font.bold: true
        }
        contentItem: Label {
            text: "Вы уверены, что хотите выйти?"
            wrapMode: Text.WordWrap
            color: ThemeService.textTertiary
            font.pixelSize: ThemeService.fontBody
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "logoutCancel"
                flat: true
                contentItem: Label { text: "Отмена"; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: logoutDialog.close()
            }
            Button {
                objectName: "logoutConfirm"
                Layout.rightMargin: 12
                Layout.bottomMargin: 8
                flat: true
                contentItem: Label { text: "Выйти"; color: ThemeService.danger; font.bold: true; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: {
                    logoutDialog.close()
                    drawer.close()
                    screenState.logout()
                }
            }
        }
    }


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
                    visible: !screenState.searchMode
                    ToolButton {
                        objectName: "menuButton"
                        contentItem: Icon { name: "menu"; size: 24 }
                        onClicked: drawer.open()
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
                        onClicked: {
                            screenState.enterSearch()
                            searchField.forceActiveFocus()
                        }
                    }
                }
                // Search mode: a back arrow and the query field.
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 12
                    visible: screenState.searchMode
                    ToolButton {
                        objectName: "searchBackButton"
                        contentItem: Icon { name: "arrow_back"; size: 24 }
                        onClicked: screenState.leaveSearch()
                    }
                    TextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 42
                        placeholderText: "Поиск контактов..."
                        placeholderTextColor: ThemeService.textSecondary
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontMessage
                        text: screenState.query
                        onTextEdited: screenState.query = text
                        background: Rectangle { radius: height / 2; color: ThemeService.surfaceInput }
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
                visible: !screenState.loading && !screenState.searchMode && screenState.count === 0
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
                visible: !screenState.loading && !screenState.searchMode && screenState.count > 0
                clip: true
                model: screenState.chats
                bottomMargin: page.coveredBottom
                boundsBehavior: Flickable.DragAndOvershootBounds
                onDragEnded: if (atYBeginning && contentY < -80) screenState.refresh()
                delegate: chatRow
            }

            // Search mode: the matching chats, then the users found on the server.
            ListView {
                id: searchResults
                objectName: "searchResults"
                anchors.top: appBar.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: !screenState.loading && screenState.searchMode
                clip: true
                model: screenState.visibleChats
                bottomMargin: page.coveredBottom
                // The caption takes no room while hidden; its box is sized
                // outside it, so its own height never feeds its layout.
                header: Item {
                    width: searchResults.width
                    height: myChats.visible ? myChats.implicitHeight : 0
                    Caption {
                        id: myChats
                        objectName: "myChatsCaption"
                        width: parent.width
                        visible: screenState.visibleCount > 0
                        text: "МОИ ЧАТЫ"
                    }
                }
                delegate: chatRow
                footer: Column {
                    width: searchResults.width
                    Caption {
                        objectName: "globalCaption"
                        visible: screenState.globalCount > 0
                        height: visible ? implicitHeight : 0
                        text: "ГЛОБАЛЬНЫЙ ПОИСК"
                    }
                    Repeater {
                        model: screenState.globalResults
                        delegate: ItemDelegate {
                            id: userRow
                            required property int index
                            required property string title
                            required property string subtitle
                            required property string avatarUrl
                            objectName: "userRow_" + index
                            width: searchResults.width
                            height: 68
                            leftPadding: 14
                            rightPadding: 14
                            contentItem: RowLayout {
                                spacing: 12
                                Avatar {
                                    Layout.preferredWidth: 48
                                    Layout.preferredHeight: 48
                                    source: userRow.avatarUrl
                                    ringColor: ThemeService.accentRing
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Label {
                                        Layout.fillWidth: true
                                        text: userRow.title
                                        color: ThemeService.textOnDark
                                        font.pixelSize: ThemeService.fontTitle
                                        font.bold: true
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: userRow.subtitle
                                        color: ThemeService.textSecondary
                                        font.pixelSize: ThemeService.fontLabel
                                        elide: Text.ElideRight
                                    }
                                }
                                Icon { name: "person_add"; size: 22; color: page.accent }
                            }
                            onClicked: screenState.startPrivateChat(userRow.index)
                        }
                    }
                    Item {
                        width: searchResults.width
                        height: screenState.globalSearchLoading ? 56 : 0
                        visible: screenState.globalSearchLoading
                        BusyIndicator { anchors.centerIn: parent; width: 28; height: 28; running: parent.visible }
                    }
                }
            }

            // One chat row, in the list and among the search results (whose
            // rows are those of the filtered list).
            Component {
                id: chatRow
                Rectangle {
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
                    readonly property bool filtered: ListView.view === searchResults
                    objectName: (filtered ? "searchChatRow_" : "chatRow_") + index
                    width: ListView.view ? ListView.view.width : 0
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
                    MouseArea {
                        anchors.fill: parent
                        onClicked: row.filtered ? screenState.openVisibleChat(row.index, page.Window.width)
                                                : screenState.openChat(row.index, page.Window.width)
                    }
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
