import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat

// One sticker by its key, in a square box: a picture, an animated picture,
// or a video playing silently in the bare sticker player; an error icon for
// an empty key. The conversation's bubbles and the sticker sheets draw
// stickers with it.
Item {
    id: root
    objectName: "sticker"
    property string stickerKey
    property real size: 150

    implicitWidth: size
    implicitHeight: size

    // The sticker's address and kind, as a sticker message reads them.
    MessageBubbleState {
        id: look
        kind: "STICKER"
        content: root.stickerKey
    }

    Icon {
        anchors.centerIn: parent
        visible: look.stickerMissing
        name: "error_outline"
        size: Math.round(root.size * 0.32)
        color: ThemeService.textSecondary
    }
    Loader {
        anchors.fill: parent
        active: !look.stickerMissing
        sourceComponent: look.stickerIsVideo ? stickerVideo
                       : look.stickerIsAnimated ? stickerAnimation
                       : stickerPicture
    }

    Component {
        id: stickerPicture
        Item {
            Image {
                id: stickerImage
                anchors.fill: parent
                source: look.stickerImageSource
                sourceSize.width: 300
                sourceSize.height: 300
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 28
                height: 28
                running: stickerImage.status === Image.Loading
                visible: running
            }
            Icon {
                anchors.centerIn: parent
                visible: stickerImage.status === Image.Error
                name: "broken_image"
                size: Math.round(root.size * 0.32)
                color: ThemeService.textSecondary
            }
        }
    }
    Component {
        id: stickerAnimation
        Item {
            AnimatedImage {
                id: animation
                anchors.fill: parent
                source: look.stickerUrl
                fillMode: Image.PreserveAspectFit
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 28
                height: 28
                running: animation.status === AnimatedImage.Loading
                visible: running
            }
            Icon {
                anchors.centerIn: parent
                visible: animation.status === AnimatedImage.Error
                name: "broken_image"
                size: Math.round(root.size * 0.32)
                color: ThemeService.textSecondary
            }
        }
    }
    Component {
        id: stickerVideo
        Item {
            RectangleVideoPlayer {
                anchors.centerIn: parent
                width: implicitWidth
                height: implicitHeight
                videoUrl: look.stickerUrl
                stickerMode: true
                stickerSize: root.size
            }
        }
    }
}
