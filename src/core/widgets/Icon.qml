import QtQuick
import Nimbo

// A glyph of the Material icon font, by ligature name.
Text {
    property string name
    property real size: 24
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    color: ThemeService.textOnDark
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
