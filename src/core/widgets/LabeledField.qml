import QtQuick
import QtQuick.Controls
import Nimbo

// A text field with a label that stays above it while the user types; the
// placeholder is only a hint of the expected form. An optional icon sits at
// the left inside the field.
TextField {
    id: field
    property string label
    property string iconName
    // "filled" on a tinted box, or "outlined" with a border only.
    property bool outlined: false
    readonly property real labelSpace: caption.visible ? caption.implicitHeight + 6 : 0

    implicitHeight: labelSpace + 54
    topInset: labelSpace
    topPadding: labelSpace + 15
    bottomPadding: 15
    leftPadding: iconName ? 46 : 14
    rightPadding: 14
    color: ThemeService.textPrimary
    placeholderTextColor: ThemeService.textSecondary
    font.pixelSize: ThemeService.fontTitle

    Text {
        id: caption
        objectName: field.objectName + "_label"
        visible: field.label !== ""
        x: 4
        y: 0
        text: field.label
        color: field.activeFocus ? ThemeService.accent : ThemeService.textSecondary
        font.pixelSize: ThemeService.fontSmall
        font.weight: Font.DemiBold
    }
    background: Rectangle {
        radius: ThemeService.radiusMedium
        color: field.outlined ? "transparent" : ThemeService.surfaceInput
        border.color: field.activeFocus ? ThemeService.accent
                    : field.outlined ? ThemeService.textDisabled : "transparent"
        border.width: 1.5
    }
    Icon {
        visible: field.iconName !== ""
        name: field.iconName
        size: 22
        color: ThemeService.textSecondary
        x: 14
        y: field.labelSpace + (field.height - field.labelSpace - height) / 2
    }
}
