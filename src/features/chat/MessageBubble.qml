import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Chat

// One message of the conversation: the deleted box, a sticker, or a bubble
// with the content for its kind, the caption, the footer and the upload
// spinner. Every decision and derived text comes from MessageBubbleState;
// this file lays them out. A secondary click or a long press asks for the
// message menu; a primary click on the bubble itself does nothing.
Item {
    id: root
    objectName: "messageBubble"

    // The message list's roles.
    property var record: ({})
    property string messageId
    property bool mine: false
    property string kind: "TEXT"
    property string shownText
    property string timeLabel
    property bool deleted: false
    property bool uploading: false
    // This client's message whose copy never came back: a red mark that sends it again.
    property bool sendFailed: false
    // A file being uploaded: the share sent so far (0..1), and whether the
    // upload failed (a red mark in the middle tries the same file again).
    property real uploadProgress: 0
    property bool uploadError: false
    property string caption
    // The conversation's shared voice player.
    property string playingPath
    property bool isPlayingVoice: false
    property real voicePosition: 0
    property real voiceDuration: 0
    // The conversation's context.
    property string chatType
    // The message's translation, or empty.
    property string translation
    // Whether the footer offers the translate button (text messages only),
    // and whether the message has a translation (the button turns orange).
    property bool showTranslateButton: false
    property bool translated: false
    // Bubbles are at most three quarters of the window wide, and never wider
    // than the list they stand in (beside the chat list, the pane is narrower
    // than the window).
    property real maxBubbleWidth: Math.min((Window.width > 0 ? Window.width : width) * 0.75,
                                           width - 2 * sideMargin)
    property real sideMargin: 10

    readonly property alias bubbleState: bubble

    signal menuRequested()
    signal openViewer(string url, bool isVideo)
    signal translateRequested()
    signal voicePlayRequested(string url)
    signal voiceSeekRequested(string url, real milliseconds)
    signal retryRequested()
    // A sticker clicked: its pack may be opened.
    signal stickerClicked(string key)

    implicitWidth: frameLoader.width + 2 * sideMargin
    implicitHeight: frameLoader.height + 6
    width: ListView.view ? ListView.view.width : implicitWidth
    height: implicitHeight

    MessageBubbleState {
        id: bubble
        record: root.record
        kind: root.kind
        content: root.shownText
        translation: root.translation
        caption: root.caption
        mine: root.mine
        chatType: root.chatType
        uploading: root.uploading
    }

    Loader {
        id: frameLoader
        y: 3
        x: bubble.isMine ? root.width - width - root.sideMargin : root.sideMargin
        sourceComponent: root.deleted ? deletedFrame
                       : root.kind === "STICKER" ? stickerFrame
                       : bubbleFrame
    }

    // Deleted: a small grey box; the list row's own long press still opens
    // the menu.
    Component {
        id: deletedFrame
        Rectangle {
            objectName: "deletedBox"
            width: deletedLabel.implicitWidth + 24
            height: deletedLabel.implicitHeight + 14
            radius: ThemeService.radiusMedium
            color: ThemeService.deletedFill
            Text {
                id: deletedLabel
                anchors.centerIn: parent
                text: bubble.deletedText
                font.italic: true
                font.pixelSize: ThemeService.fontBody
                color: ThemeService.textSecondary
            }
        }
    }

    // Sticker: no bubble, the time underneath.
    Component {
        id: stickerFrame
        Column {
            objectName: "stickerFrame"
            spacing: 2
            Sticker {
                stickerKey: bubble.shownText
            }
            Text {
                x: bubble.isMine ? parent.width - width : 0
                text: root.timeLabel
                font.pixelSize: ThemeService.fontCaption
                color: ThemeService.textSecondary
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.menuRequested()
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: root.stickerClicked(bubble.shownText)
                onLongPressed: root.menuRequested()
            }
        }
    }
    // Anything else: the bubble.
    Component {
        id: bubbleFrame
        Item {
            id: frame
            objectName: "bubbleFrame"
            readonly property bool isText: root.kind === "TEXT"
            readonly property real padH: isText ? 12 : 5
            readonly property real padV: isText ? 8 : 5
            readonly property real maxContentWidth: Math.max(60, root.maxBubbleWidth - 2 * padH)
            // Text bubbles fit their text; media bubbles their media, with
            // the caption wrapped to it.
            readonly property real contentWidth: Math.min(maxContentWidth, Math.max(
                content.item ? content.item.implicitWidth : 0,
                marker.visible ? marker.implicitWidth : 0,
                footer.implicitWidth))

            width: contentWidth + 2 * padH
            height: column.height + 2 * padV

            Item {
                id: background
                anchors.fill: parent
                layer.enabled: true
                layer.effect: DropShadow {
                    transparentBorder: true
                    radius: 6
                    samples: 13
                    verticalOffset: 1
                    color: ThemeService.bubbleShadow
                }
                Rectangle {
                    anchors.fill: parent
                    radius: ThemeService.radiusLarge
                    color: bubble.bubbleColor
                }
                // The bottom corner on the sender's side is square.
                Rectangle {
                    width: 16
                    height: 16
                    anchors.bottom: parent.bottom
                    x: bubble.isMine ? parent.width - width : 0
                    color: bubble.bubbleColor
                }
            }

            Column {
                id: column
                x: frame.padH
                y: frame.padV
                width: frame.contentWidth
                spacing: 4

                Text {
                    id: marker
                    objectName: "translatedMarker"
                    visible: bubble.isTranslated
                    leftPadding: frame.isText ? 0 : 6
                    text: bubble.translatedMarker
                    font.pixelSize: ThemeService.fontTiny
                    font.bold: true
                    font.letterSpacing: 0.6
                    color: bubble.secondaryTextColor
                }
                Loader {
                    id: content
                    width: frame.contentWidth
                    sourceComponent: {
                        switch (root.kind) {
                        case "TEXT": return textContent
                        case "IMAGE": return imageContent
                        case "VOICE": return voiceContent
                        case "VIDEO_NOTE": return videoNoteContent
                        case "VIDEO": return videoContent
                        default: return fileContent
                        }
                    }
                }
                RichTextBlocks {
                    id: captionText
                    objectName: "captionText"
                    visible: bubble.captionBlocks.length > 0
                    x: frame.isText ? 0 : 6
                    width: frame.contentWidth - 2 * x
                    model: bubble.captionBlocks
                    barColor: bubble.quoteBarColor
                    linksActive: false
                }
                Item {
                    width: frame.contentWidth
                    height: footer.height
                    Row {
                        id: footer
                        anchors.right: parent.right
                        anchors.rightMargin: frame.isText ? 0 : 4
                        spacing: 4
                        Rectangle {
                            objectName: "translateButton"
                            visible: root.showTranslateButton && frame.isText
                            anchors.verticalCenter: parent.verticalCenter
                            width: translateIcon.size + 8
                            height: translateIcon.size + 4
                            radius: ThemeService.radiusSmall
                            color: root.translated ? ThemeService.withAlpha(ThemeService.noticeWarning, 0.18) : "transparent"
                            Icon {
                                id: translateIcon
                                anchors.centerIn: parent
                                name: "translate"
                                size: 14
                                color: root.translated ? ThemeService.noticeWarning : ThemeService.link
                            }
                            TapHandler { onTapped: root.translateRequested() }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.timeLabel
                            font.pixelSize: ThemeService.fontCaption
                            color: bubble.secondaryTextColor
                        }
                        Icon {
                            objectName: "deliveryMark"
                            visible: bubble.isMine && !root.sendFailed
                            anchors.verticalCenter: parent.verticalCenter
                            name: root.uploading ? "schedule" : "done_all"
                            size: 14
                            color: bubble.secondaryTextColor
                        }
                        Icon {
                            objectName: "sendFailedMark"
                            visible: root.sendFailed || root.uploadError
                            anchors.verticalCenter: parent.verticalCenter
                            name: "error"
                            size: 16
                            color: ThemeService.noticeFailure
                            TapHandler { onTapped: root.retryRequested() }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                        }
                    }
                }
            }

            // While the file goes out: a ring that fills with the share sent,
            // over a turning arc until the first bytes are counted.
            Rectangle {
                objectName: "uploadSpinner"
                anchors.centerIn: parent
                visible: root.uploading && !root.uploadError
                width: 44
                height: 44
                radius: height / 2
                color: ThemeService.scrimStrong
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    running: parent.visible && root.uploadProgress <= 0
                    visible: running
                    palette.dark: ThemeService.textOnDark
                }
                Shape {
                    objectName: "uploadProgressRing"
                    anchors.fill: parent
                    visible: root.uploadProgress > 0
                    property real fraction: root.uploadProgress
                    // The whole ring faintly, the share sent brightly.
                    ShapePath {
                        strokeColor: ThemeService.withAlpha(ThemeService.textOnDark, 0.25)
                        strokeWidth: 3
                        fillColor: "transparent"
                        PathAngleArc {
                            centerX: 22
                            centerY: 22
                            radiusX: 15
                            radiusY: 15
                            startAngle: 0
                            sweepAngle: 360
                        }
                    }
                    ShapePath {
                        strokeColor: ThemeService.textOnDark
                        strokeWidth: 3
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc {
                            centerX: 22
                            centerY: 22
                            radiusX: 15
                            radiusY: 15
                            startAngle: -90
                            sweepAngle: 360 * Math.max(0.02, root.uploadProgress)
                        }
                    }
                }
            }
            Rectangle {
                objectName: "uploadRetry"
                anchors.centerIn: parent
                visible: root.uploadError
                width: 44
                height: 44
                radius: height / 2
                color: ThemeService.noticeFailure
                Icon {
                    anchors.centerIn: parent
                    name: "refresh"
                    size: 26
                    color: ThemeService.textOnDark
                }
                TapHandler { onTapped: root.retryRequested() }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.menuRequested()
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onLongPressed: root.menuRequested()
            }
        }
    }

    Component {
        id: textContent
        RichTextBlocks {
            objectName: "messageText"
            model: bubble.textBlocks
            barColor: bubble.quoteBarColor
            onLinkActivated: (link) => bubble.openLink(link)
        }
    }

    Component {
        id: imageContent
        Item {
            id: imageBox
            objectName: "imageContent"
            readonly property bool ready: image.status === Image.Ready
            readonly property bool failed: image.status === Image.Error
            implicitWidth: 250
            height: ready ? Math.min(350, 250 * image.implicitHeight / Math.max(1, image.implicitWidth))
                  : failed ? 100 : 150

            Image {
                id: image
                anchors.fill: parent
                source: bubble.imageSource
                sourceSize.width: 500
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                visible: false
            }
            Rectangle {
                id: imageMask
                anchors.fill: parent
                radius: ThemeService.radiusMedium
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: image
                maskSource: imageMask
                visible: imageBox.ready
            }
            Rectangle {
                anchors.fill: parent
                visible: !imageBox.ready && !imageBox.failed
                radius: ThemeService.radiusMedium
                color: ThemeService.mediaPlaceholder
                // An upload draws its own progress in the same place.
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    running: parent.visible && !root.uploading
                    visible: running
                }
            }
            Rectangle {
                objectName: "imageFailure"
                anchors.fill: parent
                visible: imageBox.failed
                radius: ThemeService.radiusMedium
                color: ThemeService.mediaPlaceholder
                Column {
                    anchors.centerIn: parent
                    width: parent.width - 24
                    spacing: 4
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "broken_image"
                        size: 32
                        color: ThemeService.textSecondary
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: imageBox.failed ? bubble.imageErrorText(bubble.mediaUrl) : ""
                        font.pixelSize: ThemeService.fontMicro
                        color: ThemeService.textSecondary
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
            TapHandler {
                enabled: !bubble.showsLocalFile
                onTapped: root.openViewer(bubble.mediaUrl, false)
            }
            HoverHandler {
                enabled: !bubble.showsLocalFile
                cursorShape: Qt.PointingHandCursor
            }
        }
    }

    Component {
        id: voiceContent
        VoiceMessagePlayer {
            readonly property bool loaded: root.playingPath !== "" && root.playingPath === bubble.mediaUrl
            readonly property real shownPosition: loaded ? root.voicePosition : 0
            readonly property real shownDuration: loaded ? root.voiceDuration : 0
            isMe: bubble.isMine
            isPlaying: loaded && root.isPlayingVoice
            position: shownPosition
            duration: shownDuration
            positionText: bubble._formatDuration(shownPosition)
            durationText: bubble._formatDuration(shownDuration)
            sliderMaximum: bubble.voiceSliderMaximum(shownDuration)
            sliderValue: bubble.voiceSliderValue(shownPosition, shownDuration)
            onPlay: root.voicePlayRequested(bubble.mediaUrl)
            // Only the loaded message seeks; the others' sliders change nothing.
            onSeek: (ms) => { if (loaded) root.voiceSeekRequested(bubble.mediaUrl, ms) }
        }
    }

    // The players take taps for play and pause; the corner button opens the
    // full viewer.
    Component {
        id: videoNoteContent
        Item {
            implicitWidth: note.implicitWidth
            height: note.implicitHeight
            CircleVideoPlayer {
                id: note
                width: implicitWidth
                height: implicitHeight
                videoUrl: bubble.showsLocalFile ? "" : bubble.mediaUrl
                videoFile: bubble.showsLocalFile ? bubble.localFile : ""
            }
            GlassButton {
                objectName: "openNoteViewerButton"
                anchors.right: note.right
                anchors.bottom: note.bottom
                visible: note.playerState.video.isInitialized && !bubble.showsLocalFile
                iconName: "open_in_full"
                iconSize: 16
                fill: ThemeService.scrim
                onClicked: root.openViewer(bubble.mediaUrl, true)
            }
        }
    }

    Component {
        id: videoContent
        Item {
            implicitWidth: video.implicitWidth
            height: video.implicitHeight
            RectangleVideoPlayer {
                id: video
                width: implicitWidth
                height: implicitHeight
                videoUrl: bubble.showsLocalFile ? "" : bubble.mediaUrl
                videoFile: bubble.showsLocalFile ? bubble.localFile : ""
            }
            GlassButton {
                objectName: "openVideoViewerButton"
                anchors.right: video.right
                anchors.top: video.top
                anchors.margins: 8
                visible: video.playerState.video.isInitialized && !bubble.showsLocalFile
                iconName: "open_in_full"
                iconSize: 16
                fill: ThemeService.scrim
                onClicked: root.openViewer(bubble.mediaUrl, true)
            }
        }
    }

    Component {
        id: fileContent
        Item {
            id: card
            objectName: "fileCard"
            implicitWidth: 240
            height: 60
            Row {
                anchors.verticalCenter: parent.verticalCenter
                x: 6
                spacing: 10
                Rectangle {
                    width: 52
                    height: 52
                    radius: ThemeService.radiusMedium
                    color: ThemeService.withAlpha(bubble.fileIconColor, 0.15)
                    Icon {
                        objectName: "fileIcon"
                        anchors.centerIn: parent
                        name: bubble.fileIcon
                        size: 36
                        color: bubble.fileIconColor
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: card.width - 74
                    spacing: 3
                    Text {
                        width: parent.width
                        text: bubble.fileName
                        font.bold: true
                        font.pixelSize: ThemeService.fontMessage
                        elide: Text.ElideRight
                        color: bubble.textColor
                    }
                    Row {
                        spacing: 4
                        Text {
                            objectName: "fileExtension"
                            anchors.verticalCenter: parent.verticalCenter
                            text: bubble.fileExtensionLabel
                            font.pixelSize: ThemeService.fontSmall
                            color: bubble.secondaryTextColor
                        }
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "open_in_new"
                            size: 13
                            color: bubble.secondaryTextColor
                        }
                    }
                }
            }
            TapHandler {
                onTapped: bubble._openFile(bubble.mediaUrl, bubble.fileName)
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
