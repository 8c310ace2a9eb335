import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Settings

// The real settings screen in a window, for tests that click it.
ApplicationWindow {
    width: 480
    height: 900
    visible: true
    SettingsScreen { anchors.fill: parent }
}
