import QtQuick
import QtQuick.Controls
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Chat

// An ordinary video in a rounded black frame with a progress bar, or, in
// sticker mode, a video sticker alone (no frame, no bar, taps ignored). It
// plays by itself once ready, silent and looping; the first tap turns the
// sound on and pauses, later taps alternate play and pause.
Item {
    id: player
    property string videoUrl
    // A local file, used instead of the address when given.
    property string videoFile
    property bool stickerMode: false
    // The sticker's box; the video keeps its own aspect ratio inside it.
    property real stickerSize: 150
    readonly property real frameWidth: 250
    readonly property real maxFrameHeight: 350
    readonly property alias playerState: playerState

    implicitWidth: !playerState.video.isInitialized ? 100 : stickerMode ? stickerSize : frameWidth
    implicitHeight: !playerState.video.isInitialized ? 100
                  : stickerMode ? stickerSize
                  : Math.min(maxFrameHeight, frameWidth / playerState.aspectRatio)

    // Declared before the video output, so it is torn down first.
    VideoPlayerState {
        id: playerState
        objectName: "videoPlayerState"
        videoUrl: player.videoUrl
        videoFile: player.videoFile
        stickerMode: player.stickerMode
        videoSink: output.videoSink
    }
    Component.onDestruction: playerState.release()

    // Loading box.
    Item {
        anchors.centerIn: parent
        width: 100
        height: 100
        visible: !playerState.video.isInitialized
        BusyIndicator {
            anchors.centerIn: parent
            width: 28
            height: 28
            running: parent.visible
        }
    }

    Item {
        id: frame
        anchors.fill: parent
        visible: playerState.video.isInitialized
        layer.enabled: visible
        layer.effect: OpacityMask { maskSource: frameMask }

        Rectangle {
            anchors.fill: parent
            color: ThemeService.pageBackground
            visible: !player.stickerMode
        }
        // The whole video at its (limited) aspect ratio, centred in the frame:
        // a tall video is letterboxed, never cropped.
        VideoOutput {
            id: output
            objectName: "videoOutput"
            anchors.centerIn: parent
            width: player.stickerMode ? parent.width
                                      : Math.min(parent.width, parent.height * playerState.aspectRatio)
            height: player.stickerMode ? parent.height : width / playerState.aspectRatio
            fillMode: player.stickerMode ? VideoOutput.PreserveAspectFit : VideoOutput.Stretch
        }
    }
    Rectangle {
        id: frameMask
        anchors.fill: parent
        radius: player.stickerMode ? 8 : 12
        visible: false
    }

    // Play icon while the video stands still.
    Rectangle {
        anchors.centerIn: frame
        visible: playerState.video.isInitialized && !player.stickerMode && !playerState.video.isPlaying
        width: 56
        height: 56
        radius: height / 2
        color: ThemeService.scrim
        Icon {
            anchors.centerIn: parent
            name: "play_arrow"
            size: 40
            color: ThemeService.textOnDark
        }
    }

    TapHandler {
        enabled: !player.stickerMode
        onTapped: playerState._togglePlay()
    }

    VideoProgressBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: playerState.video.isInitialized && !player.stickerMode
        barHeight: 3
        topPadding: 5
        position: playerState.video.position
        duration: playerState.video.duration
        buffered: playerState.video.bufferedPosition
        playedColor: ThemeService.videoPlayed
        bufferedColor: ThemeService.videoBuffered
        restColor: ThemeService.videoRest
        onSeekRequested: (position) => playerState.video.seek(position)
    }
}
