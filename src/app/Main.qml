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

    // The component of each page id of the navigator.
    function pageComponent(page) {
        switch (page) {
        case Navigator.Splash: return splashPage
        case Navigator.Login: return loginPage
        case Navigator.Main: return mainPage
        case Navigator.ChatList: return chatListPage
        case Navigator.Chat: return chatPage
        case Navigator.NewChat: return newChatPage
        case Navigator.UserProfile: return userProfileDialog
        case Navigator.Profile: return profileDialog
        case Navigator.Settings: return settingsPage
        case Navigator.CreateChannel: return createChannelDialog
        case Navigator.CreatePost: return createPostPage
        case Navigator.ImageEditor: return imageEditorPage
        }
        return null
    }
    Component { id: splashPage; SplashScreen {} }
    Component { id: loginPage; LoginScreen {} }
    Component { id: mainPage; MainScreen { sectionComponents: [chatsSection, feedSection, aiSection, settingsSection, profileSection] } }
    Component { id: chatListPage; ChatListScreen {} }
    Component { id: chatPage; ChatScreen {} }
    Component { id: newChatPage; NewChatScreen {} }
    Component { id: createPostPage; CreatePostScreen {} }
    Component { id: imageEditorPage; ImageEditorPage {} }
    Component { id: settingsPage; SettingsScreen { canGoBack: true } }
    // Shown as dialogs above the pages, at these sizes.
    Component { id: userProfileDialog; UserProfileScreen { implicitWidth: 450; implicitHeight: window.height * 0.8 } }
    Component { id: profileDialog; ProfileScreen { canGoBack: true; implicitWidth: 450; implicitHeight: window.height * 0.8 } }
    Component { id: createChannelDialog; CreateChannelDialog {} }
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

    // The main screen's sections; a section without a screen yet shows its
    // placeholder.
    Component { id: chatsSection; ChatListScreen {} }
    Component { id: settingsSection; SettingsScreen {} }
    Component { id: profileSection; ProfileScreen {} }
    Component { id: feedSection; FeedScreen {} }
    Component { id: aiSection; NimboAiScreen {} }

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
                    { content: window.pageComponent(page), properties: properties }))
                return
            }
            window.navigatorLayers.push(null)
            stack.push(window.pageComponent(page), properties)
        }
        function onReplaceAllRequested(page, properties) {
            window.closeDialogs()
            stack.replace(null, window.pageComponent(page), properties, StackView.ReplaceTransition)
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
