import QtQuick
import QtQuick.Controls
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Chat

// A round video note. It plays by itself once ready, silent and looping; a
// tap turns the sound on and pauses, later taps alternate play and pause,
// each with a short flash of the new state's icon.
Item {
    id: player
    property string videoUrl
    // A local file, used instead of the address (while the note uploads).
    property string videoFile
    readonly property alias playerState: playerState

    implicitWidth: playerState.video.isInitialized ? 200 : 150
    implicitHeight: implicitWidth

    // Declared before the video output, so it is torn down first.
    VideoPlayerState {
        id: playerState
        objectName: "videoPlayerState"
        videoUrl: player.videoUrl
        videoFile: player.videoFile
        flashesIcon: true
        videoSink: output.videoSink
    }
    Component.onDestruction: playerState.release()

    // Loading box.
    Item {
        anchors.centerIn: parent
        width: 150
        height: 150
        visible: !playerState.video.isInitialized
        BusyIndicator {
            anchors.centerIn: parent
            width: 36
            height: 36
            running: parent.visible
        }
    }

    Item {
        id: circle
        anchors.fill: parent
        visible: playerState.video.isInitialized
        layer.enabled: visible
        layer.effect: OpacityMask { maskSource: circleMask }

        Rectangle {
            anchors.fill: parent
            color: ThemeService.pageBackground
        }
        VideoOutput {
            id: output
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectCrop
        }
    }
    Rectangle {
        id: circleMask
        anchors.fill: parent
        radius: width / 2
        visible: false
    }

    Rectangle {
        anchors.centerIn: circle
        visible: playerState.showIcon
        width: 64
        height: 64
        radius: height / 2
        color: ThemeService.scrim
        Icon {
            anchors.centerIn: parent
            name: playerState.video.isPlaying ? "play_arrow" : "pause"
            size: 40
            color: ThemeService.textOnDark
        }
    }

    TapHandler {
        onTapped: playerState._togglePlay()
    }
}
