import QtQuick
import Nimbo
import QtQuick.Layouts

// Rich-text blocks one under the other, each as wide as its text up to the
// width given; quotation blocks get a bar on their left. A new list of blocks
// changes only the blocks whose text differs: an answer that grows piece by
// piece lays out its last block again, not the whole answer.
ColumnLayout {
    id: blocks
    // [{"html", "quote"}]
    property var model: []
    property color barColor: "gray"
    // Inactive links are drawn but do nothing when clicked.
    property bool linksActive: true
    // Read-only text the user can select with the mouse and copy.
    property bool selectable: false
    signal linkActivated(string link)

    spacing: 6

    onModelChanged: sync()
    Component.onCompleted: sync()
    function sync() {
        const next = blocks.model || []
        for (let i = 0; i < next.length; ++i) {
            const html = next[i].html || ""
            const quote = !!next[i].quote
            if (i >= rows.count) {
                rows.append({ "html": html, "quote": quote })
                continue
            }
            const row = rows.get(i)
            if (row.html !== html)
                rows.setProperty(i, "html", html)
            if (row.quote !== quote)
                rows.setProperty(i, "quote", quote)
        }
        if (rows.count > next.length)
            rows.remove(next.length, rows.count - next.length)
    }
    ListModel { id: rows }

    Repeater {
        model: rows
        delegate: Item {
            id: block
            required property string html
            required property bool quote
            readonly property real indent: quote ? 12 : 0
            Layout.fillWidth: true
            implicitWidth: measure.implicitWidth + indent
            implicitHeight: blocks.selectable ? selectableLoader.implicitHeight : shown.implicitHeight

            Rectangle {
                visible: block.quote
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
                text: block.html
            }
            Text {
                id: shown
                objectName: blocks.selectable ? "" : "richTextBlock"
                visible: !blocks.selectable
                x: block.indent
                width: block.width - block.indent
                textFormat: Text.RichText
                text: blocks.selectable ? "" : block.html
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
                    text: block.html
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
