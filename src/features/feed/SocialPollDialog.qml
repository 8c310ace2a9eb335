import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Feed

// The onboarding poll's card: one question at a time, its answers as buttons,
// and "Пропустить опрос".
Rectangle {
    id: dialog
    objectName: "socialPollDialog"
    property alias userId: pollState.userId
    property alias pollState: pollState
    // onComplete: called once when the poll ends.
    signal complete()

    width: 320
    implicitHeight: content.implicitHeight + 48
    height: implicitHeight
    radius: 28
    color: ThemeService.feedPollCard
    border.color: ThemeService.glassBorder

    SocialPollDialogState {
        id: pollState
        objectName: "pollState"
        onComplete: dialog.complete()
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 12

        ProgressBar {
            id: bar
            objectName: "pollProgress"
            Layout.fillWidth: true
            value: pollState.progress
            background: Rectangle { implicitHeight: 4; radius: 2; color: ThemeService.glassFill }
            contentItem: Item {
                implicitHeight: 4
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: ThemeService.accent
                }
            }
        }
        Label {
            objectName: "pollCounter"
            text: pollState.counterText
            color: ThemeService.accent
            font.pixelSize: ThemeService.fontSmall
            font.bold: true
        }
        Label {
            objectName: "pollQuestion"
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: pollState.question
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontSubtitle
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        BusyIndicator {
            objectName: "pollSending"
            Layout.alignment: Qt.AlignHCenter
            visible: pollState.sending
            running: visible
        }
        Repeater {
            model: pollState.sending ? [] : pollState.answers
            delegate: Button {
                id: answer
                required property string modelData
                required property int index
                objectName: "pollAnswer_" + index
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                text: modelData
                onClicked: pollState.choose(modelData)
                contentItem: Label {
                    text: answer.text
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontMessage
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: ThemeService.radiusLarge
                    color: answer.down ? ThemeService.accentSoft
                         : answer.hovered ? ThemeService.fillSelected : ThemeService.fillControl
                    border.color: ThemeService.glassBorder
                }
            }
        }
        Button {
            id: skip
            objectName: "pollSkip"
            Layout.alignment: Qt.AlignHCenter
            visible: !pollState.sending
            text: "Пропустить опрос"
            flat: true
            onClicked: pollState._skip()
            contentItem: Label {
                text: skip.text
                color: ThemeService.mediaTextDim
                font.pixelSize: ThemeService.fontLabel
            }
            background: Item {}
        }
    }
}
