import QtQuick
import QtQuick.Dialogs
import Nimbo
import Nimbo.Chat

// The sticker entries of the formatting menu: the sheets, the pack dialog
// and the picker of "Создать стикер", opened and closed as the state says.
Item {
    id: layer
    property var chatState

    SavedStickersSheet { id: savedSheet; chatState: layer.chatState; onClosed: layer.sheetClosed(savedSheet) }
    StickerPacksSheet { id: packsSheet; chatState: layer.chatState; onClosed: layer.sheetClosed(packsSheet) }
    PackPreviewSheet { id: previewSheet; chatState: layer.chatState; onClosed: layer.sheetClosed(previewSheet) }
    CreateStickerPackDialog { id: packDialog; chatState: layer.chatState }

    OpenFileDialog {
        id: stickerPicker
        objectName: "stickerFilePicker"
        fileMode: FileDialog.OpenFile
        onAccepted: layer.chatState.finishStickerFile(selectedFile)
    }

    // A sheet the user closed (outside click, Escape) closes in the state too.
    function sheetClosed(sheet) {
        if (layer.chatState && sheetFor(layer.chatState.stickers.openSheet) === sheet)
            layer.chatState.closeStickerSheet()
    }
    function sheetFor(which) {
        switch (which) {
        case StickerSheets.SavedSheet: return savedSheet
        case StickerSheets.PacksSheet: return packsSheet
        case StickerSheets.PreviewSheet: return previewSheet
        default: return null
        }
    }

    Connections {
        target: layer.chatState ? layer.chatState.stickers : null
        function onChanged() {
            const shown = layer.sheetFor(layer.chatState.stickers.openSheet)
            for (const sheet of [savedSheet, packsSheet, previewSheet]) {
                if (sheet !== shown && sheet.visible)
                    sheet.close()
            }
            if (shown && !shown.visible)
                shown.open()
        }
        function onPackCreationChanged() {
            if (layer.chatState.stickers.packCreation && !packDialog.visible)
                packDialog.open()
            else if (!layer.chatState.stickers.packCreation && packDialog.visible)
                packDialog.close()
        }
    }
    Connections {
        target: layer.chatState
        function onStickerFileRequested() { stickerPicker.open() }
    }
}
