import QtQuick
import Nimbo
import Qt5Compat.GraphicalEffects

// A round avatar in a thin ring: the picture when there is one, else an icon.
Item {
    id: avatar
    property string source
    property string iconName: "person"
    property color ringColor: ThemeService.avatarRing

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: ThemeService.avatarFill
        border.color: avatar.ringColor
        border.width: 1.5
    }
    Icon {
        anchors.centerIn: parent
        visible: image.status !== Image.Ready
        name: avatar.iconName
        size: parent.width * 0.5
        color: ThemeService.avatarIcon
    }
    Image {
        id: image
        anchors.fill: parent
        anchors.margins: 3
        source: avatar.source
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: false
    }
    Rectangle { id: mask; anchors.fill: image; radius: width / 2; visible: false }
    OpacityMask {
        anchors.fill: image
        source: image
        maskSource: mask
        visible: image.status === Image.Ready
    }
}
