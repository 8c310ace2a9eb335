import QtQuick
import QtQuick.Controls
import Nimbo

// The files queued for the next send, above the composer: 80 by 80 tiles in
// queue order, pictures as themselves and other files as an icon with their
// name; the cross of a tile takes that file out of the queue.
Rectangle {
    id: strip
    objectName: "attachmentStrip"
    // [{"path", "source", "name", "isPicture"}], from the conversation's state.
    property var tiles: []
    signal removeRequested(int index)

    implicitHeight: 110
    color: ThemeService.surfaceBar

    ListView {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        orientation: ListView.Horizontal
        spacing: 10
        clip: true
        model: strip.tiles
        delegate: Item {
            id: tile
            objectName: "attachmentTile"
            required property var modelData
            required property int index
            width: 80
            height: row.height

            Rectangle {
                id: frame
                anchors.centerIn: parent
                width: 80
                height: 80
                radius: ThemeService.radiusMedium
                color: ThemeService.fillControl
                clip: true

                Image {
                    objectName: "attachmentPicture"
                    anchors.fill: parent
                    visible: tile.modelData.isPicture
                    source: tile.modelData.isPicture ? tile.modelData.source : ""
                    sourceSize.width: 160
                    sourceSize.height: 160
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                Column {
                    anchors.centerIn: parent
                    width: parent.width - 10
                    visible: !tile.modelData.isPicture
                    spacing: 2
                    Icon {
                        objectName: "attachmentFileIcon"
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "insert_drive_file"
                        size: 32
                        color: ThemeService.link
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: tile.modelData.name
                        elide: Text.ElideMiddle
                        font.pixelSize: ThemeService.fontMicro
                        color: ThemeService.textSecondary
                    }
                }
            }
            RoundButton {
                objectName: "removeAttachment"
                anchors.right: frame.right
                anchors.top: frame.top
                anchors.margins: -6
                width: 24
                height: 24
                padding: 0
                focusPolicy: Qt.NoFocus
                contentItem: Icon { name: "close"; size: 14; color: ThemeService.textOnDark }
                background: Rectangle { radius: height / 2; color: ThemeService.scrimStrong }
                onClicked: strip.removeRequested(tile.index)
            }
        }
    }
}
