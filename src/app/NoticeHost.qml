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
        case Notices.Success: return ThemeService.noticeSuccess
        case Notices.Warning: return ThemeService.noticeWarning
        case Notices.Failure: return ThemeService.noticeFailure
        case Notices.Highlight: return ThemeService.noticeHighlight
        default: return ThemeService.noticeInfo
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
        radius: ThemeService.radiusMedium
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }

        Label {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 72)
            wrapMode: Text.Wrap
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontBody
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
