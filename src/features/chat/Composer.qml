import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Nimbo
import Nimbo.Chat

// The strip at the bottom of a conversation: formatting, files, the text
// field and the action button (send, microphone or camera).
Rectangle {
    id: composer
    objectName: "composer"
    property var chatState
    // Files queued for the next send (the state's queue).
    readonly property int pendingFiles: chatState ? chatState.pendingAttachments.length : 0
    readonly property bool hasContent: field.text.length > 0 || pendingFiles > 0
    // The field has had focus at least once (a caret exists).
    property bool hadCaret: false

    implicitHeight: Math.max(64, field.implicitHeight + 20)
    color: ThemeService.surfaceBar
    Rectangle { width: parent.width; height: 1; color: ThemeService.hairline }

    function send() {
        if (composer.chatState._sendMessage(field.text))
            field.clear()
    }
    // The selection when the formatting menu opened: the menu's entries act
    // on it even if something took the field's focus meanwhile.
    property int menuSelectionStart: 0
    property int menuSelectionEnd: 0
    function openFormattingMenu() {
        menuSelectionStart = field.selectionStart
        menuSelectionEnd = field.selectionEnd
        formattingMenu.open()
    }
    function runFormattingEntry(action) {
        if (composer.chatState.runStickerEntry(action))
            return
        if (action === "link") {
            linkDialog.openFor(field.text, menuSelectionStart, menuSelectionEnd)
            return
        }
        if (action === "emoji") {
            composer.chatState._showEmojiPicker()
            return
        }
        const r = composer.chatState.applyFormattingEntry(action, field.text, menuSelectionStart,
                                                          menuSelectionEnd, composer.hadCaret)
        if (r.text === undefined)
            return
        field.text = r.text
        field.cursorPosition = r.cursor
        field.forceActiveFocus()
    }

    // The composer's buttons never take the focus from the field, so its
    // selection survives a click on them.
    component RoundAction: RoundButton {
        property string iconName
        focusPolicy: Qt.NoFocus
        implicitWidth: 42
        implicitHeight: 42
        contentItem: Icon { name: parent.iconName; size: 22; color: ThemeService.textTertiary }
        background: Rectangle { radius: height / 2; color: ThemeService.fillControl }
    }

    // The finished voice recording, in place of the row below.
    VoiceReviewRow {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        visible: composer.chatState.isVoiceReview
        isPlaying: composer.chatState.isPlayingVoice
                   && composer.chatState.playingPath === composer.chatState.recordedVoiceFile
        sending: composer.chatState.isSendingVoice
        onDiscard: composer.chatState.discardVoice()
        onPlay: composer.chatState._playVoice(composer.chatState.recordedVoiceFile)
        onSend: composer.chatState.sendRecordedVoice()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8
        visible: !composer.chatState.isVoiceReview

        RoundAction {
            objectName: "formattingButton"
            iconName: "more_horiz"
            Layout.alignment: Qt.AlignBottom
            onClicked: composer.openFormattingMenu()
        }
        RoundAction {
            objectName: "attachButton"
            iconName: "add"
            Layout.alignment: Qt.AlignBottom
            onClicked: composer.chatState._pickFiles()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(field.implicitHeight, 5 * 20 + 20)
            radius: ThemeService.radiusXLarge
            color: ThemeService.fillControl
            ScrollView {
                anchors.fill: parent
                TextArea {
                    id: field
                    objectName: "composerField"
                    placeholderText: composer.chatState.composerHint(composer.pendingFiles)
                    placeholderTextColor: ThemeService.textSecondary
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontMessage
                    wrapMode: TextEdit.Wrap
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 10
                    bottomPadding: 10
                    background: null
                    onActiveFocusChanged: if (activeFocus) composer.hadCaret = true
                    Keys.onPressed: (event) => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && !(event.modifiers & Qt.ShiftModifier)) {
                            event.accepted = true
                            if (field.text.trim().length > 0 || composer.pendingFiles > 0)
                                composer.send()
                        }
                    }
                }
            }
        }
        RoundButton {
            id: action
            objectName: "actionButton"
            focusPolicy: Qt.NoFocus
            Layout.alignment: Qt.AlignBottom
            implicitWidth: 44
            implicitHeight: 44
            contentItem: Icon {
                name: composer.hasContent ? "send" : composer.chatState.idleActionIcon
                size: 22
                color: ThemeService.link
            }
            background: Rectangle { radius: height / 2; color: ThemeService.actionFill }
            onClicked: composer.hasContent ? composer.send() : composer.chatState.toggleVoiceMode()
            // Held without content: records a voice message or a video note
            // until released.
            onPressAndHold: {
                if (composer.hasContent)
                    return
                if (composer.chatState.isVoiceMode)
                    composer.chatState._startRecording()
                else
                    composer.chatState._startVideoRecording()
            }
            onReleased: {
                if (composer.chatState.isRecording)
                    composer.chatState._stopRecording()
                else if (composer.chatState.isVideoRecording)
                    composer.chatState.stopVideoRecording()
            }
        }
    }

    // The picker of the "+" button: several files of any type.
    OpenFileDialog {
        id: filePicker
        objectName: "filePicker"
        fileMode: FileDialog.OpenFiles
        onAccepted: composer.chatState.finishPickFiles(selectedFiles)
    }
    Connections {
        target: composer.chatState
        function onPickFilesRequested() { filePicker.open() }
    }

    // The formatting menu, a sheet at the bottom.
    Popup {
        id: formattingMenu
        objectName: "formattingMenu"
        parent: Overlay.overlay
        modal: true
        x: (parent.width - width) / 2
        y: parent.height - height
        width: Math.min(parent.width, 520)
        padding: 0
        Overlay.modal: Rectangle { color: ThemeService.scrim }
        background: Rectangle { color: ThemeService.surfaceSheet; radius: ThemeService.radiusLarge }
        contentItem: Column {
            topPadding: 8
            bottomPadding: 12
            Rectangle { anchors.horizontalCenter: parent.horizontalCenter; width: 40; height: 4; radius: height / 2; color: ThemeService.textDisabled }
            Item { width: 1; height: 8 }
            Repeater {
                model: composer.chatState.formattingEntries
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "format_" + modelData.action
                    width: formattingMenu.width
                    focusPolicy: Qt.NoFocus
                    enabled: modelData.enabled
                    contentItem: Row {
                        spacing: 14
                        Icon { name: modelData.icon; size: 22; color: parent.parent.enabled ? ThemeService.textOnDark : ThemeService.textDisabled }
                        Label { text: modelData.text; color: parent.parent.enabled ? ThemeService.textOnDark : ThemeService.textDisabled; font.pixelSize: ThemeService.fontMessage; anchors.verticalCenter: parent.verticalCenter }
                    }
                    onClicked: {
                        formattingMenu.close()
                        composer.runFormattingEntry(modelData.action)
                    }
                }
            }
        }
    }

    // The emoji panel: emoji go to the end of the text, its backspace takes
    // the last whole emoji away.
    EmojiSheet {
        chatState: composer.chatState
        onEmojiChosen: (text) => {
            field.text = composer.chatState.textWithEmoji(field.text, text)
            field.cursorPosition = field.length
        }
        onBackspaceRequested: {
            field.text = composer.chatState.textWithoutLastEmoji(field.text)
            field.cursorPosition = field.length
        }
    }

    // "Создать ссылку": text and address; the link replaces the remembered selection.
    Dialog {
        id: linkDialog
        objectName: "linkDialog"
        property string rememberedText
        property int selectionStart
        property int selectionEnd
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 380)
        modal: true
        title: "Создать ссылку"
        background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.surfaceDialog }
        header: Label { text: linkDialog.title; padding: 18; bottomPadding: 4; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontSubtitle; font.bold: true }

        function openFor(text, start, end) {
            rememberedText = text
            selectionStart = start
            selectionEnd = end
            linkText.text = composer.chatState.defaultLinkText(text, start, end)
            address.text = ""
            open()
            address.forceActiveFocus()
        }

        contentItem: ColumnLayout {
            spacing: 10
            LabeledField { id: linkText; objectName: "linkText"; Layout.fillWidth: true; label: "Текст"; color: ThemeService.textOnDark }
            LabeledField { id: address; objectName: "linkAddress"; Layout.fillWidth: true; label: "URL"; placeholderText: "https://..."; color: ThemeService.textOnDark; onAccepted: linkDialog.accept() }
        }
        footer: DialogButtonBox {
            background: null
            Button { text: "ОТМЕНА"; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "ОК"; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: {
            const r = composer.chatState.linkResult(rememberedText, selectionStart, selectionEnd, linkText.text, address.text)
            if (r.cursor >= 0) {
                field.text = r.text
                field.cursorPosition = r.cursor
            }
        }
    }
}
