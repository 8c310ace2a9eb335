import QtQuick
import Nimbo

// A thin progress bar under a video: the played part, the loaded part and
// the rest. Pressing or dragging along it asks to seek there.
Item {
    id: bar
    property real position: 0
    property real duration: 0
    property real buffered: 0
    property color playedColor: ThemeService.viewerPlayed
    property color bufferedColor: ThemeService.viewerBuffered
    property color restColor: ThemeService.glassFill
    property real barHeight: 4
    property real topPadding: 5
    property bool seekable: true
    signal seekRequested(real position)

    implicitHeight: topPadding + barHeight + 6

    function fraction(value) {
        return duration > 0 ? Math.max(0, Math.min(1, value / duration)) : 0
    }

    Rectangle {
        id: track
        y: bar.topPadding
        width: bar.width
        height: bar.barHeight
        color: bar.restColor
        Rectangle {
            width: parent.width * bar.fraction(bar.buffered)
            height: parent.height
            color: bar.bufferedColor
        }
        Rectangle {
            width: parent.width * bar.fraction(bar.position)
            height: parent.height
            color: bar.playedColor
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: bar.seekable && bar.duration > 0
        preventStealing: true
        cursorShape: Qt.PointingHandCursor
        function seekTo(x) {
            bar.seekRequested(Math.max(0, Math.min(1, x / bar.width)) * bar.duration)
        }
        onPressed: (mouse) => seekTo(mouse.x)
        onPositionChanged: (mouse) => { if (pressed) seekTo(mouse.x) }
    }
}
