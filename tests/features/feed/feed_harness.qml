import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Feed

// The feed as the main screen shows it, with the navigator's pages it opens
// (the post editor and the picture editor) on a page stack.
ApplicationWindow {
    id: window
    width: 760
    height: 940
    visible: true
    color: ThemeService.pageBackground

    Component { id: feedPage; FeedScreen {} }
    Component { id: createPostPage; CreatePostScreen {} }
    Component { id: imageEditorPage; ImageEditorPage {} }
    function pageComponent(page) {
        switch (page) {
        case Navigator.CreatePost: return createPostPage
        case Navigator.ImageEditor: return imageEditorPage
        }
        return null
    }

    StackView {
        id: stack
        objectName: "navigator"
        anchors.fill: parent
        initialItem: feedPage
    }
    Connections {
        target: Navigator
        function onPushRequested(page, properties) {
            const component = window.pageComponent(page)
            if (component)
                stack.push(component, properties)
        }
        function onPopRequested() { if (stack.depth > 1) stack.pop() }
    }
    Component.onCompleted: Navigator.attached = true
}
