import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// The strip at the bottom of a conversation: formatting, files, the text
// field and the action button (send, microphone or camera).
Rectangle {
    id: composer
    objectName: "composer"
    property var chatState
    // Files queued for the next send.
    property int pendingFiles: 0
    readonly property bool hasContent: field.text.length > 0 || pendingFiles > 0
    // The field has had focus at least once (a caret exists).
    property bool hadCaret: false

    implicitHeight: Math.max(64, field.implicitHeight + 20)
    color: ThemeService.surfaceBar
    Rectangle { width: parent.width; height: 1; color: ThemeService.hairline }

    function send() {
        if (composer.chatState._sendMessage(field.text, composer.pendingFiles))
            field.clear()
    }
    function applyFormatting(prefix, suffix) {
        const r = composer.chatState._applyFormatting(field.text, field.selectionStart, field.selectionEnd,
                                                   composer.hadCaret, prefix, suffix)
        field.text = r.text
        field.cursorPosition = r.cursor
        field.forceActiveFocus()
    }

    component RoundAction: RoundButton {
        property string iconName
        implicitWidth: 42
        implicitHeight: 42
        contentItem: Icon { name: parent.iconName; size: 22; color: ThemeService.textTertiary }
        background: Rectangle { radius: height / 2; color: ThemeService.fillControl }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        RoundAction {
            objectName: "formattingButton"
            iconName: "more_horiz"
            Layout.alignment: Qt.AlignBottom
            onClicked: formattingMenu.open()
        }
        RoundAction {
            objectName: "attachButton"
            iconName: "add"
            Layout.alignment: Qt.AlignBottom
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
                    placeholderText: composer.pendingFiles > 0 ? "Добавить описание..." : "Сообщение..."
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
            Layout.alignment: Qt.AlignBottom
            implicitWidth: 44
            implicitHeight: 44
            contentItem: Icon {
                name: composer.hasContent ? "send" : (composer.chatState.isVoiceMode ? "mic" : "videocam")
                size: 22
                color: ThemeService.link
            }
            background: Rectangle { radius: height / 2; color: ThemeService.actionFill }
            onClicked: composer.hasContent ? composer.send() : composer.chatState.toggleVoiceMode()
        }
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
                model: [
                    { text: "Сохраненные стикеры", icon: "bookmark", action: "" },
                    { text: "Эмодзи", icon: "emoji_emotions", action: "" },
                    { text: "Создать стикер", icon: "add_photo_alternate", action: "" },
                    { text: "Создать стикерпак", icon: "library_add", action: "" },
                    { text: "Мои стикерпаки", icon: "collections", action: "" },
                    { text: "Жирный", icon: "format_bold", action: "bold" },
                    { text: "Курсив", icon: "format_italic", action: "italic" },
                    { text: "Ссылка", icon: "link", action: "link" },
                    { text: "Цитата", icon: "format_quote", action: "quote" }
                ]
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "format_" + modelData.action
                    width: formattingMenu.width
                    // Sticker entries become active with the sticker features.
                    enabled: modelData.action !== ""
                    contentItem: Row {
                        spacing: 14
                        Icon { name: modelData.icon; size: 22; color: parent.parent.enabled ? ThemeService.textOnDark : ThemeService.textDisabled }
                        Label { text: modelData.text; color: parent.parent.enabled ? ThemeService.textOnDark : ThemeService.textDisabled; font.pixelSize: ThemeService.fontMessage; anchors.verticalCenter: parent.verticalCenter }
                    }
                    onClicked: {
                        formattingMenu.close()
                        if (modelData.action === "bold") composer.applyFormatting("**", "**")
                        else if (modelData.action === "italic") composer.applyFormatting("_", "_")
                        else if (modelData.action === "quote") composer.applyFormatting("> ", "")
                        else if (modelData.action === "link") linkDialog.openFor(field.text, field.selectionStart, field.selectionEnd)
                    }
                }
            }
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
            TextField { id: linkText; objectName: "linkText"; Layout.fillWidth: true; placeholderText: "Текст"; color: ThemeService.textOnDark }
            TextField { id: address; objectName: "linkAddress"; Layout.fillWidth: true; placeholderText: "https://..."; color: ThemeService.textOnDark }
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
