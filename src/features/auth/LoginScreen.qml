import QtQuick
import QtQuick.Controls

Page {
    objectName: "loginScreen"
    background: Rectangle { color: "black" }
    Label {
        anchors.centerIn: parent
        text: "Вход в Нимбо Мессенджер"
        color: "white"
        font.pixelSize: 20
    }
}
