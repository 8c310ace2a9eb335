import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Auth

// The real login screen in a window, for tests that click it.
ApplicationWindow {
    width: 600
    height: 800
    visible: true
    LoginScreen { anchors.fill: parent }
}
