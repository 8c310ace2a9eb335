import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Calls

// The call window: over the whole application window, its floating windows
// included (it is the topmost popup of the overlay). The application behind
// it is blurred and darkened; a dark card shows the other side, the call's
// state and its buttons. It grows in on opening and shrinks away on closing.
Popup {
    id: overlay
    objectName: "callOverlay"

    // The call descriptor, and what lies behind: the application's content.
    property var callData: ({})
    property Item appContent: null
    // Reported once, after the window has closed and released everything.
    signal finished(bool flag)
    readonly property alias callState: callState

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    z: 1000
    modal: true
    dim: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: null
    enter: null
    exit: null

    CallOverlayState {
        id: callState
        objectName: "callState"
        data: overlay.callData
        viewAttached: true
        onClosingStarted: closing.start()
        // Closed as a popup first, so the focus goes back where it was
        // before the owner destroys the window.
        onClosed: flag => {
            overlay.close()
            overlay.finished(flag)
        }
    }

    Component.onCompleted: {
        overlay.open()
        opening.start()
        callState.open()
    }

    // The entry animation: opacity rising, scale on an ease-out-back curve;
    // closing plays it backwards (the reverse of ease-out-back is 1 - in-back).
    ParallelAnimation {
        id: opening
        NumberAnimation { target: content; property: "opacity"; from: 0; to: 1; duration: callState.animationMs }
        NumberAnimation { target: content; property: "scale"; from: 0; to: 1; duration: callState.animationMs; easing.type: Easing.OutBack }
    }
    ParallelAnimation {
        id: closing
        NumberAnimation { target: content; property: "opacity"; to: 0; duration: callState.animationMs }
        NumberAnimation { target: content; property: "scale"; to: 0; duration: callState.animationMs; easing.type: Easing.InBack }
        onStarted: opening.stop()
        onFinished: callState.closeAnimationFinished()
    }

    // The floating windows and menus open below this one, for the blur.
    property var coveredPopups: []
    function updateCoveredPopups() {
        const own = content.parent
        const list = []
        if (!overlay.parent)
            return
        const children = overlay.parent.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i] !== own)
                list.push(children[i])
        }
        overlay.coveredPopups = list
    }
    Connections {
        target: overlay.parent
        function onChildrenChanged() { overlay.updateCoveredPopups() }
    }

    contentItem: Item {
        id: content
        objectName: "callContent"
        opacity: 0
        scale: 0
        Component.onCompleted: overlay.updateCoveredPopups()

        // 1. What is behind, as one picture: the application and its popups.
        Item {
            id: behind
            anchors.fill: parent
            visible: false
            ShaderEffectSource {
                anchors.fill: parent
                sourceItem: overlay.appContent
            }
            Repeater {
                model: overlay.coveredPopups
                ShaderEffectSource {
                    required property Item modelData
                    x: modelData.x
                    y: modelData.y
                    width: modelData.width
                    height: modelData.height
                    opacity: modelData.opacity
                    visible: modelData.visible
                    sourceItem: modelData
                }
            }
        }
        // Blurred at half resolution (sigma 15 on the window is 7.5 there)
        // and kept in a layer, so it is computed again only when what is
        // behind changes, not with every video frame.
        Item {
            anchors.fill: parent
            layer.enabled: true
            GaussianBlur {
                width: parent.width / 2
                height: parent.height / 2
                transformOrigin: Item.TopLeft
                scale: 2
                source: behind
                deviation: 7.5
                radius: 16
                samples: 33
            }
        }
        Rectangle {
            anchors.fill: parent
            color: ThemeService.callVeil
        }

        // 2. The card, with a large soft shadow.
        RectangularGlow {
            anchors.fill: card
            glowRadius: 40
            spread: 0.05
            color: ThemeService.shadow
            cornerRadius: card.radius + glowRadius
        }
        Rectangle {
            id: card
            objectName: "callCard"
            anchors.centerIn: parent
            width: parent.width * 0.9
            height: parent.height * 0.8
            radius: ThemeService.radiusCallCard
            color: ThemeService.callCard
        }

        // 3. The other side's video, covering the card, clipped to its shape.
        Item {
            id: remoteFrame
            anchors.fill: card
            visible: callState.showRemoteVideo
            layer.enabled: visible
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: remoteFrame.width
                    height: remoteFrame.height
                    radius: card.radius
                }
            }
            VideoOutput {
                id: remoteVideo
                objectName: "remoteVideo"
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectCrop
                Component.onCompleted: callState.remoteRenderer.videoSink = remoteVideo.videoSink
            }
        }
        // Otherwise: who is on the other side, and how the call stands.
        Column {
            anchors.centerIn: card
            anchors.verticalCenterOffset: -card.height * 0.08
            spacing: 16
            visible: !callState.showRemoteVideo
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 140
                height: 140
                radius: 70
                color: ThemeService.accent
                Label {
                    objectName: "callAvatarLetter"
                    anchors.centerIn: parent
                    text: callState.avatarLetter
                    color: ThemeService.callText
                    font.pixelSize: ThemeService.fontHero * 1.5
                    font.bold: true
                }
            }
            Label {
                objectName: "callName"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, card.width - 48)
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                text: callState.nameText
                color: ThemeService.callText
                font.pixelSize: ThemeService.fontDisplay
                font.bold: true
            }
            Label {
                objectName: "callStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                text: callState.statusText
                color: ThemeService.callTextDim
                font.pixelSize: ThemeService.fontTitle
            }
        }
        // The card's rim, over the video too.
        Rectangle {
            anchors.fill: card
            radius: card.radius
            color: "transparent"
            border.color: ThemeService.callRim
            border.width: 1
        }

        // 4. The own camera, mirrored, in the card's top right corner.
        Item {
            id: preview
            objectName: "ownPreview"
            visible: callState.showOwnPreview
            anchors.top: card.top
            anchors.right: card.right
            anchors.topMargin: 20
            anchors.rightMargin: 20
            width: overlay.width * 0.25
            height: overlay.height * 0.2
            Item {
                id: previewFrame
                anchors.fill: parent
                layer.enabled: preview.visible
                layer.effect: OpacityMask {
                    maskSource: Rectangle {
                        width: previewFrame.width
                        height: previewFrame.height
                        radius: ThemeService.radiusLarge
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    color: ThemeService.callCard
                }
                VideoOutput {
                    id: ownVideo
                    objectName: "ownVideo"
                    anchors.fill: parent
                    fillMode: VideoOutput.PreserveAspectFit
                    transform: Scale { origin.x: ownVideo.width / 2; xScale: -1 }
                    Component.onCompleted: callState.localRenderer.videoSink = ownVideo.videoSink
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: ThemeService.radiusLarge
                color: "transparent"
                border.color: ThemeService.callRim
                border.width: 1
            }
        }

        // 5. The buttons, spread evenly 40 pixels above the card's bottom.
        RowLayout {
            anchors.left: card.left
            anchors.right: card.right
            anchors.bottom: card.bottom
            anchors.bottomMargin: 40
            spacing: 0
            CallButton {
                objectName: "declineButton"
                visible: callState.showAnswerButtons
                Layout.fillWidth: true
                fill: ThemeService.callDecline
                iconName: "call_end"
                caption: "Отклонить"
                onClicked: callState._declineCall()
            }
            CallButton {
                objectName: "acceptButton"
                visible: callState.showAnswerButtons
                Layout.fillWidth: true
                fill: ThemeService.callAccept
                iconName: "call"
                caption: "Принять"
                onClicked: callState._acceptCall()
            }
            CallButton {
                objectName: "muteButton"
                visible: !callState.showAnswerButtons
                Layout.fillWidth: true
                fill: callState.muted ? ThemeService.callToggleOn : ThemeService.callToggleOff
                iconName: "mic_off"
                caption: "Микро"
                onClicked: callState.toggleMuted()
            }
            CallButton {
                objectName: "hangUpButton"
                visible: !callState.showAnswerButtons
                Layout.fillWidth: true
                fill: ThemeService.callDecline
                iconName: "call_end"
                caption: "Завершить"
                onClicked: callState._declineCall()
            }
            CallButton {
                objectName: "videoButton"
                visible: !callState.showAnswerButtons
                Layout.fillWidth: true
                fill: callState.videoOff ? ThemeService.callToggleOn : ThemeService.callToggleOff
                iconName: "videocam_off"
                caption: "Видео"
                onClicked: callState.toggleVideoOff()
            }
        }
    }
}
