#pragma once

#include <QColor>
#include <QList>
#include <QString>

// Light Markdown (bold, italic, links, quotations, lists, code) turned into
// the rich text that Qt Quick's Text draws, in the look of the message
// bubbles: links coloured and underlined, `_x_` as italic, quotations italic
// and dimmer. Qt Quick's Text cannot draw a bar beside a quotation, so the
// text comes as blocks: the view draws the bar beside each quotation block.
// Raw HTML in the source is shown as text, and pictures are reduced to their
// alternative text, so a message can neither inject markup nor make the
// client load anything.
namespace MarkdownText {

struct Style
{
    QColor text = Qt::white;
    QColor link = QColor(0x5A, 0xB3, 0xF0);
    QColor quote = QColor(255, 255, 255, 178);
    int pixelSize = 15;
    // Inactive links are drawn as links but are not anchors: nothing to click.
    bool linksActive = true;
};

struct Block
{
    bool quote = false; // drawn with the bar on its left
    QString html;
};

inline constexpr int kQuoteBarWidth = 4;

// Top-level quotations become blocks of their own; everything between them
// is one block. Empty text gives no blocks.
QList<Block> toBlocks(const QString &markdown, const Style &style);
// All blocks as one rich text (without the bars).
QString toRichText(const QString &markdown, const Style &style);

} // namespace MarkdownText
