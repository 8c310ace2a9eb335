import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Nimbo

// A page of the navigator shown as a dialog above the page stack: the screen
// at its own implicit size (within the window), on rounded corners over a dim
// scrim. Dismissing it (outside tap, Escape) closes the navigator's page, so
// whoever opened it gets its answer; the navigator closes it with dismiss().
Popup {
    id: frame
    property Component content
    property var properties: ({})
    property Item screen: null
    property bool dismissed: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    width: Math.min(screen ? screen.implicitWidth : 450, parent ? parent.width - 32 : 450)
    height: Math.min(screen ? screen.implicitHeight : 0, parent ? parent.height - 32 : 0)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: ThemeService.scrimStrong }
    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutQuart }
            NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: 200; easing.type: Easing.OutQuart }
        }
    }
    background: Item {
        RectangularGlow {
            anchors.fill: parent
            glowRadius: 30
            spread: 0.05
            color: ThemeService.shadow
            cornerRadius: ThemeService.radiusXLarge + glowRadius
        }
    }
    contentItem: Item {
        id: holder
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: holder.width
                height: holder.height
                radius: ThemeService.radiusXLarge
            }
        }
    }

    // Called by the navigator: the page is closed already, only the view goes.
    function dismiss() {
        dismissed = true
        close()
    }

    onClosed: {
        if (!dismissed) {
            dismissed = true
            Navigator.pop()
        }
        frame.destroy()
    }

    Component.onCompleted: {
        screen = content.createObject(holder, properties)
        if (screen)
            screen.anchors.fill = holder
        open()
    }
}
