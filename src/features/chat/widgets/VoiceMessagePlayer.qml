import QtQuick
import QtQuick.Controls
import Nimbo

// One voice message: play or pause, a position slider and the times. It
// holds no state of its own: the conversation's shared player decides what
// plays, and the texts and slider range come from the bubble.
Item {
    id: player
    objectName: "voiceMessagePlayer"
    property bool isMe: false
    property bool isPlaying: false
    // Milliseconds; zero unless this message is the one loaded.
    property real position: 0
    property real duration: 0
    property string positionText: "0:00"
    property string durationText: "0:00"
    property real sliderValue: 0
    property real sliderMaximum: 100
    signal play()
    signal seek(real milliseconds)

    readonly property color mainColor: isMe ? ThemeService.textOnDark : ThemeService.link
    implicitWidth: 250
    implicitHeight: 52

    Row {
        anchors.fill: parent
        spacing: 4

        AbstractButton {
            objectName: "voicePlayButton"
            width: 36
            height: 36
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon {
                name: player.isPlaying ? "pause" : "play_arrow"
                size: 32
                color: player.mainColor
            }
            background: Item {}
            onClicked: player.play()
        }
        Column {
            width: parent.width - 40
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Slider {
                id: slider
                objectName: "voiceSlider"
                width: parent.width
                height: 28
                from: 0
                to: player.sliderMaximum
                value: player.sliderValue
                live: true
                onMoved: player.seek(value)
                background: Item {
                    x: slider.leftPadding
                    width: slider.availableWidth
                    height: slider.height
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 2
                        color: ThemeService.withAlpha(player.mainColor, 0.2)
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: slider.visualPosition * parent.width
                        height: 2
                        color: player.mainColor
                    }
                }
                handle: Item {
                    x: slider.leftPadding + slider.visualPosition * slider.availableWidth - width / 2
                    y: (slider.height - height) / 2
                    width: 28
                    height: 28
                    // The halo while the thumb is held.
                    Rectangle {
                        anchors.centerIn: parent
                        visible: slider.pressed
                        width: 28
                        height: 28
                        radius: 14
                        color: ThemeService.withAlpha(player.mainColor, 0.2)
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 12
                        height: 12
                        radius: 6
                        color: player.mainColor
                    }
                }
            }
            Item {
                width: parent.width
                height: positionLabel.implicitHeight
                Text {
                    id: positionLabel
                    objectName: "voicePosition"
                    x: 6
                    text: player.positionText
                    font.pixelSize: ThemeService.fontCaption
                    color: player.isMe ? ThemeService.mediaTextSoft : ThemeService.textSecondary
                }
                Text {
                    objectName: "voiceDuration"
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    text: player.durationText
                    font.pixelSize: ThemeService.fontCaption
                    color: player.isMe ? ThemeService.mediaTextSoft : ThemeService.textSecondary
                }
            }
        }
    }
}
