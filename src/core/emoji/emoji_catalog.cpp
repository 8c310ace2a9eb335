/*
 * Builds the picker's emoji from a text table and answers lookups by group, tone variants and
 * search words. On first use instance() reads the table from the resources, and parse() drops what
 * the colour font cannot draw. Groups and the index refer to emoji by position in one shared list.
 * The recently used ones live apart in a process-wide list, newest first, which is gone when the
 * process ends.
 */
#include "emoji_catalog.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRawFont>

Q_LOGGING_CATEGORY(lcEmoji, "nimbo.emoji")

namespace {

// The colour emoji fonts in the order the application's text falls back on
// them; the first one installed draws the picker.
const QStringList &colourFontFamilies()
{
    static const QStringList families{QStringLiteral("Segoe UI Emoji"),
                                      QStringLiteral("Noto Color Emoji"),
                                      QStringLiteral("Apple Color Emoji")};
    return families;
}

struct ColourFont
{
    QRawFont font;
    QString family;
    bool present = false;
};

const ColourFont &colourFont()
{
    // Looked up once and kept, so a font installed later goes unnoticed until a restart.
    static const ColourFont found = [] {
        ColourFont result;
        const QStringList installed = QFontDatabase::families();
        for (const QString &family : colourFontFamilies()) {
            if (!installed.contains(family))
                continue;
            QFont font(family);
            font.setPixelSize(28);
            result.font = QRawFont::fromFont(font);
            // Qt may substitute another font for the one asked for, so the family name is checked
            // too; otherwise the glyph tests would run against the wrong font.
            result.present = result.font.isValid() && result.font.familyName() == family;
            if (result.present) {
                result.family = family;
                break;
            }
        }
        if (!result.present)
            qCWarning(lcEmoji) << "No colour emoji font installed: every emoji is offered";
        return result;
    }();
    return found;
}

QStringList &recents()
{
    static QStringList list;
    return list;
}

} // namespace

const EmojiCatalog &EmojiCatalog::instance()
{
    static const EmojiCatalog catalog = parse(builtInTable(), &EmojiCatalog::fontCanDraw);
    return catalog;
}

QByteArray EmojiCatalog::builtInTable()
{
    QFile file(QStringLiteral(":/emoji/emoji.dat"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcEmoji) << "The emoji table is missing from the resources";
        return {};
    }
    return file.readAll();
}

QString EmojiCatalog::colourFontFamily()
{
    return colourFont().family;
}

bool EmojiCatalog::fontCanDraw(const QString &emoji)
{
    const ColourFont &colour = colourFont();
    if (!colour.present)
        return true;
    for (const char32_t c : emoji.toUcs4()) {
        // The zero-width joiner and variation selector 16 only steer how their neighbours are
        // drawn, and a font may lack glyphs for them. For U+2764 U+FE0F just U+2764 is tested.
        if (c == 0x200D || c == 0xFE0F)
            continue;
        if (!colour.font.supportsCharacter(c))
            return false;
    }
    return true;
}

// Reads one record per line: "@name" opens a group; any other line holds an emoji, its words and
// its tone variants, split by tabs, with spaces between variants. Only the emoji is required.
// Lines before the first group are skipped, and an empty drawable accepts everything.
EmojiCatalog EmojiCatalog::parse(const QByteArray &table,
                                 const std::function<bool(const QString &)> &drawable)
{
    EmojiCatalog catalog;
    const QString text = QString::fromUtf8(table);
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (line.front() == QLatin1Char('@')) {
            catalog.m_groups.append(Group{line.mid(1).toString(), {}});
            continue;
        }
        if (catalog.m_groups.isEmpty())
            continue;
        const QList<QStringView> fields = line.split(QLatin1Char('\t'));
        Emoji emoji{fields.at(0).toString(), {}, {}};
        if (emoji.text.isEmpty() || (drawable && !drawable(emoji.text)))
            continue;
        // The leading space lets search() find word beginnings, the first word included.
        if (fields.size() > 1)
            emoji.words = QLatin1Char(' ') + fields.at(1).toString();
        if (fields.size() > 2) {
            for (const QStringView tone :
                 fields.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (!drawable || drawable(tone.toString()))
                    emoji.tones.append(tone.toString());
            }
        }
        // The size before the append is the position this emoji is about to take, so both uses
        // must come before the append, which also moves the emoji away.
        catalog.m_index.insert(emoji.text, catalog.m_emoji.size());
        catalog.m_groups.last().emoji.append(catalog.m_emoji.size());
        catalog.m_emoji.append(std::move(emoji));
    }
    // Filtering can leave a group empty. Removing it does not touch m_emoji, so the stored
    // positions stay valid.
    catalog.m_groups.removeIf([](const Group &group) { return group.emoji.isEmpty(); });
    return catalog;
}

QStringList EmojiCatalog::emojiOfGroup(qsizetype group) const
{
    QStringList list;
    if (group < 0 || group >= m_groups.size())
        return list;
    list.reserve(m_groups.at(group).emoji.size());
    for (const qsizetype index : m_groups.at(group).emoji)
        list.append(m_emoji.at(index).text);
    return list;
}

QStringList EmojiCatalog::tonesOf(const QString &base) const
{
    const auto found = m_index.constFind(base);
    return found == m_index.cend() ? QStringList() : m_emoji.at(*found).tones;
}

QStringList EmojiCatalog::search(const QString &query) const
{
    QStringList prefixes;
    // Each query word must begin some word of the emoji, in any order: "he re" becomes " he" and "
    // re" and matches " red heart", but "ear" does not. Only the query is lowered, so the table's
    // words must be in lower case to match.
    for (const QString &word : query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        prefixes.append(QLatin1Char(' ') + word);
    QStringList found;
    if (prefixes.isEmpty())
        return found;
    for (const Emoji &emoji : m_emoji) {
        const bool all = std::all_of(prefixes.cbegin(), prefixes.cend(),
                                     [&](const QString &p) { return emoji.words.contains(p); });
        if (all)
            found.append(emoji.text);
    }
    return found;
}

QStringList EmojiRecents::list()
{
    return recents();
}

void EmojiRecents::add(const QString &emoji)
{
    if (emoji.isEmpty())
        return;
    QStringList &list = recents();
    // Removing first makes a repeated emoji move to the front instead of appearing twice.
    list.removeAll(emoji);
    list.prepend(emoji);
    while (list.size() > kLimit)
        list.removeLast();
}

void EmojiRecents::clear()
{
    recents().clear();
}
