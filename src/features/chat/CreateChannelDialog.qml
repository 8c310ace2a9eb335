import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// The channel dialog: name, optional description, the link after a shown
// "domain=" prefix, an avatar and the comments switch. Closes with true once
// the channel exists.
Pane {
    id: dialog
    objectName: "createChannelDialog"
    property string currentUserId
    readonly property alias dialogState: screenState
    readonly property color accent: ThemeService.accent
    implicitWidth: 400 + 2 * padding
    padding: 24
    background: Rectangle { color: ThemeService.surfaceDialog; radius: ThemeService.radiusXLarge }

    CreateChannelDialogState {
        id: screenState
        objectName: "createChannelState"
        currentUserId: dialog.currentUserId
        onAvatarPickRequested: avatarPicker.open()
        onFinished: (created) => created ? Navigator.pop(true) : Navigator.pop()
    }

    OpenFileDialog {
        id: avatarPicker
        title: "Выберите фото"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        fileMode: FileDialog.OpenFile
        onAccepted: screenState.finishAvatarPick(selectedFile)
    }

    // A filled, translucent, rounded field without a border line.
    component ChannelField: TextField {
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        leftPadding: 14
        color: ThemeService.textOnDark
        placeholderTextColor: ThemeService.textSecondary
        font.pixelSize: ThemeService.fontTitle
        background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.fillControl }
    }

    contentItem: ColumnLayout {
        spacing: 14

        Label {
            text: "Создать канал"
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontHeadline
            font.bold: true
        }

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 80
            implicitHeight: 80
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: ThemeService.fillControl
                visible: screenState.avatarFile.toString() === ""
                Icon { anchors.centerIn: parent; name: "photo_camera"; size: 30; color: ThemeService.textSecondary }
            }
            Avatar {
                anchors.fill: parent
                visible: screenState.avatarFile.toString() !== ""
                source: screenState.avatarFile
                ringColor: dialog.accent
            }
            MouseArea {
                objectName: "channelAvatar"
                anchors.fill: parent
                onClicked: screenState.pickAvatar()
            }
        }

        ChannelField {
            objectName: "channelName"
            placeholderText: "Название канала"
            text: screenState.name
            onTextEdited: screenState.name = text
        }
        ChannelField {
            objectName: "channelDescription"
            placeholderText: "Описание (необязательно)"
            text: screenState.description
            onTextEdited: screenState.description = text
        }
        ChannelField {
            id: linkField
            objectName: "channelLink"
            // The prefix is only shown; it is not part of the value.
            leftPadding: 14 + prefix.implicitWidth + 2
            placeholderText: "MySuperChannel"
            text: screenState.link
            onTextEdited: screenState.link = text
            Label {
                id: prefix
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "domain="
                color: ThemeService.link
                font.pixelSize: ThemeService.fontTitle
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: "Комментарии"
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontTitle
            }
            Switch {
                id: comments
                objectName: "channelComments"
                checked: screenState.commentsEnabled
                onToggled: screenState.commentsEnabled = checked
                indicator: Rectangle {
                    implicitWidth: 46
                    implicitHeight: 26
                    x: comments.leftPadding
                    y: (comments.height - height) / 2
                    radius: height / 2
                    color: comments.checked ? dialog.accent : ThemeService.fillControl
                    border.color: ThemeService.glassBorder
                    Rectangle {
                        x: comments.checked ? parent.width - width - 3 : 3
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20; height: 20; radius: 10
                        color: ThemeService.textOnDark
                        Behavior on x { NumberAnimation { duration: 150 } }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 12
            Button {
                objectName: "channelCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 46
                onClicked: screenState.cancel()
                contentItem: Label {
                    text: "Отмена"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                }
                background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.fillControl }
            }
            Button {
                id: createButton
                objectName: "channelCreate"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 46
                enabled: !screenState.loading
                onClicked: screenState.create()
                contentItem: Item {
                    Label {
                        anchors.centerIn: parent
                        visible: !screenState.loading
                        text: "Создать"
                        color: ThemeService.pageBackground
                        font.pixelSize: ThemeService.fontTitle
                        font.bold: true
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: screenState.loading
                        running: visible
                        width: 24; height: 24
                        palette.dark: ThemeService.textOnDark
                    }
                }
                background: Rectangle { radius: ThemeService.radiusMedium; color: dialog.accent }
            }
        }
    }
}
