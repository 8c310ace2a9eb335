import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// The picture editor as a page of the navigator: opened on a local picture,
// it closes with the edited picture's bytes ("Готово") or with nothing (back).
Page {
    id: page
    objectName: "imageEditorPage"
    // The picture: a local path or a file: address.
    property string filePath
    // ImageEditorState.Png or ImageEditorState.Jpeg.
    property int outputFormat: ImageEditorState.Png
    property alias editor: editorState
    background: Rectangle { color: ThemeService.pageBackground }

    ImageEditorState {
        id: editorState
        objectName: "imageEditorState"
        filePath: page.filePath
        outputFormat: page.outputFormat
        onFinished: (bytes) => Navigator.pop(bytes)
    }

    // One button of the tool rows: an icon over a small label.
    component ToolItem: AbstractButton {
        id: toolItem
        property string iconName
        property bool selected: false
        implicitWidth: 64
        implicitHeight: 58
        opacity: enabled ? 1 : 0.4
        contentItem: Column {
            spacing: 2
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: toolItem.iconName
                size: 24
                color: toolItem.selected ? ThemeService.accent : ThemeService.textOnDark
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: toolItem.text
                font.pixelSize: ThemeService.fontCaption
                color: toolItem.selected ? ThemeService.accent : ThemeService.mediaTextSoft
            }
        }
        background: Rectangle {
            radius: ThemeService.radiusMedium
            color: toolItem.hovered ? ThemeService.fillHover : "transparent"
        }
    }

    header: ToolBar {
        height: 56
        background: Rectangle { color: ThemeService.surfaceBar }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4
            ToolButton {
                objectName: "editorBack"
                contentItem: Icon { name: "close"; size: 24 }
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                text: "Редактор"
                color: ThemeService.textOnDark
                font.pixelSize: ThemeService.fontSubtitle
                font.bold: true
            }
            ToolButton {
                objectName: "editorUndo"
                enabled: editorState.canUndo && editorState.ready
                opacity: enabled ? 1 : 0.35
                contentItem: Icon { name: "undo"; size: 24 }
                onClicked: editorState.undo()
            }
            ToolButton {
                objectName: "editorRedo"
                enabled: editorState.canRedo && editorState.ready
                opacity: enabled ? 1 : 0.35
                contentItem: Icon { name: "redo"; size: 24 }
                onClicked: editorState.redo()
            }
            Button {
                objectName: "editorDone"
                enabled: editorState.ready
                text: "Готово"
                flat: true
                contentItem: Label {
                    text: parent.text
                    color: parent.enabled ? ThemeService.accent : ThemeService.textDisabled
                    font.pixelSize: ThemeService.fontTitle
                    font.bold: true
                }
                background: Item {}
                onClicked: editorState.done()
            }
        }
    }

    ImageEditorCanvas {
        id: canvas
        objectName: "editorCanvas"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: tools.top
        anchors.margins: 16
        editor: editorState
        onTextRequested: (point) => {
            textPopup.point = point
            textField.text = ""
            textPopup.open()
        }
    }

    BusyIndicator {
        objectName: "editorBusy"
        anchors.centerIn: canvas
        running: editorState.busy
        visible: running
    }

    Label {
        objectName: "editorError"
        anchors.centerIn: canvas
        width: Math.min(canvas.width, 420)
        visible: editorState.status === ImageEditorState.Failed
        text: editorState.errorText
        color: ThemeService.noticeFailure
        font.pixelSize: ThemeService.fontTitle
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // The tool rows: the options of the chosen tool above the tools.
    Rectangle {
        id: tools
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: column.implicitHeight + 16
        color: ThemeService.surfaceBar
        enabled: editorState.ready
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 8
            spacing: 6

            // Crop: free or square, then apply or cancel.
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: editorState.tool === ImageEditorState.CropTool
                spacing: 8
                Repeater {
                    model: [{ label: "Свободно", mode: ImageEditorState.FreeCrop },
                            { label: "Квадрат", mode: ImageEditorState.SquareCrop }]
                    delegate: Button {
                        required property var modelData
                        objectName: "cropMode_" + modelData.mode
                        text: modelData.label
                        checkable: true
                        checked: editorState.cropMode === modelData.mode
                        onClicked: editorState.cropMode = modelData.mode
                        contentItem: Label {
                            text: parent.text
                            color: parent.checked ? ThemeService.accent : ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontBody
                        }
                        background: Rectangle {
                            radius: ThemeService.radiusLarge
                            color: parent.checked ? ThemeService.accentTint : ThemeService.fillControl
                            border.color: parent.checked ? ThemeService.accent : "transparent"
                        }
                    }
                }
                Item { implicitWidth: 16 }
                Button {
                    objectName: "cropCancel"
                    text: "Отмена"
                    flat: true
                    onClicked: editorState.cancelCrop()
                    contentItem: Label { text: parent.text; color: ThemeService.mediaTextSoft; font.pixelSize: ThemeService.fontBody }
                    background: Item {}
                }
                Button {
                    objectName: "cropApply"
                    text: "Применить"
                    flat: true
                    onClicked: editorState.applyCrop()
                    contentItem: Label { text: parent.text; color: ThemeService.accent; font.pixelSize: ThemeService.fontBody; font.bold: true }
                    background: Item {}
                }
            }

            // Brush and text: the colour, and the brush's width.
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: editorState.tool === ImageEditorState.BrushTool
                         || editorState.tool === ImageEditorState.TextTool
                spacing: 10
                Repeater {
                    model: editorState.colors
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "editorColor_" + index
                        width: 26; height: 26; radius: 13
                        color: modelData
                        border.width: Qt.colorEqual(editorState.brushColor, modelData) ? 3 : 1
                        border.color: Qt.colorEqual(editorState.brushColor, modelData)
                                      ? ThemeService.accent : ThemeService.glassBorder
                        MouseArea { anchors.fill: parent; onClicked: editorState.brushColor = parent.modelData }
                    }
                }
                Slider {
                    objectName: "brushWidth"
                    visible: editorState.tool === ImageEditorState.BrushTool
                    Layout.preferredWidth: 140
                    from: 2
                    to: 40
                    value: editorState.brushWidth
                    onMoved: editorState.brushWidth = value
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                ToolItem {
                    objectName: "toolCrop"
                    iconName: "crop"
                    text: "Обрезать"
                    selected: editorState.tool === ImageEditorState.CropTool
                    onClicked: editorState.tool = selected ? ImageEditorState.NoTool : ImageEditorState.CropTool
                }
                ToolItem {
                    objectName: "toolRotate"
                    iconName: "rotate_right"
                    text: "Повернуть"
                    onClicked: editorState.rotate()
                }
                ToolItem {
                    objectName: "toolFlip"
                    iconName: "flip"
                    text: "Отразить"
                    onClicked: editorState.flipHorizontal()
                }
                ToolItem {
                    objectName: "toolBrush"
                    iconName: "brush"
                    text: "Кисть"
                    selected: editorState.tool === ImageEditorState.BrushTool
                    onClicked: editorState.tool = selected ? ImageEditorState.NoTool : ImageEditorState.BrushTool
                }
                ToolItem {
                    objectName: "toolText"
                    iconName: "title"
                    text: "Текст"
                    selected: editorState.tool === ImageEditorState.TextTool
                    onClicked: editorState.tool = selected ? ImageEditorState.NoTool : ImageEditorState.TextTool
                }
            }
        }
    }

    // The text to put where the picture was tapped.
    Popup {
        id: textPopup
        objectName: "editorTextPopup"
        property point point
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, page.width - 40)
        modal: true
        padding: 16
        background: Rectangle { radius: ThemeService.radiusLarge; color: ThemeService.surfaceSheet; border.color: ThemeService.glassBorder }
        onOpened: textField.forceActiveFocus()
        contentItem: RowLayout {
            spacing: 8
            TextField {
                id: textField
                objectName: "editorTextField"
                Layout.fillWidth: true
                placeholderText: "Текст"
                color: ThemeService.textOnDark
                placeholderTextColor: ThemeService.mediaTextDim
                background: Rectangle { radius: ThemeService.radiusMedium; color: ThemeService.fillControl }
                onAccepted: addButton.clicked()
            }
            Button {
                id: addButton
                objectName: "editorTextAdd"
                text: "Добавить"
                flat: true
                contentItem: Label { text: parent.text; color: ThemeService.accent; font.bold: true; font.pixelSize: ThemeService.fontBody }
                background: Item {}
                onClicked: {
                    editorState.addTextAt(textField.text, textPopup.point, 36, canvas.imageRect.width)
                    textPopup.close()
                }
            }
        }
    }
}
