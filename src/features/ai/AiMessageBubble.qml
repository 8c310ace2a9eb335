import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Ai

// One message of the assistant's chat: a question on the right in blue, an
// answer on the left in dark grey, with its reasoning chip above and, once
// complete, its action row below. The text can be selected.
Item {
    id: root
    required property int index
    required property string messageId
    required property bool isUser
    required property string content
    required property string reasoning
    required property bool hasReasoning
    required property bool showActions
    required property bool isTranslated
    required property string shownText
    required property var blocks
    required property bool canTranslate
    property var screenState
    property real maxBubbleWidth: width

    objectName: "aiMessage_" + index
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: root.width
        spacing: 6

        // The reasoning chip, as soon as reasoning has arrived.
        Rectangle {
            objectName: "reasoningChip"
            visible: root.hasReasoning
            width: chipRow.implicitWidth + 20
            height: chipRow.implicitHeight + 10
            radius: ThemeService.radiusSmall
            color: ThemeService.glassFill
            border.color: ThemeService.glassBorder
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    name: "auto_awesome"
                    size: 14
                    color: ThemeService.aiQuestionBubble
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    text: root.screenState.texts.reasoning
                    color: ThemeService.aiTextDim
                    font.pixelSize: ThemeService.fontCaption
                    font.bold: true
                    font.letterSpacing: 0.8
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            TapHandler { onTapped: root.screenState._showReasoningModal(root.reasoning) }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        Item {
            width: root.width
            height: bubble.height
            Rectangle {
                id: bubble
                objectName: "aiBubble"
                readonly property real padding: 14
                x: root.isUser ? parent.width - width : 0
                width: Math.min(root.maxBubbleWidth,
                                Math.max(bubbleText.implicitWidth, translatedLabel.implicitWidth)
                                + 2 * padding)
                height: bubbleColumn.implicitHeight + 2 * padding - 4
                radius: 20
                color: root.isUser ? ThemeService.aiQuestionBubble : ThemeService.aiAnswerBubble
                // The corner on the speaker's side, at the bottom, is sharper.
                Rectangle {
                    width: 20
                    height: 20
                    radius: 4
                    color: bubble.color
                    anchors.bottom: parent.bottom
                    anchors.left: root.isUser ? undefined : parent.left
                    anchors.right: root.isUser ? parent.right : undefined
                }
                Column {
                    id: bubbleColumn
                    x: bubble.padding
                    y: bubble.padding - 2
                    width: bubble.width - 2 * bubble.padding
                    spacing: 4
                    Label {
                        id: translatedLabel
                        objectName: "translatedLabel"
                        visible: root.isTranslated
                        text: root.screenState.texts.translated
                        color: ThemeService.aiQuestionBubble
                        font.pixelSize: ThemeService.fontTiny
                        font.bold: true
                        font.letterSpacing: 0.8
                    }
                    Item {
                        id: bubbleText
                        // The width of the text without wrapping.
                        implicitWidth: root.isUser ? plainMeasure.implicitWidth : richText.implicitWidth
                        width: parent.width
                        height: root.isUser ? questionText.height : richText.implicitHeight
                        Text {
                            id: plainMeasure
                            visible: false
                            text: root.isUser ? root.shownText : ""
                            font.pixelSize: ThemeService.fontMessage
                        }
                        // A question is drawn exactly as typed.
                        TextEdit {
                            id: questionText
                            objectName: "questionText"
                            visible: root.isUser
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            text: root.isUser ? root.shownText : ""
                            wrapMode: TextEdit.Wrap
                            color: ThemeService.textOnDark
                            selectionColor: ThemeService.accentGlow
                            selectedTextColor: ThemeService.textOnDark
                            font.pixelSize: ThemeService.fontMessage
                        }
                        RichTextBlocks {
                            id: richText
                            objectName: "answerText"
                            visible: !root.isUser
                            width: parent.width
                            model: root.isUser ? [] : root.blocks
                            barColor: ThemeService.aiTextDim
                            selectable: true
                            onLinkActivated: (link) => root.screenState.openLink(link)
                        }
                    }
                }
            }
        }

        // Copy, retry and translate under a complete answer.
        Row {
            objectName: "actionRow"
            visible: root.showActions
            spacing: 6
            AiAction {
                objectName: "copyAction"
                iconName: "content_copy"
                onTapped: root.screenState._copyToClipboard(root.shownText)
            }
            AiAction {
                objectName: "retryAction"
                iconName: "refresh"
                onTapped: root.screenState.retryMessage()
            }
            AiAction {
                objectName: "translateAction"
                visible: root.canTranslate
                iconName: "translate"
                highlighted: root.isTranslated
                onTapped: root.screenState.translateMessage(root.messageId, root.content)
            }
        }
    }
}
