import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.App
import Nimbo.Auth
import Nimbo.Chat
import Nimbo.Main

// The root view: title, theme, the page stack (the global navigator), the
// notices and a layer above every page for the call window.
ApplicationWindow {
    id: window
    objectName: "rootWindow"
    width: 1100
    height: 760
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Nimbo Messenger"

    readonly property var theme: ThemeService.theme
    color: theme.background
    Behavior on color { ColorAnimation { duration: 200 } }

    palette.window: theme.background
    palette.windowText: theme.text
    palette.base: theme.surface
    palette.text: theme.text
    palette.button: theme.primary
    palette.buttonText: ThemeService.textOnDark
    palette.highlight: theme.primary

    // The component of each page id of the navigator.
    function pageComponent(page) {
        switch (page) {
        case Navigator.Splash: return splashPage
        case Navigator.Login: return loginPage
        case Navigator.Main: return mainPage
        case Navigator.ChatList: return chatListPage
        case Navigator.Chat: return chatPage
        case Navigator.NewChat: return newChatPage
        }
        return null
    }
    Component { id: splashPage; SplashScreen {} }
    Component { id: loginPage; LoginScreen {} }
    Component { id: mainPage; MainScreen { sectionComponents: [chatsSection, null, null, null, null] } }
    Component { id: chatListPage; ChatListScreen {} }
    Component { id: chatPage; ChatScreen {} }
    Component { id: newChatPage; NewChatScreen {} }

    // The main screen's sections; a section without a screen yet shows its
    // placeholder.
    Component { id: chatsSection; ChatListScreen {} }

    StackView {
        id: stack
        objectName: "navigator"
        anchors.fill: parent
        initialItem: splashPage
    }

    Connections {
        target: Navigator
        function onPushRequested(page, properties) {
            stack.push(window.pageComponent(page), properties)
        }
        function onReplaceAllRequested(page, properties) {
            stack.replace(null, window.pageComponent(page), properties, StackView.ReplaceTransition)
        }
        function onPopRequested() { if (stack.depth > 1) stack.pop() }
    }

    Connections {
        target: AppState
        function onRaiseRequested() {
            if (window.visibility === Window.Minimized)
                window.showNormal()
            window.raise()
            window.requestActivate()
        }
    }

    // Above every page: the call window is shown here.
    Item {
        id: callLayer
        objectName: "callLayer"
        anchors.fill: parent
        z: 1000
    }

    NoticeHost {
        anchors.fill: parent
        z: 1100
    }

    Component.onCompleted: {
        Navigator.attached = true
        AppState.start()
    }
}
