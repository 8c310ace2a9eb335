import QtQuick
import QtQuick.Controls

Page {
    objectName: "mainScreen"
    background: Rectangle { color: "black" }
    Label {
        anchors.centerIn: parent
        text: "Главный экран Нимбо"
        color: "white"
        font.pixelSize: 20
    }
}
