import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo

// The menu of one message, a sheet at the bottom of the window: a grab
// handle and the entries the state chose for the message (a "divider" entry
// is a line). Every entry closes the sheet before it acts.
Popup {
    id: sheet
    objectName: "messageMenu"
    property var entries: []
    // The entry picked, acted on once the sheet is gone: a sheet or dialog it
    // opens must not appear while this one is still closing.
    property string picked
    signal chosen(string action)

    function openWith(list) {
        entries = list
        open()
    }
    onClosed: {
        const action = picked
        picked = ""
        if (action !== "")
            chosen(action)
    }

    parent: Overlay.overlay
    modal: true
    x: (parent.width - width) / 2
    // From the entries, not from the current height: the entries come just
    // before the sheet opens, and a sheet placed by its old height would be
    // cut to fit below that place.
    height: implicitHeight
    y: parent.height - implicitHeight
    width: Math.min(parent.width, 520)
    padding: 0
    Overlay.modal: Rectangle { color: ThemeService.scrim }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    // Rounded at the top only: the bottom edge lies on the window's.
    background: Item {
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + radius
            radius: ThemeService.radiusLarge
            color: ThemeService.surfaceSheet
        }
    }
    contentItem: Column {
        topPadding: 8
        bottomPadding: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 4
            radius: height / 2
            color: ThemeService.textDisabled
        }
        Item { width: 1; height: 8 }
        Repeater {
            model: sheet.entries
            delegate: Loader {
                id: slot
                required property var modelData
                width: sheet.width
                sourceComponent: modelData.action === "divider" ? divider : option
                Component {
                    id: divider
                    Item {
                        height: 9
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 16
                            width: slot.width - 32
                            height: 1
                            color: ThemeService.hairline
                        }
                    }
                }
                Component {
                    id: option
                    ItemDelegate {
                        id: optionItem
                        objectName: "messageOption_" + slot.modelData.action
                        width: slot.width
                        height: 50
                        focusPolicy: Qt.NoFocus
                        readonly property color tint: slot.modelData.danger ? ThemeService.danger
                                                                            : ThemeService.textOnDark
                        contentItem: RowLayout {
                            spacing: 16
                            Icon {
                                Layout.leftMargin: 6
                                name: slot.modelData.icon
                                size: 22
                                color: optionItem.tint
                            }
                            Label {
                                Layout.fillWidth: true
                                text: slot.modelData.text
                                color: optionItem.tint
                                font.pixelSize: ThemeService.fontMessage
                                elide: Text.ElideRight
                            }
                        }
                        background: Rectangle {
                            color: optionItem.hovered ? ThemeService.fillHover : "transparent"
                        }
                        onClicked: {
                            sheet.picked = slot.modelData.action
                            sheet.close()
                        }
                    }
                }
            }
        }
    }
}
