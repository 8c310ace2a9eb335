import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Feed

// The feed section: "Новости" and "Посты" under a blurred top bar, always
// dark. It starts (user, first load, the poll's clock) at its first visit.
Page {
    id: page
    objectName: "feedScreen"
    property alias feedState: screenState
    // Room kept free at the bottom for a bar drawn over this screen.
    property real coveredBottom: 0
    readonly property real columnWidth: Math.min(700, width)
    background: Rectangle { color: ThemeService.pageBackground }

    FeedScreenState { id: screenState; objectName: "feedState" }

    property bool started: false
    function startIfShown() {
        if (!started && visible) {
            started = true
            screenState.start()
        }
    }
    onVisibleChanged: startIfShown()
    Component.onCompleted: startIfShown()

    // A network picture drawn at its size: cropped to fill, rounded, a faint
    // box while loading and a broken-picture icon when it cannot be loaded.
    component FeedPicture: Item {
        id: pic
        property string address
        property real cornerRadius: 20
        // Only the top corners rounded (a picture at the top of a card).
        property bool topCornersOnly: false
        readonly property alias status: image.status
        readonly property real dpr: Screen.devicePixelRatio
        Image {
            id: image
            anchors.fill: parent
            visible: false
            // Decoded at the drawn size: by the height first; a picture
            // narrower than its box is asked for again by the width.
            property bool byWidth: false
            source: pic.width > 0 && pic.height > 0 ? NetworkImages.source(pic.address) : ""
            sourceSize.width: byWidth ? Math.ceil(pic.width * pic.dpr) : 0
            sourceSize.height: byWidth ? 0 : Math.ceil(pic.height * pic.dpr)
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            onStatusChanged: {
                if (status === Image.Ready && !byWidth && implicitHeight > 0
                        && implicitWidth / implicitHeight < pic.width / pic.height - 0.01)
                    byWidth = true
            }
        }
        Item {
            id: mask
            anchors.fill: parent
            visible: false
            Rectangle {
                width: parent.width
                height: parent.height + (pic.topCornersOnly ? pic.cornerRadius : 0)
                radius: pic.cornerRadius
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: image.status !== Image.Ready
            color: ThemeService.mediaPlaceholder
            radius: pic.topCornersOnly ? 0 : pic.cornerRadius
            Icon {
                objectName: "brokenPicture"
                anchors.centerIn: parent
                visible: image.status === Image.Error
                name: "broken_image"
                size: 40
                color: ThemeService.mediaTextDim
            }
        }
        OpacityMask {
            anchors.fill: parent
            source: image
            maskSource: mask
            visible: image.status === Image.Ready
        }
    }

    // A round author picture, or a person icon without one.
    component RoundPicture: Item {
        id: round
        property string address
        readonly property real dpr: Screen.devicePixelRatio
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: ThemeService.avatarFill
        }
        Icon {
            anchors.centerIn: parent
            visible: face.status !== Image.Ready
            name: "person"
            size: parent.width * 0.6
            color: ThemeService.avatarIcon
        }
        Image {
            id: face
            anchors.fill: parent
            visible: false
            source: round.address !== "" ? NetworkImages.source(round.address) : ""
            sourceSize.width: Math.ceil(round.width * round.dpr)
            sourceSize.height: Math.ceil(round.height * round.dpr)
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
        Rectangle { id: faceMask; anchors.fill: parent; radius: width / 2; visible: false }
        OpacityMask {
            anchors.fill: parent
            source: face
            maskSource: faceMask
            visible: face.status === Image.Ready
        }
    }

    // An icon with its count; the count left out when empty.
    component ActionItem: AbstractButton {
        id: action
        property string iconName
        property color iconColor: ThemeService.textOnDark
        property string count
        implicitHeight: 36
        implicitWidth: row.implicitWidth + 12
        contentItem: Item {
            RowLayout {
                id: row
                anchors.centerIn: parent
                spacing: 6
                Icon { name: action.iconName; size: 24; color: action.iconColor }
                Label {
                    visible: action.count !== ""
                    text: action.count
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontBody
                    font.bold: true
                }
            }
        }
        background: Rectangle {
            radius: ThemeService.radiusLarge
            color: action.hovered ? ThemeService.fillHover : "transparent"
        }
    }

    // The red box of a card whose record cannot be drawn.
    component ErrorCard: Rectangle {
        property string text
        objectName: "errorCard"
        implicitHeight: errorText.implicitHeight + 32
        radius: ThemeService.radiusMedium
        color: "transparent"
        border.color: ThemeService.noticeFailure
        border.width: 1.5
        Label {
            id: errorText
            x: 16; y: 16
            width: parent.width - 32
            text: parent.text
            color: ThemeService.noticeFailure
            font.pixelSize: ThemeService.fontSmall
            wrapMode: Text.WrapAnywhere
        }
    }

    // What the top bar blurs: the two tab pages and the spinner.
    Item {
        id: body
        anchors.fill: parent

        BusyIndicator {
            objectName: "feedSpinner"
            anchors.centerIn: parent
            visible: screenState.isLoading
            running: visible
            palette.dark: ThemeService.accent
        }

        // "Новости": the filter above the news cards.
        ListView {
            id: newsList
            objectName: "newsList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.columnWidth
            visible: !screenState.isLoading && screenState.currentTab === FeedScreenState.NewsTab
            model: screenState.news
            spacing: 24
            topMargin: topBar.height + 12
            bottomMargin: page.coveredBottom + 24
            leftMargin: 12
            rightMargin: 12
            clip: false
            cacheBuffer: 600
            boundsBehavior: Flickable.DragAndOvershootBounds
            onDragEnded: if (atYBeginning && verticalOvershoot < -80) screenState.reload()
            header: Column {
                width: newsList.width - 24
                spacing: 12
                bottomPadding: 12
                LabeledField {
                    id: searchField
                    objectName: "newsSearch"
                    width: parent.width
                    iconName: "search"
                    placeholderText: "Поиск новостей..."
                    text: screenState.searchQuery
                    color: ThemeService.textOnDark
                    placeholderTextColor: ThemeService.mediaTextDim
                    background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.feedCard }
                    onAccepted: screenState.submitSearch(text)
                }
                ListView {
                    objectName: "categoryChips"
                    width: parent.width
                    height: 36
                    orientation: ListView.Horizontal
                    spacing: 8
                    clip: true
                    model: screenState.categories
                    delegate: Rectangle {
                        id: chip
                        required property string modelData
                        required property int index
                        readonly property bool selected: screenState.category === modelData
                        objectName: "categoryChip_" + index
                        height: 36
                        width: chipLabel.implicitWidth + 28
                        radius: 18
                        color: selected ? ThemeService.accentTint : ThemeService.feedCard
                        border.color: selected ? ThemeService.accent : ThemeService.hairline
                        Label {
                            id: chipLabel
                            anchors.centerIn: parent
                            text: chip.modelData
                            color: chip.selected ? ThemeService.accent : ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontBody
                            font.bold: chip.selected
                        }
                        MouseArea { anchors.fill: parent; onClicked: screenState.category = chip.modelData }
                    }
                }
            }
            delegate: Item {
                id: newsItem
                required property int index
                required property string title
                required property string source
                required property string link
                required property string thumbnail
                required property string date
                required property string renderError
                width: newsList.width - 24
                height: renderError !== "" ? newsError.implicitHeight : newsCard.height
                ErrorCard {
                    id: newsError
                    visible: newsItem.renderError !== ""
                    width: parent.width
                    text: newsItem.renderError
                }
                Rectangle {
                    id: newsCard
                    objectName: "newsCard_" + newsItem.index
                    visible: newsItem.renderError === ""
                    width: parent.width
                    height: newsColumn.implicitHeight + 16
                    radius: ThemeService.radiusXLarge
                    color: ThemeService.feedCard
                    ColumnLayout {
                        id: newsColumn
                        width: parent.width
                        spacing: 10
                        FeedPicture {
                            objectName: "newsPicture"
                            visible: newsItem.thumbnail !== ""
                            Layout.fillWidth: true
                            Layout.preferredHeight: width / 1.2
                            address: newsItem.thumbnail
                            cornerRadius: ThemeService.radiusXLarge
                            topCornersOnly: true
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            Layout.topMargin: newsItem.thumbnail !== "" ? 4 : 16
                            spacing: 8
                            Rectangle {
                                objectName: "newsSource"
                                Layout.preferredWidth: sourceLabel.implicitWidth + 16
                                Layout.maximumWidth: 260
                                Layout.preferredHeight: sourceLabel.implicitHeight + 8
                                radius: ThemeService.radiusSmall
                                color: ThemeService.accentTint
                                Label {
                                    id: sourceLabel
                                    anchors.fill: parent
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    verticalAlignment: Text.AlignVCenter
                                    text: newsItem.source
                                    color: ThemeService.accent
                                    font.pixelSize: ThemeService.fontSmall
                                    font.bold: true
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                            Icon { name: "public"; size: 16; color: ThemeService.mediaTextDim }
                            Label {
                                Layout.fillWidth: true
                                text: newsItem.date
                                horizontalAlignment: Text.AlignRight
                                color: ThemeService.mediaTextDim
                                font.pixelSize: ThemeService.fontSmall
                                elide: Text.ElideLeft
                                maximumLineCount: 1
                            }
                        }
                        Label {
                            objectName: "newsTitle"
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            text: newsItem.title
                            color: ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontSubtitle
                            font.bold: true
                            wrapMode: Text.Wrap
                            maximumLineCount: 4
                            elide: Text.ElideRight
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: newsItem.link !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: if (newsItem.link !== "") screenState.launchUrl(newsItem.link)
                        onPressAndHold: screenState.openCreatePost()
                    }
                }
            }
        }

        // "Посты".
        ListView {
            id: postList
            objectName: "postList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.columnWidth
            visible: !screenState.isLoading && screenState.currentTab === FeedScreenState.PostsTab
            model: screenState.posts
            spacing: 24
            topMargin: topBar.height + 12
            bottomMargin: page.coveredBottom + 24
            leftMargin: 12
            rightMargin: 12
            cacheBuffer: 600
            boundsBehavior: Flickable.DragAndOvershootBounds
            onDragEnded: if (atYBeginning && verticalOvershoot < -80) screenState.reload()
            delegate: Item {
                id: post
                required property int index
                required property string userName
                required property string avatarUrl
                required property string time
                required property string content
                required property var media
                required property bool liked
                required property string likes
                required property string comments
                required property string renderError
                width: postList.width - 24
                height: renderError !== "" ? postError.implicitHeight : postCard.height
                ErrorCard {
                    id: postError
                    objectName: "errorCard_" + post.index
                    visible: post.renderError !== ""
                    width: parent.width
                    text: post.renderError
                }
                Rectangle {
                    id: postCard
                    objectName: "postCard_" + post.index
                    visible: post.renderError === ""
                    width: parent.width
                    height: postColumn.implicitHeight + 24
                    radius: ThemeService.radiusXLarge
                    color: ThemeService.feedCard
                    ColumnLayout {
                        id: postColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 10
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            RoundPicture {
                                objectName: "postAvatar"
                                Layout.preferredWidth: 40
                                Layout.preferredHeight: 40
                                address: post.avatarUrl
                                TapHandler { onTapped: screenState.showUserModal(post.index) }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    objectName: "postAuthor"
                                    Layout.fillWidth: true
                                    text: post.userName
                                    color: ThemeService.textOnDark
                                    font.pixelSize: ThemeService.fontMessage
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                                Label {
                                    text: post.time
                                    color: ThemeService.mediaTextDim
                                    font.pixelSize: ThemeService.fontSmall
                                }
                                TapHandler { onTapped: screenState.showUserModal(post.index) }
                            }
                            Icon { name: "more_horiz"; size: 22; color: ThemeService.mediaTextDim }
                        }
                        Label {
                            objectName: "postContent"
                            visible: post.content !== ""
                            Layout.fillWidth: true
                            text: post.content
                            color: ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontMessage
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                        // The pictures, swiped sideways.
                        ListView {
                            id: pager
                            objectName: "postMedia"
                            visible: post.media.length > 0
                            Layout.fillWidth: true
                            Layout.preferredHeight: visible ? width / 0.85 : 0
                            orientation: ListView.Horizontal
                            snapMode: ListView.SnapOneItem
                            highlightRangeMode: ListView.StrictlyEnforceRange
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            spacing: 8
                            model: visible ? post.media : []
                            delegate: FeedPicture {
                                required property string modelData
                                objectName: "postPicture"
                                width: pager.width
                                height: pager.height
                                address: modelData
                                cornerRadius: 20
                            }
                            Row {
                                anchors.bottom: parent.bottom
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.bottomMargin: 10
                                spacing: 6
                                visible: post.media.length > 1
                                Repeater {
                                    model: post.media.length
                                    Rectangle {
                                        required property int index
                                        width: 6; height: 6; radius: 3
                                        color: index === pager.currentIndex ? ThemeService.textOnDark : ThemeService.mediaTextDim
                                    }
                                }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            ActionItem {
                                objectName: "likeButton_" + post.index
                                iconName: post.liked ? "favorite" : "favorite_border"
                                iconColor: post.liked ? ThemeService.feedLiked : ThemeService.textOnDark
                                count: post.likes
                                onClicked: screenState.toggleLike(post.index)
                            }
                            ActionItem {
                                objectName: "commentsButton_" + post.index
                                iconName: "chat_bubble_outline"
                                count: post.comments
                                onClicked: screenState.showCommentDialog(post.index)
                            }
                            Item { Layout.fillWidth: true }
                            ActionItem {
                                id: shareButton
                                objectName: "shareButton_" + post.index
                                iconName: "share"
                                onClicked: {
                                    shareMenu.row = post.index
                                    shareMenu.popup(shareButton, 0, shareButton.height)
                                }
                            }
                        }
                    }
                }
            }
        }

        Label {
            objectName: "feedEmpty"
            anchors.centerIn: parent
            visible: !screenState.isLoading
                     && (screenState.currentTab === FeedScreenState.NewsTab ? screenState.news.count === 0
                                                                             : screenState.posts.count === 0)
            text: "Пока пусто"
            color: ThemeService.mediaTextDim
            font.pixelSize: ThemeService.fontTitle
        }
    }

    // The top bar: what lies under it blurred, then veiled.
    Item {
        id: topBar
        objectName: "feedTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: barColumn.implicitHeight
        ShaderEffectSource {
            id: under
            anchors.fill: parent
            sourceItem: body
            sourceRect: Qt.rect(0, 0, topBar.width, topBar.height)
            visible: false
        }
        FastBlur {
            anchors.fill: parent
            source: under
            radius: 30
        }
        Rectangle { anchors.fill: parent; color: ThemeService.feedBarVeil }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: ThemeService.hairline }
        ColumnLayout {
            id: barColumn
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                ToolButton {
                    id: createButton
                    objectName: "createPostButton"
                    Layout.preferredWidth: 48
                    contentItem: Icon { name: "add_box"; size: 28; color: ThemeService.accent }
                    background: Item {}
                    onClicked: screenState.openCreatePost()
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Лента"
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontHeadline
                    font.bold: true
                }
                Item { Layout.preferredWidth: 48 }
            }
            RowLayout {
                id: tabs
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                spacing: 0
                Repeater {
                    model: ["Новости", "Посты"]
                    delegate: Item {
                        id: tab
                        required property string modelData
                        required property int index
                        readonly property bool selected: screenState.currentTab === index
                        objectName: "feedTab_" + index
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Label {
                            id: tabLabel
                            anchors.centerIn: parent
                            text: tab.modelData
                            color: tab.selected ? ThemeService.textOnDark : ThemeService.navIdleLabel
                            font.pixelSize: ThemeService.fontMessage
                            font.bold: true
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: tabLabel.implicitWidth + 16
                            height: 3
                            radius: 1.5
                            visible: tab.selected
                            color: ThemeService.accent
                        }
                        MouseArea { anchors.fill: parent; onClicked: screenState.currentTab = tab.index }
                    }
                }
            }
        }
    }

    // The share menu: desktops have no system share sheet.
    Menu {
        id: shareMenu
        objectName: "shareMenu"
        property int row: -1
        Repeater {
            model: screenState.shareOptions
            delegate: MenuItem {
                required property var modelData
                objectName: "shareOption_" + modelData.method
                text: modelData.label
                icon.name: modelData.icon
                onTriggered: screenState.share(shareMenu.row, modelData.method)
            }
        }
    }

    // The comments of one post.
    Popup {
        id: commentsPopup
        objectName: "commentsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(500, (parent ? parent.width : page.width) - 32)
        height: Math.min((parent ? parent.height : page.height) * 0.8, 560)
        padding: 0
        Overlay.modal: Rectangle { color: ThemeService.scrimStrong }
        background: Rectangle {
            radius: ThemeService.radiusXLarge
            color: ThemeService.feedPollCard
            border.color: ThemeService.glassBorder
        }
        onClosed: screenState.closeComments()
        Connections {
            target: screenState
            function onCommentsChanged() {
                if (screenState.commentsOpen && !commentsPopup.visible)
                    commentsPopup.open()
                else if (!screenState.commentsOpen && commentsPopup.visible)
                    commentsPopup.close()
            }
        }
        contentItem: ColumnLayout {
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                Layout.leftMargin: 20
                Layout.rightMargin: 8
                Label {
                    Layout.fillWidth: true
                    text: "Комментарии"
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontSubtitle
                    font.bold: true
                }
                ToolButton {
                    objectName: "commentsClose"
                    contentItem: Icon { name: "close"; size: 22 }
                    background: Item {}
                    onClicked: commentsPopup.close()
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ThemeService.hairline }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: screenState.commentsStatus === FeedScreenState.CommentsLoading
                    running: visible
                }
                Label {
                    objectName: "commentsMessage"
                    anchors.centerIn: parent
                    visible: text !== ""
                    text: screenState.commentsMessage
                    color: ThemeService.mediaTextDim
                    font.pixelSize: ThemeService.fontBody
                    horizontalAlignment: Text.AlignHCenter
                }
                ListView {
                    id: commentList
                    objectName: "commentList"
                    anchors.fill: parent
                    visible: screenState.commentsStatus === FeedScreenState.CommentsLoaded
                    clip: true
                    model: screenState.comments
                    delegate: Item {
                        id: comment
                        required property int index
                        required property string userName
                        required property string avatarUrl
                        required property string time
                        required property string content
                        width: commentList.width
                        height: commentRow.implicitHeight + 24
                        Rectangle {
                            visible: comment.index > 0
                            width: parent.width - 40
                            x: 20
                            height: 1
                            color: ThemeService.hairline
                        }
                        RowLayout {
                            id: commentRow
                            x: 20
                            y: 12
                            width: parent.width - 40
                            spacing: 12
                            RoundPicture {
                                Layout.alignment: Qt.AlignTop
                                Layout.preferredWidth: 32
                                Layout.preferredHeight: 32
                                address: comment.avatarUrl
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                RowLayout {
                                    Layout.fillWidth: true
                                    Label {
                                        Layout.fillWidth: true
                                        text: comment.userName
                                        color: ThemeService.textOnDark
                                        font.pixelSize: ThemeService.fontBody
                                        font.bold: true
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        text: comment.time
                                        color: ThemeService.mediaTextDim
                                        font.pixelSize: ThemeService.fontCaption
                                    }
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: comment.content
                                    color: ThemeService.mediaTextSoft
                                    font.pixelSize: ThemeService.fontBody
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ThemeService.hairline }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 8
                TextField {
                    id: commentField
                    objectName: "commentField"
                    Layout.fillWidth: true
                    placeholderText: "Оставить комментарий..."
                    placeholderTextColor: ThemeService.mediaTextDim
                    color: ThemeService.textOnDark
                    font.pixelSize: ThemeService.fontBody
                    text: screenState.commentDraft
                    onTextChanged: screenState.commentDraft = text
                    background: Rectangle { radius: ThemeService.radiusXLarge; color: ThemeService.fillControl }
                    leftPadding: 16
                    rightPadding: 16
                    // Only the button sends.
                    Keys.onReturnPressed: (event) => event.accepted = true
                    Keys.onEnterPressed: (event) => event.accepted = true
                }
                BusyIndicator {
                    objectName: "commentSending"
                    visible: screenState.commentSending
                    running: visible
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                }
                ToolButton {
                    objectName: "commentSend"
                    visible: !screenState.commentSending
                    contentItem: Icon { name: "send"; size: 24; color: ThemeService.accent }
                    background: Item {}
                    onClicked: screenState.sendComment()
                }
            }
        }
    }

    // The onboarding poll over everything, on a dark veil.
    Rectangle {
        objectName: "pollOverlay"
        anchors.fill: parent
        visible: screenState.showPoll
        color: ThemeService.feedPollVeil
        MouseArea { anchors.fill: parent; hoverEnabled: true; preventStealing: true }
        Loader {
            anchors.centerIn: parent
            active: screenState.showPoll
            sourceComponent: SocialPollDialog {
                userId: screenState.pollUserId
                onComplete: screenState._completePoll()
            }
        }
    }
}
