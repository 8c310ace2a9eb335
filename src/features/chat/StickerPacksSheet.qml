import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// "Ваши стикерпаки": one row per pack (cover, name, count, bin); a click
// opens the pack's preview, the bin asks before deleting it.
StickerSheetFrame {
    id: sheet
    objectName: "stickerPacksSheet"
    property var chatState
    readonly property var rows: chatState ? chatState.stickers.packRows : []

    title: "Ваши стикерпаки"
    height: Math.min(parent.height * 0.6, 90 + Math.max(1, rows.length) * 64)

    Label {
        objectName: "stickerPacksEmpty"
        anchors.centerIn: parent
        visible: sheet.rows.length === 0
        text: "У вас пока нет стикерпаков"
        color: ThemeService.textSecondary
        font.pixelSize: ThemeService.fontBody
    }
    ListView {
        anchors.fill: parent
        anchors.topMargin: 8
        visible: sheet.rows.length > 0
        clip: true
        model: sheet.rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index
            objectName: "packRow"
            width: ListView.view.width
            height: 64
            leftPadding: 20
            rightPadding: 8
            onClicked: sheet.chatState._showPackPreview(row.index)
            background: Rectangle { color: row.hovered ? ThemeService.fillHover : "transparent" }
            contentItem: RowLayout {
                spacing: 14
                Item {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    Rectangle {
                        anchors.fill: parent
                        radius: ThemeService.radiusSmall
                        color: ThemeService.fillControl
                        Icon {
                            anchors.centerIn: parent
                            visible: cover.status !== Image.Ready
                            name: "collections"
                            size: 22
                            color: ThemeService.textSecondary
                        }
                    }
                    Image {
                        id: cover
                        objectName: "packCover"
                        anchors.fill: parent
                        source: row.modelData.cover
                        sourceSize.width: 80
                        sourceSize.height: 80
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        visible: status === Image.Ready
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "packName"
                        Layout.fillWidth: true
                        text: row.modelData.name
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontMessage
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.countText
                        color: ThemeService.textSecondary
                        font.pixelSize: ThemeService.fontSmall
                    }
                }
                ToolButton {
                    objectName: "deletePackButton"
                    contentItem: Icon { name: "delete_outline"; size: 22; color: ThemeService.danger }
                    background: Rectangle { radius: height / 2; color: parent.hovered ? ThemeService.fillHover : "transparent" }
                    onClicked: deleteDialog.ask(row.modelData.id)
                }
            }
        }
    }

    // "Удалить пак?"
    Dialog {
        id: deleteDialog
        objectName: "deletePackDialog"
        property string packId
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 380)
        modal: true
        title: "Удалить пак?"
        function ask(id) {
            packId = id
            open()
        }
        Overlay.modal: Rectangle { color: ThemeService.scrim }
        background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.surfaceSheet }
        leftPadding: 20
        rightPadding: 20
        header: Label { text: deleteDialog.title; padding: 20; bottomPadding: 4; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontSubtitle; font.bold: true }
        contentItem: Label {
            objectName: deleteDialog.objectName
            text: "Все стикеры в этом паке будут удалены."
            color: ThemeService.textOnDark
            opacity: 0.8
            font.pixelSize: ThemeService.fontBody
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 4
            Item { Layout.fillWidth: true }
            StickerDialogButton {
                objectName: "deletePackCancel"
                Layout.bottomMargin: 8
                text: "ОТМЕНА"
                onClicked: deleteDialog.reject()
            }
            StickerDialogButton {
                objectName: "deletePackConfirm"
                Layout.bottomMargin: 8
                Layout.rightMargin: 8
                text: "УДАЛИТЬ"
                tint: ThemeService.danger
                strong: true
                onClicked: deleteDialog.accept()
            }
        }
        onAccepted: sheet.chatState.deleteStickerPack(packId)
    }
}
