import QtQuick
import QtQuick.Controls
import Nimbo

// One message of the conversation in a plain bubble.
Item {
    id: row
    property var record
    property bool mine
    property string kind
    property string shownText
    property string timeLabel
    property bool deleted
    property bool uploading
    property string caption
    property string chatType
    implicitHeight: bubble.height + 2

    Rectangle {
        id: bubble
        readonly property real maxWidth: row.width * 0.75
        x: row.mine ? row.width - width - 12 : 12
        width: Math.min(maxWidth, Math.max(body.implicitWidth, time.implicitWidth + 20) + 24)
        height: body.implicitHeight + time.implicitHeight + 18
        radius: 16
        color: row.deleted ? Qt.rgba(0.3, 0.3, 0.3, 0.5) : (row.mine ? "#2B5278" : "#182533")
        Label {
            id: body
            x: 12; y: 8
            width: bubble.maxWidth - 24
            text: row.deleted ? "Сообщение удалено" : row.shownText
            font.italic: row.deleted
            color: "white"
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
        Label {
            id: time
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 5
            text: row.timeLabel + (row.mine ? (row.uploading ? "  🕓" : "  ✓✓") : "")
            color: Qt.rgba(1, 1, 1, 0.55)
            font.pixelSize: 11
        }
    }
}
