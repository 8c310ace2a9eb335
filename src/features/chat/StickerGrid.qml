import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat

// Stickers by key in 4 columns, 10 apart; a click chooses one.
GridView {
    id: grid
    objectName: "stickerGrid"
    property var keys: []
    readonly property real gap: 10
    signal chosen(string key)

    clip: true
    leftMargin: gap / 2
    rightMargin: gap / 2
    topMargin: gap / 2
    bottomMargin: gap / 2
    cellWidth: Math.floor((width - leftMargin - rightMargin) / 4)
    cellHeight: cellWidth
    model: keys
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: Item {
        id: cell
        required property string modelData
        objectName: "stickerCell"
        width: grid.cellWidth
        height: grid.cellHeight
        Sticker {
            anchors.centerIn: parent
            size: cell.width - grid.gap
            stickerKey: cell.modelData
        }
        TapHandler { onTapped: grid.chosen(cell.modelData) }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
