import QtQuick

// The floor of this machine: a window with one Text item.
Window {
    width: 1100
    height: 760
    visible: true
    title: "Bare Qt Quick window"

    Text {
        anchors.centerIn: parent
        text: "Nimbo"
        font.pixelSize: 40
    }
}
