import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Profile

// Another user's profile: avatar, name, last seen, about-me text, phone and
// nickname, and the pictures, files and audio of the private chat with them.
Page {
    id: page
    objectName: "userProfileScreen"
    property string userId
    property string userName
    readonly property color accent: ThemeService.accent
    readonly property alias profileState: screenState
    background: Rectangle { color: ThemeService.pageBackground }

    UserProfileScreenState {
        id: screenState
        objectName: "userProfileState"
        userId: page.userId
        userName: page.userName
    }
    Component.onCompleted: screenState.start()

    Component { id: viewerComponent; GlassMediaViewer {} }
    function openViewer(url, isVideo) {
        viewerComponent.createObject(page.Overlay.overlay, { mediaUrl: url, isVideo: isVideo, backdrop: page })
    }

    component GlassPanel: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 28
        radius: ThemeService.radiusLarge
        color: ThemeService.glassFill
        border.color: ThemeService.glassBorder
        // Sized by its rows; the panel follows its height.
        ColumnLayout {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 0
        }
    }
    component GlassTile: Item {
        id: tile
        property string iconName
        property string title
        property string value
        signal tapped()
        Layout.fillWidth: true
        implicitHeight: 56
        RowLayout {
            anchors.fill: parent
            spacing: 14
            Icon { name: tile.iconName; size: 22; color: ThemeService.textSecondary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: tile.title; color: ThemeService.textSecondary; font.pixelSize: ThemeService.fontSmall }
                Label {
                    Layout.fillWidth: true
                    text: tile.value
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    elide: Text.ElideRight
                }
            }
            Icon { name: "content_copy"; size: 18; color: ThemeService.textDisabled }
        }
        MouseArea { anchors.fill: parent; onClicked: tile.tapped() }
    }
    component EmptyMedia: Column {
        property string iconName
        property string text
        anchors.centerIn: parent
        spacing: 8
        Icon { anchors.horizontalCenter: parent.horizontalCenter; name: parent.iconName; size: 40; color: ThemeService.emptyIcon }
        Label { anchors.horizontalCenter: parent.horizontalCenter; text: parent.text; color: ThemeService.textSecondary; font.pixelSize: ThemeService.fontBody }
    }
    component ActionButton: Button {
        id: action
        property string iconName
        property string label
        property color fill
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        // Centred without a spacer: a width that followed the button's own
        // made the column lay itself out again and again.
        contentItem: Item {
            implicitWidth: row.implicitWidth
            implicitHeight: row.implicitHeight
            Row {
                id: row
                anchors.centerIn: parent
                spacing: 8
                Icon { anchors.verticalCenter: parent.verticalCenter; name: action.iconName; size: 20 }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: action.label
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                }
            }
        }
        background: Rectangle { radius: ThemeService.radiusMedium; color: action.fill; border.color: ThemeService.glassBorder }
    }

    header: Rectangle {
        height: 56
        color: "transparent"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 8
            ToolButton {
                objectName: "backButton"
                contentItem: Icon { name: "arrow_back"; size: 22 }
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                text: "Профиль"
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontHeadline
                font.bold: true
            }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: screenState.loading
        running: visible
        palette.dark: ThemeService.textOnDark
    }

    Column {
        objectName: "notFound"
        anchors.centerIn: parent
        visible: !screenState.loading && !screenState.found
        spacing: 6
        Label { anchors.horizontalCenter: parent.horizontalCenter; text: "Пользователь не найден"; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontTitle }
        Label { anchors.horizontalCenter: parent.horizontalCenter; text: screenState.notFoundId; color: ThemeService.textSecondary; font.pixelSize: ThemeService.fontSmall }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: !screenState.loading && screenState.found
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 8
            width: scroller.width - 40
            spacing: 14

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 130
                implicitHeight: 130
                RectangularGlow {
                    anchors.fill: avatar
                    glowRadius: 18
                    spread: 0.15
                    color: ThemeService.accentGlow
                    cornerRadius: avatar.width / 2 + glowRadius
                }
                Avatar {
                    id: avatar
                    anchors.fill: parent
                    source: screenState.avatarSource
                    ringColor: page.accent
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (screenState.avatarSource !== "") page.openViewer(screenState.avatarSource, false)
                }
            }
            Label {
                objectName: "userName"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: scroller.width - 40
                text: screenState.name
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontDisplay
                font.bold: true
                elide: Text.ElideRight
            }
            Label {
                objectName: "lastSeen"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -10
                text: screenState.lastSeenText
                color: ThemeService.textSecondary
                font.pixelSize: ThemeService.fontBody
            }

            GlassPanel {
                Label {
                    Layout.fillWidth: true
                    text: screenState.bioText
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    wrapMode: Text.WordWrap
                }
                Label {
                    Layout.topMargin: 4
                    text: "О себе"
                    color: ThemeService.textSecondary
                    font.pixelSize: ThemeService.fontSmall
                }
            }

            GlassPanel {
                GlassTile {
                    objectName: "phoneTile"
                    visible: screenState.hasPhone
                    iconName: "phone"
                    title: "Номер телефона"
                    value: screenState.phone
                    onTapped: screenState.copyPhone()
                }
                Rectangle {
                    visible: screenState.hasPhone
                    Layout.fillWidth: true
                    Layout.leftMargin: 36
                    implicitHeight: 1
                    color: ThemeService.hairline
                }
                GlassTile {
                    objectName: "userNameTile"
                    iconName: "alternate_email"
                    title: "Имя пользователя"
                    value: screenState.shownUserName
                    onTapped: screenState.copyProfileLink()
                }
            }

            TabBar {
                id: tabs
                objectName: "mediaTabs"
                Layout.fillWidth: true
                background: Item {}
                Repeater {
                    model: screenState.tabTitles
                    TabButton {
                        required property string modelData
                        required property int index
                        objectName: "tab_" + index
                        contentItem: Label {
                            text: parent.modelData
                            horizontalAlignment: Text.AlignHCenter
                            color: tabs.currentIndex === parent.index ? ThemeService.textOnDark : ThemeService.textSecondary
                            font.pixelSize: ThemeService.fontSmall
                            font.bold: true
                        }
                        background: Rectangle {
                            color: "transparent"
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 2
                                color: tabs.currentIndex === index ? page.accent : ThemeService.hairline
                            }
                        }
                    }
                }
            }

            StackLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 200
                currentIndex: tabs.currentIndex

                Item {
                    EmptyMedia { visible: grid.count === 0; iconName: "photo_library"; text: "Нет фото или видео" }
                    GridView {
                        id: grid
                        objectName: "mediaGrid"
                        anchors.fill: parent
                        clip: true
                        model: screenState.media
                        cellWidth: width / 3
                        cellHeight: cellWidth
                        delegate: Item {
                            id: cell
                            required property int index
                            required property string url
                            required property bool isVideo
                            objectName: "mediaCell_" + index
                            width: grid.cellWidth
                            height: grid.cellHeight
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: 4
                                radius: ThemeService.radiusSmall
                                color: ThemeService.mediaPlaceholder
                                clip: true
                                Image {
                                    id: picture
                                    anchors.fill: parent
                                    source: cell.url
                                    fillMode: Image.PreserveAspectCrop
                                    asynchronous: true
                                }
                                Icon {
                                    anchors.centerIn: parent
                                    visible: picture.status === Image.Error
                                    name: cell.isVideo ? "videocam" : "image"
                                    size: 28
                                    color: ThemeService.textSecondary
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: page.openViewer(cell.url, cell.isVideo) }
                        }
                    }
                }
                Item {
                    EmptyMedia { visible: fileList.count === 0; iconName: "insert_drive_file"; text: "Нет файлов" }
                    ListView {
                        id: fileList
                        anchors.fill: parent
                        clip: true
                        model: screenState.files
                        delegate: RowLayout {
                            required property string reference
                            width: fileList.width
                            height: 48
                            spacing: 12
                            Icon { name: "insert_drive_file"; size: 22; color: ThemeService.textSecondary }
                            Label {
                                Layout.fillWidth: true
                                text: parent.reference
                                color: ThemeService.textOnDark
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Icon { name: "download"; size: 22; color: ThemeService.textSecondary }
                        }
                    }
                }
                Item {
                    EmptyMedia { visible: audioList.count === 0; iconName: "mic"; text: "Нет аудио" }
                    ListView {
                        id: audioList
                        anchors.fill: parent
                        clip: true
                        model: screenState.audio
                        delegate: RowLayout {
                            width: audioList.width
                            height: 52
                            spacing: 12
                            Icon { name: "play_circle_filled"; size: 30; color: page.accent }
                            ColumnLayout {
                                spacing: 0
                                Label { text: "Голосовое сообщение"; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontBody }
                                Label { text: "Аудиофайл"; color: ThemeService.textSecondary; font.pixelSize: ThemeService.fontSmall }
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ActionButton {
                    objectName: "writeButton"
                    iconName: "message"
                    label: "Написать"
                    fill: page.accent
                    onClicked: screenState.write()
                }
                ActionButton {
                    objectName: "callButton"
                    iconName: "videocam"
                    label: "Звонок"
                    fill: ThemeService.glassFill
                }
            }
        }
    }
}
