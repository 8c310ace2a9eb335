import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// The conversation's app bar while searching: the query field in place of
// the title, and the close button as its only action.
RowLayout {
    id: root
    objectName: "chatSearchBar"
    required property ChatScreenState chatState
    spacing: 6

    // Opening the search puts the caret in the field.
    onVisibleChanged: if (visible) field.forceActiveFocus()

    TextField {
        id: field
        objectName: "chatSearchField"
        Layout.fillWidth: true
        Layout.preferredHeight: 42
        Layout.leftMargin: 6
        placeholderText: root.chatState.searchHint
        placeholderTextColor: ThemeService.textSecondary
        color: ThemeService.textOnDark
        font.pixelSize: ThemeService.fontMessage
        text: root.chatState.searchQuery
        onTextEdited: root.chatState.searchQuery = text
        background: Rectangle { radius: height / 2; color: ThemeService.surfaceInput }
    }
    ToolButton {
        objectName: "chatSearchClose"
        contentItem: Icon { name: "close"; size: 22 }
        onClicked: root.chatState.isSearching = false
    }
}
