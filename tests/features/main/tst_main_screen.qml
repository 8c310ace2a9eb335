import QtQuick
import QtQuick.Controls
import QtTest
import Nimbo
import Nimbo.Main

Item {
    id: root
    width: 1000
    height: 700

    // A section screen that knows about the bar drawn over it.
    Component {
        id: chatsStub
        Item {
            objectName: "chatsStub"
            property real coveredBottom: 0
        }
    }
    Component {
        id: screen
        MainScreen {
            anchors.fill: parent
            sectionComponents: [chatsStub, null, null, null, null]
        }
    }

    // Through visual children and declared objects (the screen's state).
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const inner = item.data !== undefined ? item.data : item.children
        for (let i = 0; inner && i < inner.length; ++i) {
            const found = find(inner[i], name)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "MainScreen"
        when: windowShown

        function test_layoutFollowsTheBreakpoint_data() {
            return [
                { tag: "799 is narrow", width: 799, bar: true, rail: false },
                { tag: "800 is wide", width: 800, bar: false, rail: true },
            ]
        }
        function test_layoutFollowsTheBreakpoint(data) {
            root.width = data.width
            const page = createTemporaryObject(screen, root)
            const bar = find(page, "bottomBar")
            const rail = find(page, "rail")
            compare(bar !== null && bar.visible, data.bar)
            compare(rail !== null && rail.visible, data.rail)
        }

        function test_narrowSectionsAndPlaceholders() {
            root.width = 600
            const page = createTemporaryObject(screen, root)
            const state = find(page, "mainState")
            // The chats screen keeps its last rows and its button above the bar.
            const chats = find(page, "chatsStub")
            verify(chats)
            compare(chats.coveredBottom, 65)
            // A section is made when first shown, then kept alive.
            verify(find(page, "sectionPlaceholder_1") === null)
            // A section without a screen shows what it stands for.
            state.selectedIndex = 1
            const placeholder = find(page, "sectionPlaceholder_1")
            verify(placeholder)
            compare(placeholder.sectionTitle, state.sections[1].label)
            compare(placeholder.iconName, state.sections[1].icon)
            verify(placeholder.visible)
            verify(!chats.visible)
            state.selectedIndex = 0
            verify(chats.visible)
            compare(find(page, "sectionPlaceholder_1"), placeholder)
        }

        function test_floatingWindowIsFreshEveryTime() {
            root.width = 1000
            const page = createTemporaryObject(screen, root)
            const settingsTile = find(page, "railItem_3")
            verify(settingsTile)
            mouseClick(settingsTile)
            tryVerify(() => find(Overlay.overlay, "sectionPlaceholder_3") !== null)
            const first = find(Overlay.overlay, "sectionPlaceholder_3")
            compare(first.sectionTitle, find(page, "mainState").sections[3].label)
            // A tap outside the box closes it.
            mouseClick(root, 5, 5)
            tryVerify(() => find(Overlay.overlay, "sectionPlaceholder_3") === null)
            mouseClick(settingsTile)
            tryVerify(() => find(Overlay.overlay, "sectionPlaceholder_3") !== null)
            verify(find(Overlay.overlay, "sectionPlaceholder_3") !== first)
            // Escape closes it at once, with nothing clicked inside.
            keyClick(Qt.Key_Escape)
            tryVerify(() => find(Overlay.overlay, "sectionPlaceholder_3") === null)
            mouseClick(settingsTile)
            tryVerify(() => find(Overlay.overlay, "sectionPlaceholder_3") !== null)
            // Settings is never shown as the selected section.
            compare(find(page, "mainState").selectedIndex, 0)
            mouseClick(root, 5, 5)
        }
    }
}
