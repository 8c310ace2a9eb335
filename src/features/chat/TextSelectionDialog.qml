import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// "Выделите нужный текст": the whole message as selectable text, scrolling
// when long, and "ЗАКРЫТЬ".
Dialog {
    id: dialog
    objectName: "textSelectionDialog"
    property string text

    function openWith(text) {
        dialog.text = text
        open()
        field.forceActiveFocus()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 480, 480)
    modal: true
    leftPadding: 20
    rightPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "Выделите нужный текст"
    Overlay.modal: Rectangle { color: ThemeService.scrim }
    background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.dialogDark }
    header: Label {
        text: dialog.title
        padding: 20
        bottomPadding: 4
        color: ThemeService.textOnDark
        font.pixelSize: ThemeService.fontSubtitle
        font.bold: true
    }
    contentItem: ScrollView {
        implicitHeight: Math.min(field.implicitHeight, dialog.parent ? dialog.parent.height * 0.6 : 400)
        clip: true
        TextArea {
            id: field
            objectName: "selectableText"
            text: dialog.text
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            wrapMode: TextEdit.Wrap
            color: ThemeService.textOnDark
            selectionColor: ThemeService.link
            selectedTextColor: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontMessage
            padding: 0
            background: null
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        Button {
            objectName: "textSelectionClose"
            text: "ЗАКРЫТЬ"
            flat: true
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            contentItem: Label {
                text: parent.text
                color: ThemeService.link
                font.pixelSize: ThemeService.fontBody
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: ThemeService.radiusSmall
                color: parent.hovered ? ThemeService.fillHover : "transparent"
            }
            onClicked: dialog.close()
        }
    }
}
