import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Nimbo

// The sheets and dialogs of the message menu, opened when the conversation's
// state asks for them: the menu (and its share entries), the text selection,
// the save-file dialog, the delete dialog and the forward list.
Item {
    id: actions
    property var chatState

    MessageMenu {
        id: menu
        onChosen: (action) => actions.chatState.chooseMessageOption(action)
    }
    TextSelectionDialog { id: selection }
    DeleteDialog {
        id: deleteDialog
        onDeleteChosen: (forEveryone) => actions.chatState.confirmDelete(forEveryone)
    }
    ForwardSheet {
        id: forwardSheet
        onChatChosen: (chatId) => actions.chatState.forwardTo(chatId)
    }
    FileDialog {
        id: saveDialog
        objectName: "saveFileDialog"
        fileMode: FileDialog.SaveFile
        acceptLabel: "Сохранить"
        rejectLabel: "Отмена"
        onAccepted: actions.chatState.finishSaveFile(selectedFile)
        onRejected: actions.chatState.finishSaveFile("")
    }

    Connections {
        target: actions.chatState
        function onMessageMenuRequested(entries) { menu.openWith(entries) }
        function onTextSelectionRequested(text) { selection.openWith(text) }
        function onDeleteDialogRequested(text, offersForEveryone) {
            deleteDialog.openWith(text, offersForEveryone)
        }
        function onForwardSelectorRequested(chats) { forwardSheet.openWith(chats) }
        function onSaveFileRequested(title, suggestedUrl, folder) {
            saveDialog.title = title
            saveDialog.currentFolder = folder
            saveDialog.currentFile = suggestedUrl
            saveDialog.open()
        }
    }
}
