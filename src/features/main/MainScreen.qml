import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nimbo
import Nimbo.Main

Page {
    id: page
    objectName: "mainScreen"
    background: Rectangle { color: ThemeService.pageBackground }

    MainScreenState {
        id: screenState
        objectName: "mainState"
        windowWidth: page.width
    }

    // The section screens by index, handed over by the app as components or
    // as the addresses of their files (compiled when the section is first
    // shown); a missing one shows its placeholder.
    property var sectionComponents: []

    Component { id: placeholderSection; SectionPlaceholder {} }
    function sectionComponent(index) {
        let section = page.sectionComponents[index]
        if (typeof section === "string") {
            section = Qt.createComponent(section)
            if (section.status === Component.Error)
                console.warn(section.errorString())
            page.sectionComponents[index] = section
        }
        return section || placeholderSection
    }
    // A section loader's content is ready: a placeholder learns what it stands for.
    function prepareSection(loader, index) {
        if (loader.sourceComponent !== placeholderSection)
            return
        const s = screenState.sections[index]
        loader.item.objectName = "sectionPlaceholder_" + index
        loader.item.sectionTitle = s.label
        loader.item.iconName = s.icon
    }

    // Floating window of the desktop layout: a fresh screen every time.
    Popup {
        id: modal
        objectName: "floatingWindow"
        parent: Overlay.overlay
        modal: true
        // Takes the keyboard, so Escape closes it before anything inside is clicked.
        focus: true
        anchors.centerIn: parent
        width: Math.min(550, page.width - 80)
        height: page.height * 0.85
        padding: 0
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        Overlay.modal: Rectangle { color: ThemeService.scrimStrong }
        background: Item {
            // A large dark shadow around the box.
            RectangularGlow {
                anchors.fill: box
                glowRadius: 40
                spread: 0.05
                color: ThemeService.shadow
                cornerRadius: box.radius + glowRadius
            }
            Rectangle {
                id: box
                anchors.fill: parent
                color: ThemeService.pageBackground
                radius: ThemeService.radiusXLarge
                border.color: ThemeService.glassFill
            }
        }
        enter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutQuart }
                NumberAnimation { property: "scale"; from: 0.92; to: 1; duration: 300; easing.type: Easing.OutQuart }
            }
        }
        contentItem: Loader {
            id: modalLoader
            property int sectionIndex: -1
            clip: true
            onLoaded: page.prepareSection(modalLoader, sectionIndex)
        }
        onClosed: modalLoader.sourceComponent = null
    }
    function _showModal(index) {
        modalLoader.sectionIndex = index
        modalLoader.sourceComponent = page.sectionComponent(index)
        modal.open()
    }

    // Narrow layout: the five sections, each kept alive once shown, a bottom bar over them.
    Item {
        id: narrow
        anchors.fill: parent
        visible: !screenState.isDesktop
        Loader {
            anchors.fill: parent
            active: !screenState.isDesktop
            sourceComponent: Item {
                // The sections fill the window; the bar lies over their bottom.
                Item {
                    id: body
                    anchors.fill: parent
                    Repeater {
                        model: 5
                        Loader {
                            id: narrowSection
                            required property int index
                            anchors.fill: parent
                            visible: screenState.selectedIndex === index
                            // Made when first shown, then kept alive (set, not
                            // bound: loading must not re-evaluate what loads).
                            active: false
                            function show() {
                                sourceComponent = page.sectionComponent(index)
                                active = true
                            }
                            onVisibleChanged: if (visible && !active) show()
                            Component.onCompleted: if (visible) show()
                            onLoaded: {
                                page.prepareSection(narrowSection, index)
                                // Sections that know the bar keep their own controls above it.
                                if (item.coveredBottom !== undefined)
                                    item.coveredBottom = bottomBar.height
                            }
                        }
                    }
                }
                Item {
                    id: bottomBar
                    objectName: "bottomBar"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 65
                    // What lies under the bar, blurred, then darkened by half.
                    ShaderEffectSource {
                        id: under
                        anchors.fill: parent
                        sourceItem: body
                        sourceRect: Qt.rect(0, body.height - bottomBar.height, bottomBar.width, bottomBar.height)
                        visible: false
                    }
                    FastBlur {
                        anchors.fill: parent
                        source: under
                        radius: 32
                    }
                    Rectangle { anchors.fill: parent; color: ThemeService.barBackground }
                    Rectangle { width: parent.width; height: 1; color: ThemeService.hairline }
                    RowLayout {
                        anchors.fill: parent
                        spacing: 0
                        Repeater {
                            model: screenState.sections
                            delegate: Item {
                                id: navItem
                                required property var modelData
                                readonly property bool selected: screenState.selectedIndex === modelData.index
                                objectName: "navItem_" + modelData.index
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Column {
                                    anchors.centerIn: parent
                                    spacing: 3
                                    Icon {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        name: navItem.modelData.icon
                                        size: 26
                                        color: navItem.selected ? ThemeService.textOnDark : ThemeService.navIdleIcon
                                        scale: navItem.selected ? 1.15 : 1.0
                                        Behavior on scale { NumberAnimation { duration: 200 } }
                                    }
                                    Label {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: navItem.modelData.label
                                        font.pixelSize: ThemeService.fontCaption
                                        font.bold: navItem.selected
                                        color: navItem.selected ? ThemeService.textOnDark : ThemeService.navIdleLabel
                                    }
                                }
                                MouseArea { anchors.fill: parent; onClicked: screenState.selectedIndex = navItem.modelData.index }
                            }
                        }
                    }
                }
            }
        }
    }

    // One tile of the rail; settings and profile open floating windows.
    Component {
        id: railItem
        Item {
            id: tile
            required property var modelData
            readonly property bool floating: modelData.index > 2
            readonly property bool selected: !floating && screenState.selectedIndex === modelData.index
            objectName: "railItem_" + modelData.index
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 52
            Layout.preferredHeight: 64
            Rectangle {
                anchors.centerIn: parent
                width: 52; height: 52; radius: ThemeService.radiusMedium
                color: tile.selected ? ThemeService.hairline : "transparent"
                Behavior on color { ColorAnimation { duration: 200 } }
                Icon {
                    anchors.centerIn: parent
                    name: tile.modelData.icon
                    size: 26
                    color: tile.selected ? ThemeService.textOnDark : ThemeService.navIdleIcon
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: tile.floating ? page._showModal(tile.modelData.index)
                                         : screenState.selectedIndex = tile.modelData.index
            }
        }
    }

    // Desktop layout: the rail and the chats, feed and AI sections.
    Loader {
        anchors.fill: parent
        active: screenState.isDesktop
        visible: screenState.isDesktop
        sourceComponent: RowLayout {
            spacing: 0
            Rectangle {
                objectName: "rail"
                Layout.preferredWidth: 72
                Layout.fillHeight: true
                color: ThemeService.railBackground
                Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: ThemeService.hairline }
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    Item { Layout.preferredHeight: 20 }
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        width: 44; height: 44; radius: ThemeService.radiusMedium
                        color: ThemeService.accent
                        Icon { anchors.centerIn: parent; name: "auto_awesome"; size: 24; color: ThemeService.textOnDark }
                    }
                    Item { Layout.preferredHeight: 30 }
                    Repeater { model: screenState.sections.slice(0, 3); delegate: railItem }
                    Item { Layout.fillHeight: true }
                    Repeater { model: screenState.sections.slice(3); delegate: railItem }
                    Item { Layout.preferredHeight: 20 }
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Repeater {
                    model: 3
                    Loader {
                        id: desktopSection
                        required property int index
                        anchors.fill: parent
                        visible: screenState.desktopIndex === index
                        // Made when first shown, then kept alive (set, not
                        // bound: loading must not re-evaluate what loads).
                        active: false
                        function show() {
                            sourceComponent = page.sectionComponent(index)
                            active = true
                        }
                        onVisibleChanged: if (visible && !active) show()
                        Component.onCompleted: if (visible) show()
                        onLoaded: {
                            page.prepareSection(desktopSection, index)
                        }
                    }
                }
            }
        }
    }
}
