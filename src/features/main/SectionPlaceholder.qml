import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Main

// A section whose screen is not part of the client yet says what it is.
Page {
    property string sectionTitle
    property string iconName: "hourglass_empty"
    background: Rectangle { color: ThemeService.pageBackground }
    Column {
        anchors.centerIn: parent
        spacing: 12
        Icon { anchors.horizontalCenter: parent.horizontalCenter; name: iconName; size: 56; color: ThemeService.textDisabled }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: sectionTitle
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontHeadline
            font.weight: Font.DemiBold
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Раздел появится в следующей версии"
            color: ThemeService.textSecondary
        }
    }
}
