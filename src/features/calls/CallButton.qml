import QtQuick
import QtQuick.Controls
import Nimbo

// One button of the call window: a coloured circle with a white icon and a
// small caption under it.
Item {
    id: button
    property color fill
    property string iconName
    property string caption
    signal clicked()

    implicitWidth: ThemeService.callButtonWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        // A dark disc under the colour keeps a translucent toggle visible
        // over a bright picture of the other side.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: ThemeService.callButtonCircle
            height: ThemeService.callButtonCircle
            radius: width / 2
            color: ThemeService.scrimStrong
            Rectangle {
                id: circle
                anchors.fill: parent
                radius: width / 2
                color: button.fill
                Behavior on color { ColorAnimation { duration: 150 } }
                Icon {
                    anchors.centerIn: parent
                    name: button.iconName
                    size: ThemeService.callButtonIcon
                    color: ThemeService.callText
                }
                MouseArea {
                    objectName: button.objectName + "Area"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: button.clicked()
                }
            }
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.caption
            color: ThemeService.callTextDim
            font.pixelSize: ThemeService.fontSmall
            style: Text.Outline
            styleColor: ThemeService.scrimStrong
        }
    }
}
