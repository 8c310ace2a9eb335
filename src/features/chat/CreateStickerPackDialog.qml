import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// "Новый стикерпак": the name, the chosen files as small previews followed by
// a "+" tile, and "СОЗДАТЬ", which closes the dialog and makes the pack.
Dialog {
    id: dialog
    objectName: "createStickerPackDialog"
    property var chatState
    // The dialog's state while it is open, null otherwise.
    readonly property var creation: chatState ? chatState.stickers.packCreation : null

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 420)
    modal: true
    closePolicy: Popup.CloseOnEscape
    title: "Новый стикерпак"
    leftPadding: 20
    rightPadding: 20
    Overlay.modal: Rectangle { color: ThemeService.scrim }
    background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.surfaceSheet }
    header: Label { text: dialog.title; padding: 20; bottomPadding: 6; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontSubtitle; font.bold: true }

    OpenFileDialog {
        id: picker
        objectName: "packFilePicker"
        fileMode: FileDialog.OpenFiles
        nameFilters: dialog.creation ? dialog.creation.nameFilters : []
        onAccepted: if (dialog.creation) dialog.creation.addFiles(selectedFiles)
    }

    contentItem: ColumnLayout {
        objectName: dialog.objectName
        spacing: 16
        LabeledField {
            id: nameField
            objectName: "packNameField"
            Layout.fillWidth: true
            placeholderText: "Название пака"
            color: ThemeService.textOnDark
            maximumLength: dialog.creation ? dialog.creation.maxNameLength : 64
            onTextEdited: if (dialog.creation) dialog.creation.name = text
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: dialog.creation ? dialog.creation.tiles : []
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    objectName: "packFileTile"
                    width: 50
                    height: 50
                    radius: ThemeService.radiusSmall
                    color: ThemeService.fillControl
                    clip: true
                    Loader {
                        anchors.centerIn: parent
                        active: tile.modelData.isVideo
                        sourceComponent: RectangleVideoPlayer {
                            width: implicitWidth
                            height: implicitHeight
                            videoFile: tile.modelData.path
                            stickerMode: true
                            stickerSize: 50
                        }
                    }
                    Image {
                        id: picture
                        anchors.fill: parent
                        visible: !tile.modelData.isVideo
                        source: tile.modelData.isVideo ? "" : tile.modelData.source
                        sourceSize.width: 100
                        sourceSize.height: 100
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: !tile.modelData.isVideo && picture.status === Image.Error
                        name: "broken_image"
                        size: 24
                        color: ThemeService.textSecondary
                    }
                }
            }
            Rectangle {
                objectName: "packAddTile"
                width: 50
                height: 50
                radius: ThemeService.radiusSmall
                color: ThemeService.fillControl
                border.color: ThemeService.outline
                Icon { anchors.centerIn: parent; name: "add"; size: 26; color: ThemeService.textSecondary }
                BusyIndicator {
                    anchors.fill: parent
                    running: dialog.creation !== null && dialog.creation.isReading
                    visible: running
                }
                TapHandler { onTapped: picker.open() }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }
    footer: RowLayout {
        spacing: 4
        Item { Layout.fillWidth: true }
        StickerDialogButton {
            objectName: "packCancel"
            Layout.bottomMargin: 8
            text: "ОТМЕНА"
            onClicked: dialog.close()
        }
        StickerDialogButton {
            objectName: "packCreate"
            Layout.bottomMargin: 8
            Layout.rightMargin: 8
            text: "СОЗДАТЬ"
            strong: true
            enabled: dialog.creation !== null && dialog.creation.canCreate
            onClicked: dialog.chatState.createStickerPack()
        }
    }

    onOpened: {
        nameField.text = ""
        nameField.forceActiveFocus()
    }
    // Escape, "ОТМЕНА" or "СОЗДАТЬ": the state lets the dialog go.
    onClosed: if (dialog.creation) dialog.chatState.closeCreateStickerPackDialog()
}
