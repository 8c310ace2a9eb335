import QtQuick
import QtQuick.Window
import Nimbo
import Nimbo.Chat

// A conversation-like list of message bubbles over a real message list
// model, with the full-screen viewer opened the way a conversation opens it.
Window {
    id: window
    width: 820
    height: 1000
    visible: true
    color: ThemeService.theme.background
    title: "Bubbles"

    required property var messages
    property string chatType: "PRIVATE"
    property var translations: ({})
    property var viewer: null

    signal menuAsked(string messageId)

    function openViewer(url, isVideo) {
        viewer = viewerComponent.createObject(window.contentItem,
                                              { mediaUrl: url, isVideo: isVideo, backdrop: page })
        return viewer
    }

    Item {
        id: page
        anchors.fill: parent

        ListView {
            id: list
            objectName: "messageList"
            anchors.fill: parent
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            model: window.messages
            verticalLayoutDirection: ListView.BottomToTop
            spacing: 6
            cacheBuffer: 6000
            delegate: MessageBubble {
                required property var model
                record: model.record
                messageId: model.messageId
                mine: model.mine
                kind: model.kind
                shownText: model.shownText
                timeLabel: model.timeLabel
                deleted: model.deleted
                uploading: model.uploading
                caption: model.caption
                chatType: window.chatType
                translation: window.translations[model.messageId] || ""
                showTranslateButton: model.kind === "TEXT" && !model.mine
                onMenuRequested: window.menuAsked(messageId)
                onOpenViewer: (url, isVideo) => window.openViewer(url, isVideo)
            }
        }
    }

    Component {
        id: viewerComponent
        GlassMediaViewer {}
    }
}
