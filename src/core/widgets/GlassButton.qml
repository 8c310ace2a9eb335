import QtQuick
import Qt5Compat.GraphicalEffects
import Nimbo

// A round glass button: a white icon in a circle filled white at 10 % with a
// faint white ring, over a blur of what lies behind it. The whole circle is
// the tap target. The backdrop is the item the glass blurs; it must not
// contain the button itself.
Item {
    id: button
    property string iconName
    property real iconSize: 24
    property Item backdrop: null
    // Over bright pictures and videos a dark fill reads better.
    property color fill: ThemeService.glassFill
    signal clicked()

    implicitWidth: iconSize + 24
    implicitHeight: implicitWidth

    Item {
        id: glass
        anchors.fill: parent
        visible: button.backdrop !== null
        layer.enabled: visible
        layer.effect: OpacityMask { maskSource: glassMask }

        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            visible: false
            live: true
            sourceItem: button.backdrop
            // Re-evaluated when the button or the backdrop moves or resizes.
            sourceRect: {
                if (!button.backdrop)
                    return Qt.rect(0, 0, 0, 0)
                button.x; button.y; button.width; button.height
                button.backdrop.width; button.backdrop.height
                return button.backdrop.mapFromItem(button, 0, 0, button.width, button.height)
            }
        }
        FastBlur {
            anchors.fill: parent
            source: behind
            radius: ThemeService.radiusXLarge
        }
    }
    Rectangle {
        id: glassMask
        anchors.fill: parent
        radius: width / 2
        visible: false
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: hover.hovered ? ThemeService.withAlpha(button.fill, Math.min(1, button.fill.a * 1.6))
                             : button.fill
        border.color: ThemeService.glassBorder
        border.width: 1
    }
    Icon {
        anchors.centerIn: parent
        name: button.iconName
        size: button.iconSize
        color: ThemeService.textOnDark
    }
    // The button takes the press for itself: what lies underneath (a video
    // that toggles on taps) does not see it.
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: button.clicked()
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
}
