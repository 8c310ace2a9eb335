import QtQuick
import Nimbo
import Nimbo.Chat

// A voice message as a compact row: a play button and the file name. The
// full voice player (position, length, seeking, one playback shared by the
// whole conversation) takes this row's place once voice messages are built;
// until then the row asks the conversation to play the address.
Item {
    id: slot
    property string url
    property string fileName
    property bool isMe: false
    property color textColor: ThemeService.textOnDark
    property color bubbleColor: ThemeService.surfaceDialog
    property color accent: ThemeService.accent
    signal playRequested(string url)

    implicitWidth: 220
    implicitHeight: 44

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Rectangle {
            width: 40
            height: 40
            radius: ThemeService.radiusXLarge
            color: slot.isMe ? ThemeService.voiceOwnControl : slot.accent
            Icon {
                anchors.centerIn: parent
                name: "play_arrow"
                size: 26
                color: slot.isMe ? slot.bubbleColor : ThemeService.textOnDark
            }
            TapHandler {
                onTapped: slot.playRequested(slot.url)
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: slot.width - 50
            text: slot.fileName
            elide: Text.ElideMiddle
            color: slot.textColor
            font.pixelSize: ThemeService.fontBody
        }
    }
}
