import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.App

// Transient notices at the bottom of the window: green for success, orange
// for limits, red for failures.
Item {
    id: host

    function colorFor(kind) {
        switch (kind) {
        case Notices.Success: return "#2E7D32"
        case Notices.Warning: return "#EF6C00"
        case Notices.Failure: return "#C62828"
        case Notices.Highlight: return "#1E6FD9"
        default: return "#323232"
        }
    }

    Rectangle {
        id: notice
        objectName: "notice"
        property alias text: label.text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(host.width - 32, label.implicitWidth + 40)
        height: label.implicitHeight + 28
        radius: 10
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }

        Label {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 72)
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 14
        }
    }

    Timer {
        id: hideTimer
        onTriggered: notice.opacity = 0
    }

    Connections {
        target: Notices
        function onShown(text, kind, durationMs) {
            notice.text = text
            notice.color = host.colorFor(kind)
            notice.opacity = 1
            hideTimer.interval = durationMs
            hideTimer.restart()
        }
    }
}
