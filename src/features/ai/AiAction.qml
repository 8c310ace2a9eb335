import QtQuick
import Nimbo

// A small icon action under an answer; highlighted while its effect is shown.
Rectangle {
    id: action
    property string iconName
    property bool highlighted: false
    signal tapped()

    width: 30
    height: 30
    radius: ThemeService.radiusSmall
    color: highlighted ? ThemeService.withAlpha(ThemeService.aiQuestionBubble, 0.15) : "transparent"
    Icon {
        anchors.centerIn: parent
        name: action.iconName
        size: 16
        color: action.highlighted ? ThemeService.aiQuestionBubble : ThemeService.aiTextDim
    }
    TapHandler { onTapped: action.tapped() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
