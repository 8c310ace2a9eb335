import QtQuick
import QtQuick.Controls
import Nimbo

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
    palette.buttonText: "white"
    palette.highlight: theme.primary

    readonly property var pages: ({
        "splash": "SplashScreen.qml",
        "login": "../features/auth/LoginScreen.qml",
        "main": "../features/main/MainScreen.qml",
        "chatList": "../features/chat/ChatListScreen.qml"
    })

    function pageUrl(name) { return Qt.resolvedUrl(pages[name]) }

    StackView {
        id: stack
        objectName: "navigator"
        anchors.fill: parent
        initialItem: pageUrl("splash")
    }

    Connections {
        target: Navigator
        function onPushRequested(page, properties) { stack.push(window.pageUrl(page), properties) }
        function onReplaceAllRequested(page, properties) {
            stack.replace(null, window.pageUrl(page), properties, StackView.ReplaceTransition)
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
