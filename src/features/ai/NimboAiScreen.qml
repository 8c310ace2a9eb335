import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Ai

// The assistant section: app bar with the mode line, the open chat's
// messages, the mini loader and the input row; the chat-history drawer, the
// chat menu, the rename dialog and the reasoning sheet. Always black.
Page {
    id: page
    objectName: "nimboAiScreen"
    background: Rectangle { color: ThemeService.aiBackground }

    readonly property var texts: aiState.texts
    property alias screenState: aiState

    NimboAiScreenState {
        id: aiState
        objectName: "aiState"
        windowWidth: page.Window.width
        onScrollToBottomRequested: (immediate) => page._scrollToBottom(immediate)
        onDialogsChanged: page.syncDialogs()
    }
    Component.onCompleted: aiState.start()

    // After the next frame, when the new text is laid out: at once, or
    // animated over 300 ms. 0: nothing asked, 1: animated, 2: at once.
    property int pendingScroll: 0
    // Bubbles settle their height over a frame or two after a change: until
    // then the list keeps following its end.
    property double followEndUntil: 0
    function _scrollToBottom(immediate) {
        pendingScroll = Math.max(pendingScroll, immediate ? 2 : 1)
        if (page.Window.window)
            page.Window.window.update()
    }
    function _listEnd() {
        return Math.max(messageList.originY - messageList.topMargin,
                        messageList.originY + messageList.contentHeight
                        + messageList.bottomMargin - messageList.height)
    }
    function _scrollNow(immediate) {
        if (!messageList.visible)
            return
        if (immediate) {
            scrollAnimation.stop()
            messageList.positionViewAtEnd()
            return
        }
        const end = _listEnd()
        if (Math.abs(end - messageList.contentY) < 1)
            return
        scrollAnimation.to = end
        scrollAnimation.restart()
    }
    Connections {
        target: page.Window.window
        enabled: page.pendingScroll !== 0
        function onFrameSwapped() {
            const immediate = page.pendingScroll === 2
            page.pendingScroll = 0
            page.followEndUntil = Date.now() + 500
            page._scrollNow(immediate)
        }
    }

    function _pickImage() { imageDialog.open() }
    function _showChatMenu(chatId) { aiState._showChatMenu(chatId) }

    // The sheets and dialogs follow the state: it opens them, and closes
    // them once the server has agreed.
    function syncDialogs() {
        if (aiState.menuChatId !== "" && !chatMenu.opened)
            chatMenu.open()
        else if (aiState.menuChatId === "" && chatMenu.visible)
            chatMenu.close()
        if (aiState.renameChatId !== "" && !renameDialog.visible) {
            renameDialog.openEmpty()
        } else if (aiState.renameChatId === "" && renameDialog.visible) {
            renameDialog.close()
        }
        if (aiState.shownReasoning !== "" && !reasoningSheet.visible) {
            reasoningSheet.reasoning = aiState.shownReasoning
            reasoningSheet.open()
        }
        else if (aiState.shownReasoning === "" && reasoningSheet.visible)
            reasoningSheet.close()
    }

    // Everything the sheets blur.
    Item {
        id: content
        anchors.fill: parent

        // The messages, under the app bar.
        Item {
            id: messageArea
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: bottomColumn.top

            BusyIndicator {
                objectName: "chatSpinner"
                anchors.centerIn: parent
                visible: aiState.isLoadingChat
                running: visible
                palette.dark: ThemeService.textOnDark
            }

            ListView {
                id: messageList
                objectName: "aiMessageList"
                anchors.fill: parent
                visible: !aiState.isLoadingChat
                model: aiState.messages
                spacing: 12
                topMargin: appBar.height + 16
                leftMargin: 16
                rightMargin: 16
                bottomMargin: aiState.listBottomPadding
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { }
                delegate: AiMessageBubble {
                    width: messageList.width - messageList.leftMargin - messageList.rightMargin
                    maxBubbleWidth: Math.min(page.Window.width * 0.85, width)
                    screenState: page.screenState
                }
                onContentHeightChanged: {
                    if (Date.now() < page.followEndUntil && !moving)
                        page._scrollNow(!scrollAnimation.running)
                }
                onMovementStarted: page.followEndUntil = 0
                NumberAnimation {
                    id: scrollAnimation
                    target: messageList
                    property: "contentY"
                    duration: 300
                    easing.type: Easing.OutCubic
                }
            }
        }

        // The app bar over the top of the messages, which it blurs.
        Item {
            id: appBar
            objectName: "aiAppBar"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 64
            ShaderEffectSource {
                id: underBar
                anchors.fill: parent
                sourceItem: messageArea
                sourceRect: Qt.rect(0, 0, appBar.width, appBar.height)
                visible: false
            }
            FastBlur {
                anchors.fill: parent
                source: underBar
                radius: 20
            }
            Rectangle { anchors.fill: parent; color: ThemeService.aiBar }
            ToolButton {
                objectName: "historyButton"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Icon { name: "sort"; size: 24 }
                onClicked: historyDrawer.open()
            }
            Column {
                anchors.centerIn: parent
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.texts.title
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                }
                Label {
                    objectName: "modeLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: aiState.modeLabel
                    color: ThemeService.aiTextDim
                    font.pixelSize: ThemeService.fontCaption
                }
            }
            ToolButton {
                objectName: "newChatButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Icon { name: "add_circle_outline"; size: 24 }
                onClicked: aiState.createNewChat()
            }
        }

        Column {
            id: bottomColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            // The mini loader while an answer is generated.
            Row {
                objectName: "miniLoader"
                visible: aiState.isGenerating
                leftPadding: 20
                bottomPadding: 6
                spacing: 8
                BusyIndicator {
                    width: 14
                    height: 14
                    padding: 0
                    running: parent.visible
                    anchors.verticalCenter: parent.verticalCenter
                    palette.dark: ThemeService.aiTextDim
                }
                Label {
                    text: page.texts.generating
                    color: ThemeService.aiTextDim
                    font.pixelSize: ThemeService.fontSmall
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            AiInputArea {
                width: parent.width
                screenState: page.screenState
                onPickImageRequested: page._pickImage()
            }
        }
    }

    OpenFileDialog {
        id: imageDialog
        objectName: "imageDialog"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)"]
        onAccepted: aiState._pickImage(selectedFile)
    }

    AiChatDrawer {
        id: historyDrawer
        screenState: page.screenState
    }

    AiChatMenu {
        id: chatMenu
        screenState: page.screenState
    }

    AiRenameDialog {
        id: renameDialog
        screenState: page.screenState
    }

    AiReasoningSheet {
        id: reasoningSheet
        screenState: page.screenState
        blurSource: content
    }
}
