import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// "Удалить сообщение?": for the user only, or for everyone when the state
// offers it (the user's own message, or the administrator). Each button
// closes the dialog before the deletion goes out.
Dialog {
    id: dialog
    objectName: "deleteDialog"
    property string bodyText
    property bool offersForEveryone: false
    signal deleteChosen(bool forEveryone)

    function openWith(text, offers) {
        bodyText = text
        offersForEveryone = offers
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 420, 420)
    modal: true
    leftPadding: 20
    rightPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "Удалить сообщение?"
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
    contentItem: Label {
        objectName: "deleteDialogText"
        text: dialog.bodyText
        wrapMode: Text.WordWrap
        color: ThemeService.textOnDark
        opacity: 0.8
        font.pixelSize: ThemeService.fontBody
    }

    component DialogAction: Button {
        property color tint: ThemeService.link
        property bool strong: false
        flat: true
        contentItem: Label {
            text: parent.text
            color: parent.tint
            font.bold: parent.strong
            font.pixelSize: ThemeService.fontBody
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: ThemeService.radiusSmall
            color: parent.hovered ? ThemeService.fillHover : "transparent"
        }
    }
    footer: RowLayout {
        spacing: 4
        Item { Layout.fillWidth: true }
        DialogAction {
            objectName: "deleteCancel"
            text: "ОТМЕНА"
            Layout.bottomMargin: 8
            onClicked: dialog.close()
        }
        DialogAction {
            objectName: "deleteForMe"
            text: "У МЕНЯ"
            Layout.bottomMargin: 8
            onClicked: {
                dialog.close()
                dialog.deleteChosen(false)
            }
        }
        DialogAction {
            objectName: "deleteForEveryone"
            visible: dialog.offersForEveryone
            text: "ДЛЯ ВСЕХ"
            tint: ThemeService.danger
            strong: true
            Layout.bottomMargin: 8
            onClicked: {
                dialog.close()
                dialog.deleteChosen(true)
            }
        }
        Item { Layout.preferredWidth: 8 }
    }
}
