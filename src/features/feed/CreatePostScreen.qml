import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Feed

// The post editor: a text, pictures passed through the picture editor, and
// "Опубликовать". Drawn dark; closes with true once published.
Page {
    id: page
    objectName: "createPostScreen"
    property alias postState: postState
    background: Rectangle { color: ThemeService.pageBackground }

    CreatePostScreenState {
        id: postState
        objectName: "createPostState"
        onPickMediaRequested: fileDialog.open()
        onFinished: (published) => Navigator.pop(published)
    }

    OpenFileDialog {
        id: fileDialog
        objectName: "pickMediaDialog"
        fileMode: FileDialog.OpenFile
        nameFilters: postState.nameFilters
        onAccepted: postState.finishPickMedia(selectedFile)
        onRejected: postState.finishPickMedia("")
    }

    header: ToolBar {
        height: 56
        background: Rectangle { color: ThemeService.pageBackground }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 12
            ToolButton {
                objectName: "createPostBack"
                contentItem: Icon { name: "arrow_back"; size: 24 }
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                text: "Новый пост"
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontSubtitle
                font.bold: true
            }
            BusyIndicator {
                objectName: "postingSpinner"
                visible: postState.posting
                running: visible
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            Button {
                id: publish
                objectName: "publishButton"
                visible: !postState.posting
                text: "Опубликовать"
                flat: true
                onClicked: postState.submitPost()
                contentItem: Label {
                    text: publish.text
                    color: ThemeService.accent
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                }
                background: Item {}
            }
        }
    }

    Flickable {
        id: scroller
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: toolRow.top
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 0

            TextArea {
                id: textField
                objectName: "postText"
                Layout.fillWidth: true
                placeholderText: "Что нового?"
                placeholderTextColor: ThemeService.mediaTextDim
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontSubtitle
                wrapMode: TextArea.Wrap
                background: Item {}
                text: postState.text
                onTextChanged: postState.text = text
            }

            Item {
                visible: postState.pictures.length > 0
                Layout.preferredHeight: 20
            }

            ListView {
                id: thumbnails
                objectName: "postThumbnails"
                visible: postState.pictures.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: 200
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                model: postState.pictureSources
                delegate: Item {
                    id: thumb
                    required property var modelData
                    required property int index
                    objectName: "postThumbnail_" + index
                    width: 150
                    height: 200
                    Image {
                        id: picture
                        anchors.fill: parent
                        source: thumb.modelData
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 150 * Screen.devicePixelRatio
                        sourceSize.height: 200 * Screen.devicePixelRatio
                        asynchronous: true
                        visible: false
                    }
                    Rectangle { id: thumbMask; anchors.fill: parent; radius: ThemeService.radiusMedium; visible: false }
                    OpacityMask { anchors.fill: parent; source: picture; maskSource: thumbMask }
                    Rectangle {
                        objectName: "removePicture_" + thumb.index
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 6
                        width: 26; height: 26; radius: 13
                        color: ThemeService.scrimStrong
                        Icon { anchors.centerIn: parent; name: "close"; size: 16 }
                        MouseArea { anchors.fill: parent; onClicked: postState.removePicture(thumb.index) }
                    }
                }
            }
        }
    }

    // Tools at the bottom: pictures, and the video and poll buttons.
    Rectangle {
        id: toolRow
        objectName: "postToolRow"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 56
        color: ThemeService.feedBarVeil
        Rectangle { width: parent.width; height: 1; color: ThemeService.hairline }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 4
            ToolButton {
                objectName: "pickMediaButton"
                contentItem: Icon { name: "image"; size: 26; color: ThemeService.accent }
                onClicked: postState._pickMedia()
            }
            ToolButton {
                objectName: "videoButton"
                contentItem: Icon { name: "videocam"; size: 26; color: ThemeService.accent }
            }
            ToolButton {
                objectName: "pollButton"
                contentItem: Icon { name: "poll"; size: 26; color: ThemeService.accent }
            }
            Item { Layout.fillWidth: true }
            Label {
                text: "0 / 280"
                color: ThemeService.mediaTextDim
                font.pixelSize: ThemeService.fontSmall
            }
        }
    }
}
