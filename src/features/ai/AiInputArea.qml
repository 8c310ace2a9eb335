import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Ai

// The input row: the mode switch, the picture button (fast mode only), the
// text field (Enter starts a new line) and the send button, which is always
// enabled, also while an answer is being generated.
Item {
    id: area
    property var screenState
    signal pickImageRequested()

    implicitHeight: row.implicitHeight + 8 + screenState.inputBottomPadding

    FontMetrics { id: fontInfo; font: field.font }

    Rectangle {
        width: parent.width
        height: 1
        color: ThemeService.hairline
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        spacing: 8

        // Fast (a lightning) or smart (a brain on a blue disc with a ring).
        Rectangle {
            objectName: "modeSwitch"
            Layout.alignment: Qt.AlignBottom
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: width / 2
            color: area.screenState.isSmart
                   ? ThemeService.withAlpha(ThemeService.aiQuestionBubble, 0.15)
                   : ThemeService.glassFill
            border.width: area.screenState.isSmart ? 1.5 : 0
            border.color: ThemeService.aiQuestionBubble
            Icon {
                anchors.centerIn: parent
                name: area.screenState.isSmart ? "psychology" : "bolt"
                size: 22
                color: area.screenState.isSmart ? ThemeService.aiQuestionBubble : ThemeService.textOnDark
            }
            TapHandler { onTapped: area.screenState.toggleMode() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        // A picture for the next question; dimmed and inert in smart mode.
        Item {
            objectName: "imageButton"
            readonly property bool usable: !area.screenState.isSmart
            Layout.alignment: Qt.AlignBottom
            Layout.preferredWidth: 36
            Layout.preferredHeight: 40
            opacity: usable ? 1 : 0.3
            Icon {
                anchors.centerIn: parent
                name: "add_photo_alternate"
                size: 24
                color: area.screenState.hasPendingImage ? ThemeService.aiQuestionBubble
                                                        : ThemeService.textOnDark
            }
            TapHandler {
                enabled: parent.usable
                onTapped: area.pickImageRequested()
            }
            HoverHandler { enabled: parent.usable; cursorShape: Qt.PointingHandCursor }
        }

        // One to four visible lines; longer texts scroll.
        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredHeight: Math.min(field.implicitHeight,
                                             field.topPadding + field.bottomPadding
                                             + 4 * fontInfo.height * 1.2)
            TextArea {
                id: field
                objectName: "aiInput"
                placeholderText: area.screenState.texts.hint
                placeholderTextColor: ThemeService.aiTextDim
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontMessage
                wrapMode: TextEdit.Wrap
                text: area.screenState.inputText
                onTextChanged: area.screenState.inputText = text
                selectByMouse: true
                leftPadding: 14
                rightPadding: 14
                topPadding: 10
                bottomPadding: 10
                background: Rectangle {
                    radius: ThemeService.radiusXLarge
                    color: ThemeService.glassFill
                    border.color: field.activeFocus ? ThemeService.glassBorder : "transparent"
                }
            }
        }

        Rectangle {
            objectName: "sendButton"
            Layout.alignment: Qt.AlignBottom
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: width / 2
            color: ThemeService.aiQuestionBubble
            Icon {
                anchors.centerIn: parent
                name: "arrow_upward"
                size: 22
                color: ThemeService.textOnDark
            }
            TapHandler { onTapped: area.screenState.sendMessage() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
