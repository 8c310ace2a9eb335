import QtQuick
import Nimbo
import QtQuick.Layouts

// Rich-text blocks one under the other, each as wide as its text up to the
// width given; quotation blocks get a bar on their left.
ColumnLayout {
    id: blocks
    property var model: []
    property color barColor: "gray"
    // Inactive links are drawn but do nothing when clicked.
    property bool linksActive: true
    // Read-only text the user can select with the mouse and copy.
    property bool selectable: false
    signal linkActivated(string link)

    spacing: 6

    Repeater {
        model: blocks.model
        delegate: Item {
            id: block
            required property var modelData
            readonly property real indent: modelData.quote ? 12 : 0
            Layout.fillWidth: true
            implicitWidth: measure.implicitWidth + indent
            implicitHeight: blocks.selectable ? selectableLoader.implicitHeight : shown.implicitHeight

            Rectangle {
                visible: block.modelData.quote
                width: 4
                height: parent.height
                radius: width / 2
                color: blocks.barColor
            }
            // The width of the text without wrapping.
            Text {
                id: measure
                visible: false
                textFormat: Text.RichText
                text: block.modelData.html
            }
            Text {
                id: shown
                objectName: blocks.selectable ? "" : "richTextBlock"
                visible: !blocks.selectable
                x: block.indent
                width: block.width - block.indent
                textFormat: Text.RichText
                text: blocks.selectable ? "" : block.modelData.html
                wrapMode: Text.Wrap
                onLinkActivated: (link) => {
                    if (blocks.linksActive)
                        blocks.linkActivated(link)
                }
                HoverHandler {
                    enabled: blocks.linksActive
                    cursorShape: shown.hoveredLink !== "" ? Qt.PointingHandCursor
                                                          : Qt.ArrowCursor
                }
            }
            Loader {
                id: selectableLoader
                active: blocks.selectable
                x: block.indent
                width: block.width - block.indent
                sourceComponent: TextEdit {
                    id: edit
                    objectName: "richTextBlock"
                    width: selectableLoader.width
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: false
                    textFormat: TextEdit.RichText
                    text: block.modelData.html
                    wrapMode: TextEdit.Wrap
                    selectionColor: ThemeService.accentGlow
                    selectedTextColor: ThemeService.textOnDark
                    onLinkActivated: (link) => {
                        if (blocks.linksActive)
                            blocks.linkActivated(link)
                    }
                    HoverHandler {
                        cursorShape: edit.hoveredLink !== "" && blocks.linksActive
                                     ? Qt.PointingHandCursor : Qt.IBeamCursor
                    }
                }
            }
        }
    }
}
