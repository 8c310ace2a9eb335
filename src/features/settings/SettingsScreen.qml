import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Settings

// The settings: language and translation, notifications, security entries and
// account deletion. The settings section of the main window and a page of the
// chat list's drawer.
Page {
    id: page
    objectName: "settingsScreen"
    property bool canGoBack: false
    readonly property alias settingsState: screenState
    readonly property var labels: screenState.labels
    background: Rectangle { color: ThemeService.pageBackground }

    SettingsScreenState { id: screenState; objectName: "settingsState" }

    component SectionTitle: Label {
        Layout.topMargin: 28
        Layout.leftMargin: 20
        Layout.bottomMargin: 6
        color: ThemeService.settingsAccent
        font.pixelSize: ThemeService.fontSmall
        font.bold: true
        font.letterSpacing: 1.4
    }
    component SettingsTile: ItemDelegate {
        id: tile
        property string iconName
        property string title
        property string subtitle
        property color textColor: ThemeService.textOnDark
        property bool colored: false
        property bool chevron: true
        Layout.fillWidth: true
        implicitHeight: subtitle !== "" ? 64 : 54
        leftPadding: 20
        rightPadding: 16
        background: Rectangle { color: tile.hovered ? ThemeService.fillHover : "transparent" }
        contentItem: RowLayout {
            spacing: 16
            Icon { name: tile.iconName; size: 22; color: tile.colored ? tile.textColor : ThemeService.textSecondary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { Layout.fillWidth: true; text: tile.title; color: tile.textColor; font.pixelSize: ThemeService.fontTitle }
                Label {
                    Layout.fillWidth: true
                    visible: tile.subtitle !== ""
                    text: tile.subtitle
                    color: ThemeService.textSecondary
                    font.pixelSize: ThemeService.fontLabel
                }
            }
            Icon { visible: tile.chevron; name: "chevron_right"; size: 20; color: ThemeService.textDisabled }
        }
    }
    component SwitchTile: ItemDelegate {
        id: row
        property string iconName
        property string title
        property string subtitle
        property bool value
        signal toggled()
        Layout.fillWidth: true
        implicitHeight: 64
        leftPadding: 20
        rightPadding: 12
        background: Rectangle { color: row.hovered ? ThemeService.fillHover : "transparent" }
        onClicked: row.toggled()
        contentItem: RowLayout {
            spacing: 16
            Icon { name: row.iconName; size: 22; color: ThemeService.textSecondary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { Layout.fillWidth: true; text: row.title; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontTitle }
                Label { Layout.fillWidth: true; text: row.subtitle; color: ThemeService.textSecondary; font.pixelSize: ThemeService.fontLabel }
            }
            Switch {
                objectName: row.objectName + "_switch"
                checked: row.value
                onToggled: row.toggled()
                indicator: Rectangle {
                    implicitWidth: 46
                    implicitHeight: 26
                    x: parent.leftPadding
                    y: (parent.height - height) / 2
                    radius: height / 2
                    color: parent.checked ? ThemeService.settingsAccent : ThemeService.fillControl
                    border.color: ThemeService.glassBorder
                    Rectangle {
                        x: parent.parent.checked ? parent.width - width - 3 : 3
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20; height: 20; radius: 10
                        color: ThemeService.textOnDark
                        Behavior on x { NumberAnimation { duration: 150 } }
                    }
                }
            }
        }
    }

    header: Rectangle {
        height: 56
        color: ThemeService.withAlpha(ThemeService.pageBackground, 0.8)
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
                objectName: "settingsTitle"
                Layout.fillWidth: true
                Layout.leftMargin: page.canGoBack ? 0 : 14
                text: page.labels.title
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontHeadline
                font.bold: true
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.DragAndOvershootBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: scroller.width
            spacing: 0

            // The profile header.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                spacing: 16
                Rectangle {
                    width: 70; height: 70
                    radius: ThemeService.radiusLarge
                    gradient: Gradient {
                        GradientStop { position: 0; color: ThemeService.settingsAccent }
                        GradientStop { position: 1; color: ThemeService.firstAccent }
                    }
                    Icon { anchors.centerIn: parent; name: "person"; size: 38 }
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: "Nimbo User"; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontHeadline; font.bold: true }
                    Label { text: page.labels.online; color: ThemeService.settingsAccent; font.pixelSize: ThemeService.fontBody }
                }
            }

            SectionTitle { objectName: "languageSection"; text: page.labels.languageSection }
            SettingsTile {
                objectName: "languageRow"
                iconName: "language"
                title: page.labels.language
                subtitle: screenState.selectedLanguageName
                onClicked: languageSheet.open()
            }
            SwitchTile {
                objectName: "translationSwitch"
                iconName: "translate"
                title: page.labels.translate
                subtitle: page.labels.freeTranslation
                value: screenState.translationOn
                onToggled: screenState.translationOn = !screenState.translationOn
            }

            SectionTitle { text: page.labels.notificationsSection }
            SwitchTile {
                objectName: "notificationsSwitch"
                iconName: "notifications_none"
                title: page.labels.pushNotifications
                subtitle: page.labels.soundsBanners
                value: screenState.notificationsOn
                onToggled: screenState.notificationsOn = !screenState.notificationsOn
            }

            SectionTitle { text: "SECURITY" }
            SettingsTile { iconName: "lock_outline"; title: "Change Password" }
            SettingsTile { iconName: "shield"; title: "Privacy" }

            SectionTitle { text: "ADVANCED" }
            SettingsTile {
                objectName: "deleteAccountRow"
                iconName: "delete_outline"
                title: "Delete Account"
                textColor: ThemeService.danger
                colored: true
                chevron: false
                onClicked: deleteDialog.open()
            }
            Item { Layout.preferredHeight: 60 }
        }
    }

    // The language picker: a sheet from the bottom over the blurred screen.
    Popup {
        id: languageSheet
        objectName: "languageSheet"
        parent: Overlay.overlay
        modal: true
        x: 0
        y: parent.height - height
        width: parent.width
        height: parent.height * 0.7
        padding: 0
        // The keyboard comes back to this screen (Escape closes its window).
        onClosed: page.forceActiveFocus()
        Overlay.modal: Item {
            ShaderEffectSource {
                id: behindSheet
                anchors.fill: parent
                sourceItem: page.Window.window ? page.Window.window.contentItem : null
                visible: false
            }
            FastBlur { anchors.fill: parent; source: behindSheet; radius: 24 }
            Rectangle { anchors.fill: parent; color: ThemeService.scrim }
        }
        enter: Transition { NumberAnimation { property: "y"; from: languageSheet.parent.height; duration: 220; easing.type: Easing.OutCubic } }
        background: Rectangle {
            color: ThemeService.surfaceDialog
            radius: ThemeService.radiusXLarge
            // Only the top corners are round.
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
        }
        contentItem: ColumnLayout {
            spacing: 0
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 10
                width: 40; height: 4; radius: 2
                color: ThemeService.divider
            }
            Label {
                Layout.leftMargin: 20
                Layout.topMargin: 16
                Layout.bottomMargin: 8
                text: page.labels.language
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontSubtitle
                font.bold: true
            }
            ListView {
                id: languageList
                objectName: "languageList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: screenState.languages
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    id: languageRow
                    required property var modelData
                    required property int index
                    objectName: "language_" + modelData.code
                    width: languageList.width
                    height: 50
                    leftPadding: 20
                    rightPadding: 20
                    background: Rectangle { color: languageRow.hovered ? ThemeService.fillHover : "transparent" }
                    contentItem: RowLayout {
                        Label {
                            Layout.fillWidth: true
                            text: languageRow.modelData.name
                            color: languageRow.modelData.selected ? ThemeService.settingsAccent : ThemeService.mediaTextSoft
                            font.bold: languageRow.modelData.selected
                            font.pixelSize: ThemeService.fontTitle
                        }
                        Icon {
                            visible: languageRow.modelData.selected
                            name: "check"
                            size: 20
                            color: ThemeService.settingsAccent
                        }
                    }
                    onClicked: {
                        // The choice rebuilds this list (and this row): the
                        // sheet closes first.
                        const row = languageRow.index
                        languageSheet.close()
                        screenState.chooseLanguage(row)
                    }
                }
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(360, page.width - 40)
        title: "Delete Account"
        onClosed: page.forceActiveFocus()
        background: Rectangle { color: ThemeService.surfaceDialog; radius: ThemeService.radiusLarge }
        header: Label {
            text: deleteDialog.title
            padding: 20
            bottomPadding: 0
            color: ThemeService.textOnDark
            font.pixelSize: ThemeService.fontSubtitle
            font.bold: true
        }
        contentItem: Label {
            text: "This action cannot be undone."
            wrapMode: Text.WordWrap
            color: ThemeService.textTertiary
            font.pixelSize: ThemeService.fontBody
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "deleteCancel"
                flat: true
                contentItem: Label { text: page.labels.cancel; color: ThemeService.textOnDark; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: deleteDialog.close()
            }
            Button {
                objectName: "deleteConfirm"
                Layout.rightMargin: 12
                Layout.bottomMargin: 8
                flat: true
                contentItem: Label { text: "Delete"; color: ThemeService.danger; font.bold: true; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                // No account is deleted: the dialog only closes.
                onClicked: deleteDialog.close()
            }
        }
    }
}
