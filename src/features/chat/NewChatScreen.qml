import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Chat

// A new private chat with a found user, or a new group or family chat.
Page {
    id: page
    objectName: "newChatScreen"
    property string currentUserId
    readonly property color accent: ThemeService.accent
    readonly property var theme: ThemeService.theme
    background: Rectangle { color: page.theme.background }

    NewChatScreenState {
        id: screenState
        objectName: "newChatState"
        currentUserId: page.currentUserId
        onFinished: (created) => Navigator.pop(created)
    }

    header: Rectangle {
        height: 62
        color: "transparent"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            spacing: 6
            ToolButton {
                objectName: "backButton"
                contentItem: Icon { name: "arrow_back"; size: 22; color: page.theme.text }
                onClicked: screenState.close()
            }
            Label {
                Layout.fillWidth: true
                text: "Новый чат"
                color: page.theme.text
                font.pixelSize: ThemeService.fontHeadline
                font.weight: Font.Bold
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        // The kind of chat: exactly one segment is chosen.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            radius: height / 2
            color: "transparent"
            border.color: ThemeService.outline
            RowLayout {
                anchors.fill: parent
                anchors.margins: 3
                spacing: 0
                Repeater {
                    model: screenState.kinds
                    delegate: Rectangle {
                        id: segment
                        required property var modelData
                        readonly property bool chosen: screenState.chatType === modelData.value
                        objectName: "kind_" + modelData.value
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        radius: height / 2
                        color: chosen ? ThemeService.accentSoft
                                      : "transparent"
                        Row {
                            anchors.centerIn: parent
                            spacing: 6
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: segment.chosen ? "check" : segment.modelData.icon
                                size: 18
                                color: page.theme.text
                            }
                            Label {
                                anchors.verticalCenter: parent.verticalCenter
                                text: segment.modelData.label
                                color: page.theme.text
                                font.pixelSize: ThemeService.fontBody
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: screenState.chatType = segment.modelData.value
                        }
                    }
                }
            }
        }

        // Private: the user search and its results.
        TextField {
            id: searchField
            objectName: "searchField"
            visible: screenState.isPrivate
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            leftPadding: 46
            placeholderText: "Поиск по имени, почте или телефону..."
            placeholderTextColor: ThemeService.textSecondary
            color: page.theme.text
            font.pixelSize: ThemeService.fontMessage
            text: screenState.searchText
            onTextEdited: screenState.searchText = text
            background: Rectangle {
                radius: height / 2
                color: ThemeService.surfaceInput
            }
            Icon {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                size: 22
                color: ThemeService.textSecondary
            }
        }

        Item {
            visible: screenState.isPrivate
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: screenState.resultsView === NewChatScreenState.Spinner
                running: visible
            }

            Column {
                anchors.centerIn: parent
                visible: screenState.resultsView === NewChatScreenState.Nothing
                spacing: 12
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "search_off"
                    size: 72
                    color: ThemeService.emptyIcon
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Никого не нашли"
                    color: ThemeService.textSecondary
                    font.pixelSize: ThemeService.fontTitle
                }
            }

            ListView {
                id: results
                objectName: "results"
                anchors.fill: parent
                visible: screenState.resultsView === NewChatScreenState.List
                clip: true
                model: screenState.results
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string title
                    required property string subtitle
                    objectName: "result_" + index
                    width: results.width
                    height: 64
                    contentItem: RowLayout {
                        spacing: 12
                        Avatar {
                            Layout.preferredWidth: 44
                            Layout.preferredHeight: 44
                            iconName: "person"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: row.title
                                color: page.theme.text
                                font.pixelSize: ThemeService.fontTitle
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: row.subtitle !== ""
                                text: row.subtitle
                                color: ThemeService.textSecondary
                                font.pixelSize: ThemeService.fontLabel
                                elide: Text.ElideRight
                            }
                        }
                    }
                    onClicked: screenState.startChat(row.index)
                }
            }
        }

        // Group and family: a name and the create button.
        LabeledField {
            objectName: "nameField"
            visible: !screenState.isPrivate
            Layout.fillWidth: true
            outlined: true
            label: screenState.nameLabel
            color: page.theme.text
            text: screenState.name
            onTextEdited: screenState.name = text
            Keys.onReturnPressed: screenState.createGroup()
        }

        Button {
            id: createButton
            objectName: "createButton"
            visible: !screenState.isPrivate
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            enabled: !screenState.loading
            onClicked: screenState.createGroup()
            contentItem: Item {
                Label {
                    anchors.centerIn: parent
                    visible: !screenState.loading
                    text: "Создать"
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    font.weight: Font.DemiBold
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: screenState.loading
                    running: visible
                    width: 26; height: 26
                    palette.dark: ThemeService.textOnDark
                }
            }
            // The first accent's blue, whatever accent is chosen.
            background: Rectangle {
                radius: ThemeService.radiusMedium
                color: createButton.enabled ? ThemeService.firstAccent : Qt.darker(ThemeService.firstAccent, 1.6)
            }
        }

        Item {
            visible: !screenState.isPrivate
            Layout.fillHeight: true
        }
    }
}
