import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Profile

// The signed-in user's own profile: avatar, name, about-me text, phone and
// nickname with their editing, the profile link, the fixed showcase and the
// logout. The profile section of the main window, and a dialog of the drawer.
Page {
    id: page
    objectName: "profileScreen"
    // True where the screen was opened over something it can close back to.
    property bool canGoBack: false
    readonly property color accent: ThemeService.accent
    readonly property alias profileState: screenState
    background: Rectangle { color: ThemeService.pageBackground }

    ProfileScreenState {
        id: screenState
        objectName: "profileState"
        onAvatarPickRequested: avatarPicker.open()
        onLogoutConfirmationRequested: logoutDialog.open()
    }
    Component.onCompleted: screenState.start()

    OpenFileDialog {
        id: avatarPicker
        title: "Выберите фото"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        fileMode: FileDialog.OpenFile
        onAccepted: screenState.finishAvatarPick(selectedFile)
    }

    Component { id: viewerComponent; GlassMediaViewer {} }
    function openViewer(url) {
        viewerComponent.createObject(page.Overlay.overlay, { mediaUrl: url, isVideo: false, backdrop: page })
    }

    // A translucent rounded panel.
    component GlassContainer: Rectangle {
        default property alias content: inner.data
        property real padding: 16
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 2 * padding
        radius: ThemeService.radiusLarge
        color: ThemeService.glassFill
        border.color: ThemeService.glassBorder
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: parent.padding
            spacing: 0
        }
    }
    // An entry: icon, small grey title, and the value or, in edit mode with a
    // field to edit, a text field.
    component GlassTile: Item {
        id: tile
        property string iconName
        property string title
        property string value
        property bool isEditing: false
        property string fieldText
        property bool showChevron: true
        signal tapped()
        signal edited(string text)
        Layout.fillWidth: true
        implicitHeight: 58
        RowLayout {
            anchors.fill: parent
            spacing: 14
            Icon { name: tile.iconName; size: 22; color: ThemeService.textSecondary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: tile.title
                    color: ThemeService.textSecondary
                    font.pixelSize: ThemeService.fontSmall
                }
                Label {
                    Layout.fillWidth: true
                    visible: !tile.isEditing
                    text: tile.value
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    elide: Text.ElideRight
                }
                TextField {
                    objectName: tile.objectName + "_field"
                    Layout.fillWidth: true
                    visible: tile.isEditing
                    text: tile.fieldText
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    padding: 0
                    background: Item {}
                    onTextEdited: tile.edited(text)
                }
            }
            Icon {
                visible: tile.showChevron && !tile.isEditing
                name: "chevron_right"
                size: 20
                color: ThemeService.textDisabled
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: !tile.isEditing
            onClicked: tile.tapped()
        }
    }
    component GlassDivider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 36
        implicitHeight: 1
        color: ThemeService.hairline
    }
    component SectionHeader: Label {
        Layout.topMargin: 10
        Layout.leftMargin: 4
        color: page.accent
        font.pixelSize: ThemeService.fontSmall
        font.bold: true
        font.letterSpacing: 1.2
    }
    component Note: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        wrapMode: Text.WordWrap
        color: ThemeService.textSecondary
        font.pixelSize: ThemeService.fontSmall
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
                visible: page.canGoBack
                contentItem: Icon { name: "arrow_back"; size: 22 }
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: page.canGoBack ? 0 : 14
                text: "Информация"
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontHeadline
                font.bold: true
            }
            ToolButton {
                objectName: "doneButton"
                visible: screenState.editing
                contentItem: Label {
                    text: "Готово"
                    color: ThemeService.link
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                }
                onClicked: screenState.save()
            }
            ToolButton {
                objectName: "editButton"
                visible: !screenState.editing
                contentItem: Icon { name: "edit"; size: 22 }
                onClicked: screenState.editing = true
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.DragAndOvershootBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 8
            width: scroller.width - 40
            spacing: 14

            // The avatar with its glow and the camera badge.
            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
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
                    objectName: "profileAvatar"
                    anchors.fill: parent
                    source: screenState.avatarSource
                    ringColor: page.accent
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (screenState.avatarSource !== "") page.openViewer(screenState.avatarSource)
                }
                Rectangle {
                    objectName: "avatarBadge"
                    width: 36; height: 36; radius: 18
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    color: page.accent
                    border.color: ThemeService.pageBackground
                    border.width: 3
                    Icon { anchors.centerIn: parent; name: "photo_camera"; size: 18 }
                    MouseArea { anchors.fill: parent; onClicked: screenState.pickAvatar() }
                }
            }

            Label {
                objectName: "profileName"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                text: screenState.name
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontDisplay
                font.bold: true
                elide: Text.ElideRight
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -10
                text: "в сети"
                color: ThemeService.online
                font.pixelSize: ThemeService.fontBody
            }

            // About me.
            GlassContainer {
                TextArea {
                    objectName: "bioField"
                    Layout.fillWidth: true
                    visible: screenState.editing
                    text: screenState.bioField
                    placeholderText: "О себе..."
                    placeholderTextColor: ThemeService.textSecondary
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    wrapMode: TextEdit.Wrap
                    padding: 0
                    background: Item {}
                    // Up to three lines.
                    Layout.maximumHeight: font.pixelSize * 4.2
                    onTextChanged: if (activeFocus) screenState.bioField = text
                }
                Label {
                    objectName: "bioText"
                    Layout.fillWidth: true
                    visible: !screenState.editing
                    text: screenState.shownBio
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    wrapMode: Text.WordWrap
                    MouseArea { anchors.fill: parent; onClicked: screenState.editing = true }
                }
            }
            Note { text: "Любые подробности, например: возраст, род занятий или город." }

            GlassContainer {
                padding: 8
                GlassTile {
                    objectName: "nameTile"
                    iconName: "person_outline"
                    title: "Имя"
                    value: screenState.name
                    isEditing: screenState.editing
                    fieldText: screenState.nameField
                    onEdited: (text) => screenState.nameField = text
                    onTapped: screenState.editing = true
                }
                GlassDivider {}
                GlassTile {
                    objectName: "phoneTile"
                    iconName: "phone"
                    title: "Номер телефона"
                    value: screenState.shownPhone
                    isEditing: screenState.editing
                    fieldText: screenState.phoneField
                    onEdited: (text) => screenState.phoneField = text
                    onTapped: screenState.editing = true
                }
                GlassDivider {}
                GlassTile {
                    objectName: "userNameTile"
                    iconName: "alternate_email"
                    title: "Имя пользователя"
                    value: screenState.shownUserName
                    showChevron: false
                    onTapped: screenState.copyProfileLink()
                }
            }
            Note { text: "С помощью имени пользователя другие люди смогут связаться с Вами в Nimbo, не зная Вашего телефона." }

            SectionHeader { text: "МЕДИА" }
            GlassContainer {
                padding: 12
                Flickable {
                    Layout.fillWidth: true
                    implicitHeight: 70
                    contentWidth: strip.implicitWidth
                    clip: true
                    Row {
                        id: strip
                        spacing: 10
                        Repeater {
                            model: screenState.showcase
                            Rectangle {
                                required property var modelData
                                required property int index
                                objectName: "showcaseTile_" + index
                                width: 70; height: 70
                                radius: ThemeService.radiusMedium
                                color: modelData.colorIndex >= 0
                                       ? ThemeService.withAlpha(ThemeService.showcaseColors[modelData.colorIndex], 0.35)
                                       : ThemeService.glassFill
                                border.color: ThemeService.glassBorder
                                Icon {
                                    anchors.centerIn: parent
                                    name: parent.modelData.icon
                                    size: 28
                                    color: parent.modelData.colorIndex >= 0
                                           ? ThemeService.showcaseColors[parent.modelData.colorIndex]
                                           : ThemeService.textOnDark
                                }
                                MouseArea { anchors.fill: parent; onClicked: page.openViewer(parent.modelData.url) }
                            }
                        }
                    }
                }
            }

            GlassContainer {
                padding: 8
                GlassTile { iconName: "campaign"; title: "Личный канал"; value: "Добавить" }
                GlassDivider {}
                GlassTile { iconName: "cake"; title: "День рождения"; value: "Добавить" }
            }

            GlassContainer {
                padding: 8
                Repeater {
                    model: screenState.sampleAccounts
                    RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredHeight: 50
                        spacing: 12
                        Rectangle {
                            width: 32; height: 32; radius: 16
                            color: ThemeService.showcaseColors[parent.modelData.colorIndex]
                            Label {
                                anchors.centerIn: parent
                                text: parent.parent.modelData.initial
                                color: ThemeService.textOnDark
                                font.bold: true
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: parent.modelData.name
                            color: ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontTitle
                        }
                        Icon {
                            visible: parent.modelData.starred
                            name: "star"
                            size: 20
                            color: ThemeService.link
                        }
                    }
                }
                GlassDivider {}
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 50
                    spacing: 12
                    Icon { Layout.preferredWidth: 32; name: "add"; size: 24; color: ThemeService.link }
                    Label {
                        Layout.fillWidth: true
                        text: "Добавить аккаунт"
                        color: ThemeService.link
                        font.pixelSize: ThemeService.fontTitle
                    }
                }
            }

            Button {
                objectName: "saveChangesButton"
                visible: screenState.editing
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                Layout.topMargin: 6
                onClicked: screenState.save()
                contentItem: Label {
                    text: "Сохранить изменения"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                }
                background: Rectangle { radius: ThemeService.radiusMedium; color: page.accent }
            }
            Button {
                objectName: "logoutButton"
                visible: !screenState.editing
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 6
                flat: true
                onClicked: screenState.logout()
                contentItem: Label {
                    text: "Выйти из всех устройств"
                    color: ThemeService.danger
                    font.pixelSize: ThemeService.fontTitle
                }
                background: Item {}
            }
        }
    }

    Dialog {
        id: logoutDialog
        objectName: "logoutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(360, page.width - 40)
        title: "Выход"
        background: Rectangle { color: ThemeService.surfaceDialog; radius: ThemeService.radiusLarge }
        header: Label {
            text: logoutDialog.title
            padding: 20
            bottomPadding: 0
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontSubtitle
            font.bold: true
        }
        contentItem: Label {
            text: "Вы уверены, что хотите выйти из аккаунта?"
            wrapMode: Text.WordWrap
            color: ThemeService.textTertiary
            font.pixelSize: ThemeService.fontBody
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "logoutCancel"
                flat: true
                contentItem: Label { text: "Отмена"; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: logoutDialog.reject()
            }
            Button {
                objectName: "logoutConfirm"
                Layout.rightMargin: 12
                Layout.bottomMargin: 8
                flat: true
                contentItem: Label { text: "Выйти"; color: ThemeService.danger; font.bold: true; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: logoutDialog.accept()
            }
        }
        onAccepted: screenState.finishLogout(true)
        onRejected: screenState.finishLogout(false)
    }
}
