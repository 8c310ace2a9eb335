import QtQuick
import Nimbo

// While a voice message is recorded: a red badge with the seconds so far.
Rectangle {
    id: badge
    objectName: "recordingBadge"
    property string text
    width: label.implicitWidth + 32
    height: label.implicitHeight + 16
    radius: height / 2
    color: ThemeService.withAlpha(ThemeService.noticeFailure, 0.9)
    Row {
        id: label
        anchors.centerIn: parent
        spacing: 8
        Icon { name: "mic"; size: 18; color: ThemeService.textOnDark; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "recordingBadgeText"
            anchors.verticalCenter: parent.verticalCenter
            text: badge.text
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontMessage
            font.bold: true
        }
    }
}
