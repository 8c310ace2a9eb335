import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Nimbo

// One picture or video over the whole window on frosted glass, with round
// glass buttons to close it, save the file, share it and, for pictures, copy
// the picture. Pictures zoom (wheel, pinch; double-click resets) and pan
// when zoomed; videos play at once, in a loop, with sound.
//
// Callers create it over the whole window and hand it what to blur:
//     viewerComponent.createObject(window.contentItem,
//         { mediaUrl: url, isVideo: false, backdrop: page })
// The backdrop must not contain the viewer. Closing emits closed() and, with
// destroyOnClose (the default), destroys the viewer.
FocusScope {
    id: viewer
    objectName: "glassMediaViewer"
    property string mediaUrl
    property bool isVideo: false
    property Item backdrop: null
    property bool destroyOnClose: true
    readonly property alias viewerState: viewerState
    signal closed()

    anchors.fill: parent
    focus: true
    z: 900

    function close() {
        viewerState.release()
        viewer.closed()
        if (viewer.destroyOnClose)
            viewer.destroy()
    }

    Keys.onEscapePressed: close()

    GlassMediaViewerState {
        id: viewerState
        objectName: "glassMediaViewerState"
        mediaUrl: viewer.mediaUrl
        isVideo: viewer.isVideo
        videoSink: videoOutput.videoSink
        onSaveDialogRequested: (title, suggestedUrl) => {
            saveDialog.title = title
            saveDialog.currentFolder = viewerState.suggestedSaveFolder
            saveDialog.currentFile = suggestedUrl
            saveDialog.open()
        }
    }

    opacity: 0
    Component.onCompleted: {
        opacity = 1
        forceActiveFocus()
    }
    Component.onDestruction: viewerState.release()
    Behavior on opacity { NumberAnimation { duration: 160 } }

    // Nothing reaches the page underneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    // Everything the glass buttons blur.
    Item {
        id: scene
        anchors.fill: parent

        // The blur lets light through where the page is transparent; the
        // sharp page must not show there.
        Rectangle {
            anchors.fill: parent
            visible: viewer.backdrop !== null
            color: ThemeService.pageBackground
        }
        ShaderEffectSource {
            id: backdropSource
            anchors.fill: parent
            visible: false
            live: true
            sourceItem: viewer.backdrop
        }
        FastBlur {
            anchors.fill: parent
            visible: viewer.backdrop !== null
            source: backdropSource
            radius: height / 2
        }
        Rectangle {
            anchors.fill: parent
            color: ThemeService.mediaVeil
        }

        // The picture, zoomable within the default limits.
        Item {
            id: pictureArea
            anchors.fill: parent
            visible: !viewer.isVideo
            clip: true
            readonly property real minimumScale: 0.8
            readonly property real maximumScale: 2.5

            Image {
                id: picture
                objectName: "viewerPicture"
                width: pictureArea.width
                height: pictureArea.height
                source: viewerState.imageSource
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                smooth: true
                mipmap: true
                // Enough pixels for the window and a little zoom.
                sourceSize.width: Math.min(4096, pictureArea.width * 2)
                sourceSize.height: Math.min(4096, pictureArea.height * 2)

                PinchHandler {
                    target: picture
                    minimumScale: pictureArea.minimumScale
                    maximumScale: pictureArea.maximumScale
                    minimumRotation: 0
                    maximumRotation: 0
                }
                DragHandler {
                    target: picture
                    enabled: picture.scale > 1
                }
                WheelHandler {
                    onWheel: (event) => {
                        const factor = Math.pow(1.0015, event.angleDelta.y)
                        picture.scale = Math.max(pictureArea.minimumScale,
                                                 Math.min(pictureArea.maximumScale,
                                                          picture.scale * factor))
                        if (picture.scale <= 1) {
                            picture.x = 0
                            picture.y = 0
                        }
                    }
                }
                TapHandler {
                    onDoubleTapped: {
                        picture.scale = 1
                        picture.x = 0
                        picture.y = 0
                    }
                }
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: picture.status === Image.Loading
                visible: running
            }
            Icon {
                anchors.centerIn: parent
                visible: picture.status === Image.Error
                name: "broken_image"
                size: 100
                color: ThemeService.mediaTextSoft
            }
        }

        // The video at its own aspect ratio, as large as fits.
        Item {
            anchors.fill: parent
            visible: viewer.isVideo

            VideoOutput {
                id: videoOutput
                anchors.fill: parent
                visible: viewerState.video.isInitialized
                fillMode: VideoOutput.PreserveAspectFit
            }
            TapHandler {
                enabled: viewerState.video.isInitialized
                onTapped: viewerState.video.togglePlay()
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: viewer.isVideo && !viewerState.video.isInitialized
                running: visible
                palette.dark: ThemeService.viewerPlayed
            }
        }
    }

    // Top bar.
    GlassButton {
        objectName: "closeButton"
        x: 20
        y: 40
        iconName: "close"
        backdrop: scene
        onClicked: viewer.close()
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: 40
        spacing: 12
        GlassButton {
            objectName: "copyButton"
            visible: !viewer.isVideo
            iconName: "content_copy"
            backdrop: scene
            onClicked: viewerState._copyImageToClipboard()
        }
        GlassButton {
            objectName: "saveButton"
            iconName: viewerState.isBusy ? "hourglass_empty" : "download"
            backdrop: scene
            onClicked: viewerState._downloadMedia()
        }
        GlassButton {
            id: shareButton
            objectName: "shareButton"
            iconName: "share"
            backdrop: scene
            onClicked: {
                if (!viewerState.isBusy)
                    shareMenu.popup(shareButton, shareButton.width - shareMenu.width,
                                    shareButton.height + 8)
            }
        }
    }

    Menu {
        id: shareMenu
        objectName: "shareMenu"
        width: 250
        padding: 6
        background: Rectangle {
            radius: ThemeService.radiusMedium
            color: ThemeService.surfaceChip
            border.color: ThemeService.glassBorder
        }
        Instantiator {
            model: viewerState.shareOptions
            delegate: MenuItem {
                id: option
                required property var modelData
                objectName: "shareOption_" + modelData.method
                height: 44
                contentItem: Row {
                    spacing: 12
                    leftPadding: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: option.modelData.icon
                        size: 20
                        color: ThemeService.textOnDark
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: option.modelData.label
                        color: ThemeService.textOnDark
                        font.pixelSize: ThemeService.fontMessage
                    }
                }
                background: Rectangle {
                    radius: ThemeService.radiusMedium
                    color: option.highlighted ? ThemeService.glassFill : "transparent"
                }
                onTriggered: viewerState._shareMedia(modelData.method)
            }
            onObjectAdded: (index, object) => shareMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => shareMenu.removeItem(object)
        }
    }

    // Position, length, progress and play/pause of a ready video.
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 40
        visible: viewer.isVideo && viewerState.video.isInitialized

        Item {
            width: parent.width
            height: positionLabel.implicitHeight
            Text {
                id: positionLabel
                objectName: "positionLabel"
                text: viewerState.positionText
                color: ThemeService.mediaTextDim
                font.pixelSize: ThemeService.fontSmall
            }
            Text {
                objectName: "durationLabel"
                anchors.right: parent.right
                text: viewerState.durationText
                color: ThemeService.mediaTextDim
                font.pixelSize: ThemeService.fontSmall
            }
        }
        VideoProgressBar {
            width: parent.width
            position: viewerState.video.position
            duration: viewerState.video.duration
            buffered: viewerState.video.bufferedPosition
            onSeekRequested: (position) => viewerState.video.seek(position)
        }
        Item { width: 1; height: 20 }
        GlassButton {
            objectName: "playButton"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: viewerState.video.isPlaying ? "pause" : "play_arrow"
            backdrop: scene
            onClicked: viewerState.video.togglePlay()
        }
    }

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        acceptLabel: viewerState.saveDialogAcceptLabel
        rejectLabel: viewerState.saveDialogRejectLabel
        onAccepted: {
            viewerState.finishSaveDialog(selectedFile)
            viewer.forceActiveFocus()
        }
        onRejected: {
            viewerState.finishSaveDialog("")
            viewer.forceActiveFocus()
        }
    }
}
