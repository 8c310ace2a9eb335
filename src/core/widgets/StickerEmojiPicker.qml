import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// The emoji and saved-stickers panel: a dark panel with two tabs. The emoji
// tab opens on the recent emoji; a long press on an emoji with skin tones
// offers them; the bottom bar holds search and backspace. The saved tab
// shows the user's saved stickers; a long press removes one.
Rectangle {
    id: picker
    objectName: "stickerEmojiPicker"
    property string userId
    readonly property alias pickerState: pickerState
    signal emojiSelected(string text)
    signal stickerSelected(string key)
    signal backspaceRequested()

    implicitHeight: pickerState.sizes.panelHeight
    color: ThemeService.pickerPanel
    radius: ThemeService.radiusLarge
    // Only the top corners are rounded.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.radius
        color: parent.color
    }

    StickerEmojiPickerState {
        id: pickerState
        objectName: "pickerState"
        userId: picker.userId
        onEmojiSelected: (text) => picker.emojiSelected(text)
        onStickerSelected: (key) => picker.stickerSelected(key)
        onBackspaceRequested: picker.backspaceRequested()
    }
    Component.onCompleted: pickerState.start()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "pickerTabs"
            Layout.fillWidth: true
            Layout.preferredHeight: pickerState.sizes.tabBarHeight
            currentIndex: pickerState.currentTab
            onCurrentIndexChanged: pickerState.currentTab = currentIndex
            background: Item {}
            Repeater {
                model: [
                    { "name": "emojiTabButton", "icon": "emoji_emotions", "text": pickerState.texts.emojiTab },
                    { "name": "savedTabButton", "icon": "star_border", "text": pickerState.texts.savedTab }
                ]
                delegate: TabButton {
                    id: tab
                    required property var modelData
                    required property int index
                    objectName: modelData.name
                    focusPolicy: Qt.NoFocus
                    implicitHeight: pickerState.sizes.tabBarHeight
                    readonly property color tint: tabs.currentIndex === index ? ThemeService.firstAccent : ThemeService.textSecondary
                    contentItem: Item {
                        Row {
                            anchors.centerIn: parent
                            spacing: 8
                            Icon { name: tab.modelData.icon; size: 20; color: tab.tint; anchors.verticalCenter: parent.verticalCenter }
                            Label { text: tab.modelData.text; color: tab.tint; font.pixelSize: ThemeService.fontBody; font.bold: true; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                    background: Rectangle {
                        color: "transparent"
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 2
                            visible: tabs.currentIndex === tab.index
                            color: ThemeService.firstAccent
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ThemeService.hairline }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: pickerState.currentTab

            // The emoji tab: categories on top, the grid, search and backspace below.
            ColumnLayout {
                spacing: 0

                Row {
                    id: categoryBar
                    objectName: "categoryBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: pickerState.sizes.categoryBarHeight
                    visible: !pickerState.isSearching
                    Repeater {
                        model: pickerState.categories
                        delegate: AbstractButton {
                            id: category
                            required property var modelData
                            required property int index
                            objectName: "category_" + index
                            focusPolicy: Qt.NoFocus
                            width: categoryBar.width / pickerState.categories.length
                            height: categoryBar.height
                            readonly property bool current: pickerState.currentCategory === index
                            contentItem: Icon {
                                name: category.modelData.icon
                                size: 22
                                color: category.current ? ThemeService.firstAccent : ThemeService.textSecondary
                            }
                            background: Item {
                                Rectangle {
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    height: 2
                                    visible: category.current
                                    color: ThemeService.firstAccent
                                }
                            }
                            onClicked: pickerState.selectCategory(index)
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    GridView {
                        id: grid
                        objectName: "emojiGrid"
                        anchors.fill: parent
                        clip: true
                        model: pickerState.emoji
                        cellWidth: width / pickerState.sizes.columns
                        cellHeight: cellWidth
                        readonly property int emojiSize: pickerState.emojiSize(width)
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        delegate: AbstractButton {
                            id: cell
                            required property string emoji
                            required property bool hasTones
                            objectName: "emojiCell"
                            focusPolicy: Qt.NoFocus
                            width: grid.cellWidth
                            height: grid.cellHeight
                            contentItem: Text {
                                text: cell.emoji
                                font.family: pickerState.emojiFont
                                font.pixelSize: grid.emojiSize
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                color: cell.pressed ? ThemeService.fillHover : "transparent"
                                // A mark in the corner: this emoji has skin tones.
                                Rectangle {
                                    visible: cell.hasTones
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    anchors.margins: 4
                                    width: 4
                                    height: 4
                                    radius: 2
                                    color: ThemeService.textDisabled
                                }
                            }
                            onClicked: pickerState.chooseEmoji(emoji)
                            onPressAndHold: {
                                if (hasTones)
                                    tonePopup.openFor(cell, emoji)
                            }
                        }
                    }

                    Label {
                        objectName: "noRecents"
                        anchors.centerIn: parent
                        visible: pickerState.showNoRecents
                        text: pickerState.texts.noRecents
                        color: ThemeService.textSecondary
                        font.pixelSize: ThemeService.fontBody
                    }
                }

                // Search and backspace; while searching, the search field.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 44
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    spacing: 4

                    ToolButton {
                        objectName: pickerState.isSearching ? "emojiSearchBack" : "emojiSearchButton"
                        focusPolicy: Qt.NoFocus
                        contentItem: Icon { name: pickerState.isSearching ? "arrow_back" : "search"; size: 22; color: ThemeService.textSecondary }
                        background: Rectangle { radius: height / 2; color: parent.down || parent.hovered ? ThemeService.fillHover : "transparent" }
                        onClicked: {
                            if (pickerState.isSearching) {
                                pickerState.closeSearch()
                            } else {
                                searchField.text = ""
                                pickerState.openSearch()
                                searchField.forceActiveFocus()
                            }
                        }
                    }
                    TextField {
                        id: searchField
                        objectName: "emojiSearchField"
                        Layout.fillWidth: true
                        visible: pickerState.isSearching
                        placeholderText: pickerState.texts.searchHint
                        placeholderTextColor: ThemeService.textSecondary
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontBody
                        background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.fillControl }
                        onTextChanged: pickerState.setSearchQuery(text)
                    }
                    Item { Layout.fillWidth: true; visible: !pickerState.isSearching }
                    ToolButton {
                        objectName: "emojiBackspace"
                        focusPolicy: Qt.NoFocus
                        visible: !pickerState.isSearching
                        contentItem: Icon { name: "backspace"; size: 22; color: ThemeService.textSecondary }
                        background: Rectangle { radius: height / 2; color: parent.down || parent.hovered ? ThemeService.fillHover : "transparent" }
                        onClicked: pickerState.requestBackspace()
                    }
                }
            }

            // The saved tab.
            Item {
                BusyIndicator {
                    objectName: "savedSpinner"
                    anchors.centerIn: parent
                    visible: pickerState.isLoading
                    running: visible
                }
                Label {
                    objectName: "noSaved"
                    anchors.centerIn: parent
                    visible: pickerState.showNoSaved
                    text: pickerState.texts.noSaved
                    color: ThemeService.textSecondary
                    font.pixelSize: ThemeService.fontBody
                }
                GridView {
                    id: savedGrid
                    objectName: "savedGrid"
                    anchors.fill: parent
                    // Half the spacing around each cell: cells stand 10 apart.
                    anchors.margins: pickerState.sizes.savedSpacing / 2
                    clip: true
                    visible: !pickerState.isLoading
                    model: pickerState.savedStickers
                    cellWidth: width / pickerState.sizes.savedColumns
                    cellHeight: cellWidth
                    delegate: AbstractButton {
                        id: sticker
                        required property var modelData
                        objectName: "savedSticker"
                        focusPolicy: Qt.NoFocus
                        width: savedGrid.cellWidth
                        height: savedGrid.cellHeight
                        padding: pickerState.sizes.savedSpacing / 2
                        contentItem: Item {
                            Rectangle {
                                anchors.fill: parent
                                radius: ThemeService.radiusMedium
                                color: ThemeService.fillControl
                                visible: picture.status !== Image.Ready
                            }
                            Image {
                                id: picture
                                objectName: "savedStickerPicture"
                                anchors.fill: parent
                                source: sticker.modelData.url
                                fillMode: Image.PreserveAspectFit
                                asynchronous: true
                                sourceSize.width: width * 2
                            }
                        }
                        background: null
                        onClicked: pickerState.chooseSticker(modelData.key)
                        onPressAndHold: deleteDialog.openFor(modelData.key)
                    }
                }
            }
        }
    }

    // The skin tones of one emoji, above its cell.
    Popup {
        id: tonePopup
        objectName: "tonePopup"
        parent: Overlay.overlay
        padding: 4
        property string base
        property var tones: []
        function openFor(cell, emoji) {
            base = emoji
            tones = [emoji].concat(pickerState.tonesOf(emoji))
            const at = cell.mapToItem(parent, cell.width / 2, 0)
            const w = tones.length * grid.cellWidth + 2 * padding
            x = Math.max(0, Math.min(parent.width - w, at.x - w / 2))
            y = Math.max(0, at.y - grid.cellHeight - 2 * padding - 4)
            open()
        }
        background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.surfaceDialog; border.color: ThemeService.hairline }
        contentItem: Row {
            Repeater {
                model: tonePopup.tones
                delegate: AbstractButton {
                    id: tone
                    required property string modelData
                    objectName: "toneCell"
                    focusPolicy: Qt.NoFocus
                    width: grid.cellWidth
                    height: grid.cellHeight
                    contentItem: Text {
                        text: tone.modelData
                        font.family: pickerState.emojiFont
                        font.pixelSize: grid.emojiSize
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle { radius: ThemeService.radiusSmall; color: tone.pressed ? ThemeService.fillHover : "transparent" }
                    onClicked: {
                        tonePopup.close()
                        pickerState.chooseEmoji(modelData)
                    }
                }
            }
        }
    }

    // "Удалить из сохраненных?" on a long press of a saved sticker.
    Dialog {
        id: deleteDialog
        objectName: "unsaveDialog"
        property string key
        function openFor(k) {
            key = k
            open()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 340)
        modal: true
        Overlay.modal: Rectangle { color: ThemeService.scrim }
        background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.surfaceDialog }
        header: Label {
            objectName: "unsaveQuestion"
            text: pickerState.texts.deleteQuestion
            padding: 20
            bottomPadding: 0
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontSubtitle
            font.bold: true
            wrapMode: Text.WordWrap
        }
        contentItem: Item { implicitHeight: 8 }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "unsaveCancel"
                text: pickerState.texts.cancel
                Layout.bottomMargin: 8
                flat: true
                contentItem: Label { text: parent.text; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: deleteDialog.close()
            }
            Button {
                objectName: "unsaveConfirm"
                text: pickerState.texts["delete"]
                Layout.rightMargin: 12
                Layout.bottomMargin: 8
                flat: true
                contentItem: Label { text: parent.text; color: ThemeService.danger; font.bold: true; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: {
                    deleteDialog.close()
                    pickerState.confirmDelete(deleteDialog.key)
                }
            }
        }
    }
}
