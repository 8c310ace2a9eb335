import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo
import Nimbo.Auth

Page {
    id: page
    objectName: "loginScreen"
    readonly property color accent: ThemeService.accent
    readonly property var theme: ThemeService.theme
    background: Rectangle { color: page.theme.background }

    LoginScreenState { id: screenState; objectName: "loginState" }

    // Inline components cannot see the ids of this file: they read the theme
    // service themselves and get the loading flag as a property.
    component SubmitButton: Button {
        id: submit
        property string label
        property bool loading
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        enabled: !loading
        contentItem: Item {
            Label {
                anchors.centerIn: parent
                visible: !submit.loading
                text: submit.label
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontTitle
                font.weight: Font.DemiBold
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: submit.loading
                running: visible
                width: 26; height: 26
                palette.dark: ThemeService.textOnDark
            }
        }
        background: Rectangle {
            radius: ThemeService.radiusMedium
            color: submit.enabled ? ThemeService.accent : Qt.darker(ThemeService.accent, 1.6)
        }
    }

    component Field: LabeledField {
        Layout.fillWidth: true
    }

    component LinkButton: Button {
        id: link
        property color tint: ThemeService.accent
        flat: true
        Layout.alignment: Qt.AlignHCenter
        contentItem: Label {
            text: link.text
            color: link.tint
            font.pixelSize: ThemeService.fontBody
            horizontalAlignment: Text.AlignHCenter
        }
        background: Item {}
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(scroll.availableWidth - 48, 420)
            x: (scroll.availableWidth - width) / 2
            spacing: 16

            Item { Layout.preferredHeight: Math.max(24, (page.height - 640) / 2) }

            // Header
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 80; height: 80; radius: ThemeService.radiusXLarge
                color: ThemeService.accentTint
                Icon { anchors.centerIn: parent; name: "chat_bubble"; size: 40; color: page.accent }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Нимбо Мессенджер"
                color: page.theme.text
                font.pixelSize: ThemeService.fontDisplay
                font.weight: Font.Bold
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Семейное общение в новом формате"
                color: ThemeService.textSecondary
                font.pixelSize: ThemeService.fontMessage
            }
            Item { Layout.preferredHeight: 8 }

            // Method switch
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                radius: ThemeService.radiusXLarge
                color: "transparent"
                border.color: ThemeService.outline
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 3
                    spacing: 0
                    Repeater {
                        model: [{ label: "Телефон", icon: "phone" }, { label: "Почта", icon: "mail" }]
                        delegate: Rectangle {
                            required property var modelData
                            required property int index
                            objectName: "method_" + index
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: height / 2
                            color: screenState.method === index
                                   ? ThemeService.accentSoft : "transparent"
                            Row {
                                anchors.centerIn: parent
                                spacing: 8
                                Icon {
                                    name: screenState.method === index ? "check" : modelData.icon
                                    size: 18
                                    color: page.theme.text
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Label {
                                    text: modelData.label
                                    color: page.theme.text
                                    font.pixelSize: ThemeService.fontMessage
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: screenState.method = index }
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 4 }

            // Phone form, number step
            ColumnLayout {
                visible: screenState.method === LoginScreenState.Phone && !screenState.codeSent
                Layout.fillWidth: true
                spacing: 16
                Field {
                    objectName: "phoneField"
                    iconName: "phone"
                    label: "Номер телефона"
                    placeholderText: "+79001234567"
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    text: screenState.phone
                    onTextEdited: screenState.phone = text
                    Keys.onReturnPressed: screenState.sendSms()
                }
                SubmitButton { objectName: "sendSmsButton"; label: "Получить код"; loading: screenState.isLoading; onClicked: screenState.sendSms() }
            }

            // Phone form, code step
            ColumnLayout {
                visible: screenState.method === LoginScreenState.Phone && screenState.codeSent
                Layout.fillWidth: true
                spacing: 16
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Код отправлен на " + screenState.phone
                    color: ThemeService.textSecondary
                    font.pixelSize: ThemeService.fontMessage
                }
                Field {
                    objectName: "codeField"
                    horizontalAlignment: TextInput.AlignHCenter
                    font.pixelSize: ThemeService.fontCode
                    font.letterSpacing: 16
                    maximumLength: 4
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: screenState.code
                    onTextEdited: screenState.code = text
                }
                SubmitButton { objectName: "verifyButton"; label: "Войти"; loading: screenState.isLoading; onClicked: screenState.verifyCode() }
                LinkButton { objectName: "changeNumber"; text: "Изменить номер"; onClicked: screenState.codeSent = false }
            }

            // E-mail form
            ColumnLayout {
                visible: screenState.method === LoginScreenState.Email
                Layout.fillWidth: true
                spacing: 16
                Field {
                    objectName: "emailField"
                    iconName: "mail"
                    label: "Электронная почта"
                    inputMethodHints: Qt.ImhEmailCharactersOnly
                    text: screenState.email
                    onTextEdited: screenState.email = text
                }
                Field {
                    objectName: "passwordField"
                    iconName: "lock"
                    label: "Пароль"
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: screenState.password
                    onTextEdited: screenState.password = text
                    Keys.onReturnPressed: screenState.handleEmailAuth()
                }
                SubmitButton {
                    objectName: "emailSubmit"
                    label: screenState.isRegister ? "Создать аккаунт" : "Войти"
                    loading: screenState.isLoading
                    onClicked: screenState.handleEmailAuth()
                }
                LinkButton {
                    objectName: "registerToggle"
                    text: screenState.isRegister ? "Уже есть аккаунт? Войти" : "Новый пользователь? Регистрация"
                    onClicked: screenState.isRegister = !screenState.isRegister
                }
            }

            Item { Layout.preferredHeight: 12 }
            LinkButton {
                objectName: "guestButton"
                text: "Пропустить (Режим гостя)"
                tint: ThemeService.textSecondary
                onClicked: screenState.loginGuest()
            }
            Item { Layout.preferredHeight: 24 }
        }
    }

    // The nickname dialog: a tap outside does not close it.
    Dialog {
        id: usernameDialog
        objectName: "usernameDialog"
        visible: screenState.usernameDialogOpen
        modal: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 380)
        title: "Ваш никнейм"
        background: Rectangle { radius: ThemeService.radiusXLarge; color: ThemeService.surfaceDialog }
        header: Label {
            text: usernameDialog.title
            padding: 20
            bottomPadding: 4
            color: page.theme.text
            font.pixelSize: ThemeService.fontHeadline
            font.weight: Font.Bold
        }
        contentItem: ColumnLayout {
            spacing: 14
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Придумайте уникальное имя для общения в Нимбо."
                color: ThemeService.textSecondary
            }
            Field { id: usernameField; objectName: "usernameField"; label: "Никнейм (@name)" }
        }
        footer: Item {
            implicitHeight: 56
            BusyIndicator {
                anchors.right: parent.right; anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                visible: screenState.isLoading
                running: visible
                width: 28; height: 28
            }
            LinkButton {
                objectName: "saveUsername"
                anchors.right: parent.right; anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: !screenState.isLoading
                text: "СОХРАНИТЬ"
                onClicked: screenState.saveUsername(usernameField.text)
            }
        }
    }
}
