// Message texts and captions through the Markdown step the bubbles draw.
#include "core/markdown_text.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    MarkdownText::Style style;
    const auto blocks = MarkdownText::toBlocks(text, style);
    // Raw markup never reaches the rich text as markup.
    for (const MarkdownText::Block &block : blocks)
        FUZZ_CHECK(!block.html.contains(QLatin1String("<script"), Qt::CaseInsensitive));
    style.linksActive = false;
    for (const MarkdownText::Block &block : MarkdownText::toBlocks(text, style))
        FUZZ_CHECK(!block.html.contains(QLatin1String("href="), Qt::CaseInsensitive));
    return 0;
}
