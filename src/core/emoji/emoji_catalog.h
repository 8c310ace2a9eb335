#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The emoji the picker offers, by group, with their skin-tone variants and
// English keywords. The table is made at build time from Unicode's
// emoji-test.txt and CLDR's annotations (emoji_gen.cpp) and read from the
// resources; each line is
//   "@" group name                         a group begins
//   emoji TAB words [TAB tone tone ...]    an emoji of it
// with the words in lower case, separated by spaces.
class EmojiCatalog
{
public:
    struct Emoji
    {
        QString text;
        // The five one-tone variants, light to dark; empty for most.
        QStringList tones;
        // " word word ... ": a word begins after each space.
        QString words;
    };
    struct Group
    {
        QString name;
        QList<qsizetype> emoji; // indices into all()
    };

    // The process-wide catalog: the built-in table, keeping only what the
    // colour emoji font can draw. Read on first use.
    static const EmojiCatalog &instance();
    // A table in the format above; drawable decides which emoji stay (a
    // base that cannot be drawn goes with its tones).
    static EmojiCatalog parse(const QByteArray &table,
                              const std::function<bool(const QString &)> &drawable = {});
    // The built-in table as the generator wrote it.
    static QByteArray builtInTable();
    // True when the colour emoji font has a glyph for every code point of
    // the sequence (joiners and presentation selectors aside). Without such
    // a font installed everything counts as drawable.
    static bool fontCanDraw(const QString &emoji);
    // The family of that font ("Noto Color Emoji" here), empty without one.
    static QString colourFontFamily();

    const QList<Group> &groups() const { return m_groups; }
    const QList<Emoji> &all() const { return m_emoji; }
    QStringList emojiOfGroup(qsizetype group) const;
    // The tone variants of a base emoji (empty when it has none).
    QStringList tonesOf(const QString &base) const;
    bool hasTones(const QString &base) const { return !tonesOf(base).isEmpty(); }
    // Emoji whose words begin with every word of the query (any case), in
    // the catalog's order; a blank query finds nothing.
    QStringList search(const QString &query) const;

private:
    QList<Group> m_groups;
    QList<Emoji> m_emoji;
    QHash<QString, qsizetype> m_index;
};

// The emoji chosen lately in this process, the latest first, each once.
// Not kept across runs.
class EmojiRecents
{
public:
    static constexpr int kLimit = 28;
    static QStringList list();
    static void add(const QString &emoji);
    static void clear();
};
