import QtQuick
import QtQuick.Controls
import Nimbo

// A text button of the sticker dialogs: blue, or red for destructive ones.
Button {
    id: button
    property color tint: ThemeService.link
    property bool strong: false
    flat: true
    contentItem: Label {
        text: button.text
        color: button.tint
        opacity: button.enabled ? 1 : 0.4
        font.bold: button.strong
        font.pixelSize: ThemeService.fontBody
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: ThemeService.radiusSmall
        color: button.hovered ? ThemeService.fillHover : "transparent"
    }
}
