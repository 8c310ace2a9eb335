import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Ai

// "Переименовать": an empty field; "ОК" sends the text exactly as typed (an
// empty one too) and the dialog closes once the server agreed.
Dialog {
    id: dialog
    objectName: "aiRenameDialog"
    property var screenState

    function openEmpty() {
        field.text = ""
        open()
        field.forceActiveFocus()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 380, 380)
    modal: true
    closePolicy: Popup.CloseOnEscape
    title: screenState.texts.rename
    background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.aiAnswerBubble }
    header: Label {
        text: dialog.title
        padding: 20
        bottomPadding: 4
        color: ThemeService.textOnDark
        font.pixelSize: ThemeService.fontSubtitle
        font.bold: true
    }
    onClosed: screenState.closeRename()

    contentItem: ColumnLayout {
        LabeledField {
            id: field
            objectName: "renameField"
            Layout.fillWidth: true
            placeholderText: dialog.screenState.texts.newName
            color: ThemeService.textOnDark
            placeholderTextColor: ThemeService.aiTextDim
            background: Rectangle {
                radius: ThemeService.radiusMedium
                color: ThemeService.glassFill
                border.color: field.activeFocus ? ThemeService.aiQuestionBubble : "transparent"
                border.width: 1.5
            }
            onAccepted: okButton.clicked()
        }
    }
    footer: RowLayout {
        spacing: 4
        Item { Layout.fillWidth: true }
        Button {
            objectName: "renameCancel"
            text: dialog.screenState.texts.cancel
            flat: true
            onClicked: dialog.close()
        }
        Button {
            id: okButton
            objectName: "renameOk"
            text: dialog.screenState.texts.ok
            flat: true
            onClicked: dialog.screenState.renameChat(dialog.screenState.renameChatId, field.text)
        }
        Item { Layout.preferredWidth: 12 }
    }
}
