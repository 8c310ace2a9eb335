import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// The finished recording in place of the composer's row: throw it away,
// listen to it, or send it.
RowLayout {
    id: review
    objectName: "voiceReviewRow"
    property bool isPlaying: false
    property bool sending: false
    signal discard()
    signal play()
    signal send()
    spacing: 8

    RoundButton {
        objectName: "voiceDiscard"
        focusPolicy: Qt.NoFocus
        enabled: !review.sending
        implicitWidth: 44
        implicitHeight: 44
        contentItem: Icon { name: "delete"; size: 22; color: ThemeService.noticeFailure }
        background: Rectangle { radius: height / 2; color: ThemeService.fillControl }
        onClicked: review.discard()
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        radius: ThemeService.radiusXLarge
        color: ThemeService.fillControl
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 6
            spacing: 8
            Icon { name: "mic"; size: 20; color: ThemeService.link }
            Label {
                Layout.fillWidth: true
                text: "Голосовое сообщение"
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontMessage
                elide: Text.ElideRight
            }
            RoundButton {
                objectName: "voiceReviewPlay"
                focusPolicy: Qt.NoFocus
                implicitWidth: 34
                implicitHeight: 34
                contentItem: Icon { name: review.isPlaying ? "pause" : "play_arrow"; size: 22; color: ThemeService.link }
                background: Item {}
                onClicked: review.play()
            }
        }
    }
    RoundButton {
        objectName: "voiceSend"
        focusPolicy: Qt.NoFocus
        enabled: !review.sending
        implicitWidth: 44
        implicitHeight: 44
        contentItem: Item {
            Icon { anchors.centerIn: parent; visible: !review.sending; name: "send"; size: 22; color: ThemeService.link }
            BusyIndicator { anchors.centerIn: parent; visible: review.sending; running: visible; width: 28; height: 28 }
        }
        background: Rectangle { radius: height / 2; color: ThemeService.actionFill }
        onClicked: review.send()
    }
}
