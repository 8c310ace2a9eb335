import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.App

Page {
    id: page
    objectName: "splashScreen"
    readonly property color accent: ThemeService.accent
    background: Rectangle { color: ThemeService.pageBackground }

    SplashScreenState { id: screenState }

    Column {
        anchors.centerIn: parent
        spacing: 0

        Item {
            width: 100; height: 100
            anchors.horizontalCenter: parent.horizontalCenter
            RectangularGlow {
                anchors.fill: tile
                glowRadius: 24
                spread: 0.1
                color: ThemeService.accentGlow
                cornerRadius: tile.radius + glowRadius
            }
            Rectangle {
                id: tile
                anchors.fill: parent
                radius: ThemeService.radiusXLarge
                color: ThemeService.hairline
                border.color: ThemeService.glassBorder
                border.width: 1
                Icon {
                    anchors.centerIn: parent
                    name: "auto_awesome"
                    size: 48
                    color: page.accent
                }
            }
        }
        Item { width: 1; height: 32 }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Nimbo"
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontHero
            font.weight: Font.Black
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "AI MESSENGER"
            color: ThemeService.accentRing
            font.pixelSize: ThemeService.fontSmall
            font.bold: true
            font.letterSpacing: 4
        }
        Item { width: 1; height: 60 }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32; height: 32
            palette.dark: page.accent
        }
    }

    Component.onCompleted: screenState.start()
}
