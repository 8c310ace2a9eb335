import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Profile

// The real own-profile screen in a window, for tests that click it.
ApplicationWindow {
    width: 480
    height: 900
    visible: true
    ProfileScreen { anchors.fill: parent }
}
