import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Main

// A section whose screen is not part of the client yet says what it is.
Page {
    property string sectionTitle
    property string iconName: "hourglass_empty"
    background: Rectangle { color: "black" }
    Column {
        anchors.centerIn: parent
        spacing: 12
        Icon { anchors.horizontalCenter: parent.horizontalCenter; name: iconName; size: 56; color: "#5A5F66" }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: sectionTitle
            color: "white"
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Раздел появится в следующей версии"
            color: "#8A8F98"
        }
    }
}
