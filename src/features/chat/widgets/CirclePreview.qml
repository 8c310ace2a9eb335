import QtQuick
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Nimbo

// The camera's live picture while a video note is recorded: a circle with a
// blue rim and a soft shadow, over the conversation.
Item {
    id: preview
    objectName: "circlePreview"
    readonly property alias videoSink: output.videoSink
    width: 280
    height: 280

    Rectangle {
        id: rim
        anchors.fill: parent
        radius: width / 2
        color: ThemeService.link
        layer.enabled: true
        layer.effect: DropShadow {
            transparentBorder: true
            radius: 16
            samples: 33
            verticalOffset: 4
            color: ThemeService.shadow
        }
    }
    VideoOutput {
        id: output
        anchors.fill: parent
        anchors.margins: 4
        fillMode: VideoOutput.PreserveAspectCrop
        visible: false
    }
    Rectangle {
        id: mask
        anchors.fill: output
        radius: width / 2
        visible: false
    }
    OpacityMask {
        anchors.fill: output
        source: output
        maskSource: mask
    }
}
