/*
 * Turns Markdown into HTML blocks by letting md4c parse the text and writing tags from its
 * callbacks. Renderer collects the output in m_html; flush() wraps what has gathered there and
 * moves it to m_blocks, at the borders of outermost quotations and once at the end. m_blockStarted
 * decides the gap above a block, and the depth counters keep track of nested quotations and
 * images. Tags come from the enter and leave callbacks, while message text is escaped before it
 * joins them in m_html.
 */
#include "core/markdown_text.h"

#include <md4c.h>

namespace MarkdownText {

namespace {

// Pixels above each block that follows another one at the same level.
constexpr int kBlockSpacing = 6;

QString cssColor(const QColor &color)
{
    // #AARRGGBB is not CSS; rgba() is understood by Qt's rich text.
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    // Alpha is written as 0 to 255, so the default quotation colour becomes rgba(255,255,255,178).
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// An entity such as "&amp;" or "&#x41;" as its character; unknown named
// entities stay as written.
QString decodeEntity(const QString &entity)
{
    // Drops the leading "&" and the closing ";", so "&#x41;" leaves "#x41", whose hex part 41 is
    // the letter A.
    const QString body = entity.mid(1, entity.size() - 2);
    bool ok = false;
    uint code = 0;
    if (body.startsWith(QLatin1String("#x")) || body.startsWith(QLatin1String("#X")))
        code = body.mid(2).toUInt(&ok, 16);
    else if (body.startsWith(QLatin1Char('#')))
        code = body.mid(1).toUInt(&ok, 10);
    // ok stays false for named entities and for numbers too large for a uint; the latter match no
    // name below and are returned as written.
    if (ok) {
        // Zero, surrogates and values beyond U+10FFFF are no usable characters and become the
        // replacement character.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar(0xFFFD));
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    static const QList<std::pair<QLatin1String, QChar>> named{
        {QLatin1String("amp"), u'&'},   {QLatin1String("lt"), u'<'},
        {QLatin1String("gt"), u'>'},    {QLatin1String("quot"), u'"'},
        {QLatin1String("apos"), u'\''}, {QLatin1String("nbsp"), QChar(0x00A0)},
    };
    for (const auto &[name, c] : named) {
        if (body == name)
            return QString(c);
    }
    return entity;
}

// md4c hands attributes over in pieces, each with its own type, since entities in them are not
// decoded yet.
QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString result;
    if (!attribute.text || attribute.size == 0)
        return result;
    // The offsets hold one entry more than the types, and the last equals the size, which ends the
    // loop. For "x=1&amp;y=2" the pieces are 0-3, 3-8 and 8-11, joined as "x=1&y=2".
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        const QString part = QString::fromUtf8(attribute.text + begin, end - begin);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            result += decodeEntity(part);
            break;
        case MD_TEXT_NULLCHAR:
            result += QChar(0xFFFD);
            break;
        default:
            result += part;
            break;
        }
    }
    return result;
}

// Serves one render() call: blocks, text and counters are not reset at its start, so each message
// needs a new instance.
class Renderer
{
public:
    explicit Renderer(const Style &style) : m_style(style) { }

    QList<Block> render(const QString &markdown)
    {
        const QByteArray utf8 = markdown.toUtf8();
        // Zeroed, so that the members not set below, such as the optional debug hook, stay null.
        MD_PARSER parser{};
        parser.flags = MD_FLAG_NOHTML | MD_FLAG_PERMISSIVEURLAUTOLINKS
            | MD_FLAG_PERMISSIVEEMAILAUTOLINKS | MD_FLAG_STRIKETHROUGH;
        // md4c takes plain C function pointers, so the lambdas capture nothing and get the
        // renderer through the user pointer. Returning 0 lets parsing go on; any other value would
        // stop it.
        parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            static_cast<Renderer *>(self)->enterBlock(type, detail);
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void *, void *self) {
            static_cast<Renderer *>(self)->leaveBlock(type);
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
            static_cast<Renderer *>(self)->enterSpan(type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void *, void *self) {
            static_cast<Renderer *>(self)->leaveSpan(type);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self) {
            static_cast<Renderer *>(self)->text(type, QString::fromUtf8(text, size));
            return 0;
        };
        // On failure whatever was collected so far is dropped, and the whole message becomes one
        // plain block.
        if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, this) != 0)
            return {plain(markdown)};
        // Takes what follows the last quotation, or the whole message when there is none.
        flush(false);
        return m_blocks;
    }

private:
    // The text as it stands, should the parser ever give up.
    Block plain(const QString &markdown) const
    {
        // Escaping comes first; done after the line breaks were inserted, it would turn the <br/>
        // tags into visible text.
        QString escaped = markdown.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
        return {false, wrap(escaped, false)};
    }

    QString wrap(const QString &body, bool quote) const
    {
        QString style = QStringLiteral("color:%1; font-size:%2px; font-family:'Inter',"
                                       "'Segoe UI Emoji','Noto Color Emoji','Apple Color Emoji';")
                            .arg(cssColor(quote ? m_style.quote : m_style.text),
                                 QString::number(m_style.pixelSize));
        if (quote)
            style += QStringLiteral(" font-style:italic;");
        // Both values are filled in by one arg() call, so a "%1" typed in the message is not taken
        // for a placeholder.
        return QStringLiteral("<div style=\"%1\">%2</div>").arg(style, body);
    }

    // The collected text becomes a block of its own.
    void flush(bool quote)
    {
        // Nothing collected gives no block, so an empty quotation or a message that starts with a
        // quotation adds no blank one.
        if (!m_html.isEmpty())
            m_blocks.append({quote, wrap(m_html, quote)});
        m_html.clear();
        // The next block is laid out by itself, so its first paragraph gets no margin.
        m_blockStarted = false;
    }

    // Blocks after the first one at their level are set apart a little.
    QString topMargin()
    {
        // Reading the margin also marks the level as started, so this has to be called exactly
        // once per block written.
        const int margin = m_blockStarted ? kBlockSpacing : 0;
        m_blockStarted = true;
        return QStringLiteral("margin-top:%1px; margin-bottom:0px;").arg(margin);
    }

    void enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
            // Text before an outermost quotation is closed off as a normal block. With "a", "> b"
            // and "c" as separate paragraphs, the flushes here, on leaving and at the end give
            // three blocks, the middle one marked as a quotation.
            if (m_quoteDepth++ == 0) {
                flush(false);
            } else {
                // Quotations within quotations are indented a step further.
                m_html += QStringLiteral("<div style=\"%1 margin-left:12px;\">").arg(topMargin());
                // The first block inside the indented div starts flush with its top.
                m_blockStarted = false;
            }
            break;
        case MD_BLOCK_UL:
            m_html += QStringLiteral("<ul style=\"%1 -qt-list-indent:1;\">").arg(topMargin());
            break;
        case MD_BLOCK_OL:
            m_html += QStringLiteral("<ol start=\"%1\" style=\"%2 -qt-list-indent:1;\">")
                          .arg(static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start)
                          .arg(topMargin());
            break;
        case MD_BLOCK_LI:
            m_html += QStringLiteral("<li>");
            // Each item is a level of its own, so its first paragraph or nested list sits right at
            // the bullet, without a gap.
            m_blockStarted = false;
            break;
        case MD_BLOCK_HR:
            m_html += QStringLiteral("<hr/>");
            break;
        case MD_BLOCK_H: {
            const unsigned level = static_cast<MD_BLOCK_H_DETAIL *>(detail)->level;
            // With the default 15 pixels, headings are 20, 18 and, from level 3 on, 16 pixels
            // high.
            const int size = m_style.pixelSize + (level <= 1 ? 5 : level == 2 ? 3 : 1);
            m_html += QStringLiteral("<p style=\"%1 font-size:%2px; font-weight:bold;\">")
                          .arg(topMargin(), QString::number(size));
            break;
        }
        case MD_BLOCK_CODE:
            m_html += QStringLiteral("<pre style=\"%1\">").arg(topMargin());
            break;
        case MD_BLOCK_P:
            m_html += QStringLiteral("<p style=\"%1\">").arg(topMargin());
            break;
        default:
            // The document itself, and tables and raw HTML, which are not
            // enabled: nothing of their own.
            break;
        }
    }

    void leaveBlock(MD_BLOCKTYPE type)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
            // Counterpart of the counting in enterBlock(): only the outermost quotation is flushed
            // as one, while inner ones just close their div and stay within it.
            if (--m_quoteDepth == 0) {
                flush(true);
            } else {
                m_html += QStringLiteral("</div>");
                m_blockStarted = true;
            }
            break;
        case MD_BLOCK_UL:
            m_html += QStringLiteral("</ul>");
            // The items have cleared the flag, and items of a tight list hold no paragraph to set
            // it again; without this line the paragraph after the list would get no gap.
            m_blockStarted = true;
            break;
        case MD_BLOCK_OL:
            m_html += QStringLiteral("</ol>");
            m_blockStarted = true;
            break;
        case MD_BLOCK_LI:
            m_html += QStringLiteral("</li>");
            break;
        case MD_BLOCK_H:
        case MD_BLOCK_P:
            m_html += QStringLiteral("</p>");
            break;
        case MD_BLOCK_CODE:
            m_html += QStringLiteral("</pre>");
            break;
        default:
            break;
        }
    }

    void enterSpan(MD_SPANTYPE type, void *detail)
    {
        switch (type) {
        case MD_SPAN_EM:
            m_html += QStringLiteral("<i>");
            break;
        case MD_SPAN_STRONG:
            m_html += QStringLiteral("<b>");
            break;
        case MD_SPAN_DEL:
            m_html += QStringLiteral("<s>");
            break;
        case MD_SPAN_CODE:
            m_html += QStringLiteral("<code>");
            break;
        case MD_SPAN_A: {
            // The address arrives with its entities decoded, so it has to be escaped again before
            // it goes into the href attribute.
            QString href = attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href);
            // E-mail autolinks come without their scheme.
            if (href.contains(QLatin1Char('@')) && !href.contains(QLatin1Char(':')))
                href.prepend(QStringLiteral("mailto:"));
            const QString look = QStringLiteral("<span style=\"color:%1; "
                                                "text-decoration:underline;\">")
                                     .arg(cssColor(m_style.link));
            // leaveSpan() tests the same linksActive to close what is opened here, so the style
            // must not change during a render.
            if (m_style.linksActive)
                m_html += QStringLiteral("<a href=\"%1\">").arg(href.toHtmlEscaped()) + look;
            else
                m_html += look;
            break;
        }
        case MD_SPAN_IMG:
            // Only the alternative text is drawn; nothing is loaded.
            ++m_imageDepth;
            break;
        default:
            break;
        }
    }

    void leaveSpan(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM:
            m_html += QStringLiteral("</i>");
            break;
        case MD_SPAN_STRONG:
            m_html += QStringLiteral("</b>");
            break;
        case MD_SPAN_DEL:
            m_html += QStringLiteral("</s>");
            break;
        case MD_SPAN_CODE:
            m_html += QStringLiteral("</code>");
            break;
        case MD_SPAN_A:
            // Closes in reverse order of opening: the coloured span lies inside the anchor.
            m_html
                += m_style.linksActive ? QStringLiteral("</span></a>") : QStringLiteral("</span>");
            break;
        case MD_SPAN_IMG:
            --m_imageDepth;
            break;
        default:
            break;
        }
    }

    void text(MD_TEXTTYPE type, const QString &text)
    {
        switch (type) {
        case MD_TEXT_NULLCHAR:
            m_html += QChar(0xFFFD);
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            // A new line typed in a message stays a new line.
            m_html += m_imageDepth > 0 ? QStringLiteral(" ") : QStringLiteral("<br/>");
            break;
        case MD_TEXT_ENTITY:
            // Decoded first, then escaped: "&lt;" becomes "<" and goes out as "&lt;" again, where
            // the bare character would open a tag. Unknown entities show up as typed.
            m_html += decodeEntity(text).toHtmlEscaped();
            break;
        default:
            // Covers normal text and code alike; line ends inside code stay as they are, and the
            // surrounding <pre> preserves them.
            m_html += text.toHtmlEscaped();
            break;
        }
    }

    // Only a reference, so the style passed in has to outlive the renderer; toBlocks() uses it
    // within a single expression.
    const Style &m_style;
    QList<Block> m_blocks;
    QString m_html;
    bool m_blockStarted = false;
    int m_quoteDepth = 0;
    int m_imageDepth = 0;
};

} // namespace

QList<Block> toBlocks(const QString &markdown, const Style &style)
{
    // Blank input returns early, but other input can also end up with no blocks, such as a lone
    // ">".
    if (markdown.trimmed().isEmpty())
        return {};
    return Renderer(style).render(markdown);
}

QString toRichText(const QString &markdown, const Style &style)
{
    // Each block keeps its own div, so quotations stay italic and in their own colour even though
    // the flag for the bar is dropped.
    QString html;
    for (const Block &block : toBlocks(markdown, style))
        html += block.html;
    return html;
}

} // namespace MarkdownText
