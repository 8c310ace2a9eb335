import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// The conversation of one chat: app bar, messages (newest at the bottom),
// composer or channel bar.
Page {
    id: page
    objectName: "chatScreen"
    property string chatId
    property string chatName
    property string chatType
    property string currentUserId
    property string otherUserId
    property string avatarUrl
    readonly property color accent: ThemeService.accent
    background: Rectangle { color: ThemeService.pageBackground }

    ChatScreenState {
        id: screenState
        objectName: "chatState"
        chatId: page.chatId
        chatName: page.chatName
        chatType: page.chatType
        currentUserId: page.currentUserId
        otherUserId: page.otherUserId
        avatarUrl: page.avatarUrl
    }
    Component.onCompleted: screenState.start()

    // The message menu with its sheets and dialogs.
    MessageActions { chatState: screenState }

    // The sticker sheets and the pack dialog of the formatting menu.
    StickerSheetsLayer { chatState: screenState }

    // The full-window viewer of a picture or video, above the whole window.
    Component { id: viewerComponent; GlassMediaViewer {} }
    function openViewer(url, isVideo) {
        viewerComponent.createObject(Window.window.contentItem,
                                     { mediaUrl: url, isVideo: isVideo, backdrop: page })
    }

    // Wallpaper under a dark veil.
    Image {
        anchors.fill: parent
        visible: screenState.wallpaperUrl !== "" && status === Image.Ready
        source: screenState.wallpaperUrl
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    Rectangle {
        anchors.fill: parent
        visible: screenState.wallpaperUrl !== ""
        color: ThemeService.wallpaperVeil
    }

    header: Rectangle {
        height: 62
        color: ThemeService.surfaceBar
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: ThemeService.hairline }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            spacing: 6
            ToolButton {
                objectName: "backButton"
                visible: page.StackView.view !== null
                contentItem: Icon { name: "arrow_back"; size: 22 }
                onClicked: Navigator.pop()
            }
            Avatar {
                visible: !screenState.isSearching
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Layout.leftMargin: 6
                source: screenState.avatarSource
                iconName: page.chatType === "CHANNEL" ? "campaign" : "person"
            }
            ColumnLayout {
                objectName: "chatTitle"
                visible: !screenState.isSearching
                Layout.fillWidth: true
                Layout.leftMargin: 4
                spacing: 1
                // The other member's profile, for chats with one.
                TapHandler {
                    enabled: page.otherUserId !== ""
                    onTapped: Navigator.open(Navigator.UserProfile,
                                             { userId: page.otherUserId, userName: page.chatName })
                }
                Label {
                    Layout.fillWidth: true
                    text: page.chatName
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: screenState.statusText
                    color: screenState.statusOnline ? ThemeService.online : ThemeService.textSecondary
                    font.bold: screenState.statusOnline
                    font.pixelSize: ThemeService.fontSmall
                    elide: Text.ElideRight
                }
            }
            // While searching, the field takes the title's place and its
            // close button is the only action.
            ChatSearchField {
                visible: screenState.isSearching
                Layout.fillWidth: true
                chatState: screenState
            }
            ToolButton {
                objectName: "searchAction"
                visible: !screenState.isSearching
                contentItem: Icon { name: "search"; size: 22 }
                onClicked: screenState.isSearching = true
            }
            ToolButton {
                objectName: "audioCall"
                visible: !screenState.isSearching
                contentItem: Icon { name: "call"; size: 22 }
                onClicked: screenState.startCall(false)
            }
            ToolButton {
                objectName: "videoCall"
                visible: !screenState.isSearching
                contentItem: Icon { name: "videocam"; size: 22 }
                onClicked: screenState.startCall(true)
            }
            ToolButton { visible: !screenState.isSearching; contentItem: Icon { name: "more_vert"; size: 22 } }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: screenState.isLoading
                running: visible
            }

            ListView {
                id: list
                objectName: "messageList"
                anchors.fill: parent
                visible: !screenState.isLoading
                clip: true
                model: screenState.messages
                verticalLayoutDirection: ListView.BottomToTop
                spacing: 4
                topMargin: 12
                bottomMargin: 12
                cacheBuffer: 800
                // Offset from the newest message (the list is drawn reversed).
                onContentYChanged: screenState.setScrollOffset(Math.max(0, originY + contentHeight - height - contentY + topMargin))

                delegate: Column {
                    id: row
                    required property int index
                    required property var record
                    required property string messageId
                    required property bool mine
                    required property string kind
                    required property string shownText
                    required property string timeLabel
                    required property string dayHeader
                    required property bool showDivider
                    required property bool deleted
                    required property bool uploading
                    required property string caption
                    required property bool sendFailed
                    required property real uploadProgress
                    required property bool uploadError
                    required property string translation
                    required property bool translated
                    required property bool canTranslate
                    width: list.width
                    spacing: 6
                    // A deleted message has no gestures of its own: its row opens the menu.
                    TapHandler {
                        enabled: row.deleted
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onTapped: (point, button) => { if (button === Qt.RightButton) screenState._showMessageOptions(row.index) }
                        onLongPressed: screenState._showMessageOptions(row.index)
                    }

                    Item {
                        visible: row.dayHeader !== ""
                        width: parent.width
                        height: 34
                        Rectangle {
                            anchors.centerIn: parent
                            width: dayLabel.implicitWidth + 24
                            height: 24
                            radius: ThemeService.radiusMedium
                            color: ThemeService.surfaceChip
                            Label { id: dayLabel; anchors.centerIn: parent; text: row.dayHeader; color: ThemeService.textTertiary; font.pixelSize: ThemeService.fontSmall }
                        }
                    }
                    Item {
                        objectName: "unreadDivider"
                        visible: row.showDivider
                        width: parent.width
                        height: 30
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 16
                            spacing: 10
                            Rectangle { Layout.fillWidth: true; height: 1; color: ThemeService.divider }
                            Label { text: "НОВЫЕ СООБЩЕНИЯ"; color: ThemeService.textTertiary; font.pixelSize: ThemeService.fontCaption; font.bold: true }
                            Rectangle { Layout.fillWidth: true; height: 1; color: ThemeService.divider }
                        }
                    }
                    MessageBubble {
                        width: parent.width
                        record: row.record
                        messageId: row.messageId
                        mine: row.mine
                        kind: row.kind
                        shownText: row.shownText
                        timeLabel: row.timeLabel
                        deleted: row.deleted
                        uploading: row.uploading
                        caption: row.caption
                        sendFailed: row.sendFailed
                        uploadProgress: row.uploadProgress
                        uploadError: row.uploadError
                        playingPath: screenState.playingPath
                        isPlayingVoice: screenState.isPlayingVoice
                        voicePosition: screenState.voicePosition
                        voiceDuration: screenState.voiceDuration
                        onVoicePlayRequested: (url) => screenState._playVoice(url)
                        onVoiceSeekRequested: (url, ms) => screenState._seekVoice(ms)
                        chatType: page.chatType
                        onRetryRequested: screenState.retrySend(row.messageId)
                        onOpenViewer: (url, isVideo) => page.openViewer(url, isVideo)
                        onMenuRequested: screenState._showMessageOptions(row.index)
                        onStickerClicked: key => screenState.showPackOfSticker(key)
                        translation: row.translation
                        translated: row.translated
                        showTranslateButton: row.canTranslate
                        onTranslateRequested: screenState.translateMessage(row.messageId)
                    }
                }
            }

            CirclePreview {
                id: circlePreview
                anchors.centerIn: parent
                // Kept in place while hidden: the camera draws into its sink.
                opacity: screenState.showCirclePreview ? 1 : 0
                z: 2
                Component.onCompleted: screenState.setPreviewSink(videoSink)
            }

            RecordingBadge {
                visible: screenState.isRecording
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Math.max(8, 100 - composer.height)
                text: screenState.recordingBadgeText
                z: 2
            }

            RoundButton {
                objectName: "scrollDown"
                visible: screenState.showScrollDown
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 15
                width: 44; height: 44
                contentItem: Icon { name: "keyboard_arrow_down"; size: 26 }
                background: Rectangle { radius: height / 2; color: ThemeService.surfaceRaised }
                onClicked: scrollAnimation.start()
                NumberAnimation {
                    id: scrollAnimation
                    target: list
                    property: "contentY"
                    to: list.originY + list.contentHeight - list.height + list.topMargin
                    duration: 300
                    easing.type: Easing.OutCubic
                }
            }
        }

        AttachmentStrip {
            visible: screenState.showComposer && screenState.pendingAttachments.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            tiles: screenState.attachmentTiles
            onRemoveRequested: (index) => screenState.removeAttachment(index)
        }

        Composer {
            id: composer
            visible: screenState.showComposer
            Layout.fillWidth: true
            chatState: screenState
        }

        Button {
            id: channelBar
            objectName: "channelBar"
            visible: !screenState.showComposer
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            contentItem: Label {
                text: screenState.channelButtonLabel
                color: ThemeService.textOnDark
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: screenState.channelJoined ? ThemeService.hairline : ThemeService.link
                Behavior on color { ColorAnimation { duration: 300 } }
            }
            onClicked: screenState.pressChannelButton()
        }
    }
}
