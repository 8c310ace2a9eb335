import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Ai
import Nimbo.App
import Nimbo.Auth
import Nimbo.Calls
import Nimbo.Chat
import Nimbo.Feed
import Nimbo.Main
import Nimbo.Profile
import Nimbo.Settings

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

    // The component of each page id of the navigator. Only the splash is
    // compiled with this file; every other page, section and the call window
    // is compiled the first time it is shown (declared here, each would load
    // its type and every module it uses, file dialogs and multimedia among
    // them, before the first frame, though a start shows only the splash and
    // the chat list).
    function pageComponent(page) {
        switch (page) {
        case Navigator.Splash: return splashPage
        case Navigator.Login: return window.compiled("../Auth/LoginScreen.qml")
        case Navigator.Main: return window.compiled("../Main/MainScreen.qml")
        case Navigator.ChatList: return window.compiled("../Chat/ChatListScreen.qml")
        case Navigator.Chat: return window.compiled("../Chat/ChatScreen.qml")
        case Navigator.NewChat: return window.compiled("../Chat/NewChatScreen.qml")
        case Navigator.UserProfile: return window.compiled("../Profile/UserProfileScreen.qml")
        case Navigator.Profile: return window.compiled("../Profile/ProfileScreen.qml")
        case Navigator.Settings: return window.compiled("../Settings/SettingsScreen.qml")
        case Navigator.CreateChannel: return window.compiled("../Chat/CreateChannelDialog.qml")
        case Navigator.CreatePost: return window.compiled("../Feed/CreatePostScreen.qml")
        case Navigator.ImageEditor: return window.compiled("../widgets/ImageEditorPage.qml")
        }
        return null
    }
    // What a page is given besides the caller's properties.
    function pageProperties(page, properties) {
        const fixed = {}
        switch (page) {
        case Navigator.Main:
            // Compiled by the main screen when each is first shown.
            fixed.sectionComponents = ["../Chat/ChatListScreen.qml", "../Feed/FeedScreen.qml",
                "../Ai/NimboAiScreen.qml", "../Settings/SettingsScreen.qml",
                "../Profile/ProfileScreen.qml"].map(file => Qt.resolvedUrl(file).toString())
            break
        case Navigator.Settings:
            fixed.canGoBack = true
            break
        case Navigator.Profile:
            fixed.canGoBack = true
            // falls through: shown as a dialog at this size
        case Navigator.UserProfile:
            fixed.implicitWidth = 450
            fixed.implicitHeight = Qt.binding(() => window.height * 0.8)
            break
        }
        return Object.assign(fixed, properties || {})
    }
    property var compiledComponents: ({})
    function compiled(file) {
        let component = compiledComponents[file]
        if (!component) {
            component = Qt.createComponent(Qt.resolvedUrl(file))
            if (component.status === Component.Error)
                console.warn(component.errorString())
            compiledComponents[file] = component
        }
        return component
    }
    Component { id: splashPage; SplashScreen {} }
    function isDialog(page) {
        return page === Navigator.UserProfile || page === Navigator.Profile
            || page === Navigator.CreateChannel
    }
    // What each page the navigator opened shows, oldest first: its dialog,
    // or null for a page on the stack.
    property var navigatorLayers: []
    Component { id: dialogFrame; NavigatorDialog {} }
    function closeDialogs() {
        for (const layer of window.navigatorLayers) {
            if (layer)
                layer.dismiss()
        }
        window.navigatorLayers = []
    }

    StackView {
        id: stack
        objectName: "navigator"
        anchors.fill: parent
        initialItem: splashPage
    }

    Connections {
        target: Navigator
        function onPushRequested(page, properties) {
            if (window.isDialog(page)) {
                window.navigatorLayers.push(dialogFrame.createObject(window,
                    { content: window.pageComponent(page),
                      properties: window.pageProperties(page, properties) }))
                return
            }
            window.navigatorLayers.push(null)
            stack.push(window.pageComponent(page), window.pageProperties(page, properties))
        }
        function onReplaceAllRequested(page, properties) {
            window.closeDialogs()
            stack.replace(null, window.pageComponent(page), window.pageProperties(page, properties),
                          StackView.ReplaceTransition)
        }
        function onPopRequested() {
            const top = window.navigatorLayers.pop()
            if (top) {
                top.dismiss()
                return
            }
            if (stack.depth > 1)
                stack.pop()
        }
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
        // The window of the one active call; it covers the floating windows
        // too, and tells the manager when it has closed and let go of all.
        Loader {
            active: GlobalCallManager.active
            sourceComponent: CallOverlay {
                callData: GlobalCallManager.activeCall
                appContent: stack
                onFinished: flag => GlobalCallManager.callEnded(flag)
            }
        }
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
