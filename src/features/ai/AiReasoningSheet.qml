import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Ai

// "ХОД МЫСЛЕЙ": the reasoning of an answer in a sheet that takes 70 % of
// the window, over the screen blurred.
Drawer {
    id: sheet
    objectName: "reasoningSheet"
    property var screenState
    property Item blurSource
    // Kept while the sheet slides away.
    property string reasoning

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    dragMargin: 0
    height: (parent ? parent.height : 600) * 0.7
    Overlay.modal: Item {
        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            sourceItem: sheet.blurSource
            live: sheet.visible
            visible: false
        }
        FastBlur {
            anchors.fill: parent
            source: behind
            radius: 40
        }
        Rectangle { anchors.fill: parent; color: ThemeService.scrim }
    }
    background: Rectangle {
        color: ThemeService.aiBar
        radius: 30
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }
    onClosed: screenState.closeReasoning()

    Rectangle {
        objectName: "dragHandle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        width: 40
        height: 4
        radius: 2
        color: ThemeService.divider
    }
    Row {
        id: heading
        x: 24
        y: 36
        spacing: 10
        Icon {
            name: "psychology"
            size: 22
            color: ThemeService.aiQuestionBubble
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: sheet.screenState.texts.reasoning
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontTitle
            font.bold: true
            font.letterSpacing: 1
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Flickable {
        anchors.top: heading.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        contentHeight: reasoningText.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }
        TextEdit {
            id: reasoningText
            objectName: "reasoningText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: sheet.reasoning
            wrapMode: TextEdit.Wrap
            color: ThemeService.mediaTextSoft
            selectionColor: ThemeService.accentGlow
            font.pixelSize: ThemeService.fontBody
            font.italic: true
        }
    }
}
