import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Main
import Nimbo.Ai

// The main screen with the assistant as its section 2, as the app composes
// it, with the notices shown at the bottom.
ApplicationWindow {
    id: window
    width: 480
    height: 800
    visible: true
    color: ThemeService.pageBackground

    Component { id: aiSection; NimboAiScreen {} }
    MainScreen {
        anchors.fill: parent
        sectionComponents: [null, null, aiSection, null, null]
    }

    Label {
        id: notice
        objectName: "notice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        padding: 14
        visible: false
        color: ThemeService.textOnDark
        background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.noticeHighlight }
        Timer { id: hide; onTriggered: notice.visible = false }
        Connections {
            target: Notices
            function onShown(text, kind, durationMs) {
                notice.text = text
                notice.visible = true
                hide.interval = durationMs
                hide.restart()
            }
        }
    }
}
