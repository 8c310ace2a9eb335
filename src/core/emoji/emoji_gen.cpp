// Build-time tool: turns Unicode's emoji-test.txt and CLDR's English
// annotations into the compact table the emoji picker reads from the
// resources (see emoji_catalog.h for the format).
//
//   nimbo_emoji_gen <emoji-test.txt> <annotations/en.xml> <annotationsDerived/en.xml> <out>
//
// Only fully-qualified emoji are kept, in the file's order, under their
// group; a skin-tone variant goes under its base, and only the five variants
// that use one tone throughout (mixed pairs such as two people of different
// tones would make the tone popup a grid of 25). Components (lone skin-tone
// modifiers, hair styles) are not emoji of their own and are dropped.

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <cstdio>

namespace {

struct Entry
{
    QString text;
    QString name;
    QStringList tones;
};

struct Group
{
    QString name;
    QList<Entry> entries;
};

bool isSkinTone(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// The sequence without skin tones and presentation selectors: the key under
// which a variant finds its base.
QString baseKey(const QList<char32_t> &codePoints)
{
    QString key;
    for (char32_t c : codePoints) {
        if (!isSkinTone(c) && c != 0xFE0F)
            key += QString::fromUcs4(&c, 1);
    }
    return key;
}

// Keywords by emoji (without presentation selectors), the spoken name first.
bool readAnnotations(const QString &path, QHash<QString, QStringList> &keywords)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("annotation"))
            continue;
        QString cp = xml.attributes().value(QLatin1String("cp")).toString();
        cp.remove(QChar(0xFE0F));
        const bool tts = xml.attributes().value(QLatin1String("type")) == QLatin1String("tts");
        const QString text = xml.readElementText();
        QStringList &words = keywords[cp];
        for (const QString &part : text.split(QLatin1Char('|'))) {
            const QString word = part.trimmed();
            if (word.isEmpty())
                continue;
            if (tts)
                words.prepend(word);
            else
                words.append(word);
        }
    }
    return !xml.hasError();
}

// The searchable words: lower case, split at spaces and punctuation,
// each once.
QString wordsOf(const QStringList &phrases)
{
    static const QRegularExpression separators(QStringLiteral("[\\s:,;()\"“”!?.]+"));
    QStringList words;
    QSet<QString> seen;
    for (const QString &phrase : phrases) {
        for (const QString &word : phrase.toLower().split(separators, Qt::SkipEmptyParts)) {
            if (!seen.contains(word)) {
                seen.insert(word);
                words.append(word);
            }
        }
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr,
                     "usage: nimbo_emoji_gen emoji-test.txt annotations.xml "
                     "annotationsDerived.xml out\n");
        return 2;
    }
    QHash<QString, QStringList> keywords;
    if (!readAnnotations(args.at(2), keywords) || !readAnnotations(args.at(3), keywords)) {
        std::fprintf(stderr, "nimbo_emoji_gen: cannot read the CLDR annotations\n");
        return 1;
    }
    QFile test(args.at(1));
    if (!test.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "nimbo_emoji_gen: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }

    QList<Group> groups;
    // Base key -> (group, entry) of the base emoji.
    QHash<QString, std::pair<qsizetype, qsizetype>> bases;
    int emojiCount = 0;
    while (!test.atEnd()) {
        const QString line = QString::fromUtf8(test.readLine()).trimmed();
        if (line.startsWith(QLatin1String("# group:"))) {
            groups.append(Group{line.mid(8).trimmed(), {}});
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || groups.isEmpty())
            continue;
        // "1F44D 1F3FB ; fully-qualified # 👍🏻 E1.0 thumbs up: light skin tone"
        const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
        const qsizetype hash = line.indexOf(QLatin1Char('#'), semicolon);
        if (semicolon < 0 || hash < 0)
            continue;
        if (line.mid(semicolon + 1, hash - semicolon - 1).trimmed()
            != QLatin1String("fully-qualified"))
            continue;
        QList<char32_t> codePoints;
        bool ok = true;
        for (const QString &hex : line.left(semicolon).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            codePoints.append(hex.toUInt(&ok, 16));
        if (!ok || codePoints.isEmpty())
            continue;
        const QString text = QString::fromUcs4(codePoints.constData(), codePoints.size());
        // After the emoji: the version ("E1.0"), then the name.
        const QString comment = line.mid(hash + 1).trimmed();
        const qsizetype version = comment.indexOf(QLatin1String(" E"));
        const qsizetype nameStart = comment.indexOf(QLatin1Char(' '), version + 2);
        const QString name = nameStart < 0 ? QString() : comment.mid(nameStart + 1).trimmed();

        QSet<char32_t> tones;
        for (char32_t c : codePoints) {
            if (isSkinTone(c))
                tones.insert(c);
        }
        const QString key = baseKey(codePoints);
        if (!tones.isEmpty()) {
            const auto base = bases.constFind(key);
            if (tones.size() == 1 && base != bases.cend()) {
                groups[base->first].entries[base->second].tones.append(text);
                ++emojiCount;
            }
            continue;
        }
        Group &group = groups.last();
        bases.insert(key, {groups.size() - 1, group.entries.size()});
        group.entries.append(Entry{text, name, {}});
        ++emojiCount;
    }

    QByteArray out;
    for (const Group &group : std::as_const(groups)) {
        if (group.entries.isEmpty())
            continue;
        out += '@' + group.name.toUtf8() + '\n';
        for (const Entry &entry : group.entries) {
            QString plain = entry.text;
            plain.remove(QChar(0xFE0F));
            QStringList phrases = keywords.value(plain);
            phrases.prepend(entry.name);
            out += entry.text.toUtf8() + '\t' + wordsOf(phrases).toUtf8();
            if (!entry.tones.isEmpty())
                out += '\t' + entry.tones.join(QLatin1Char(' ')).toUtf8();
            out += '\n';
        }
    }
    QSaveFile file(args.at(4));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "nimbo_emoji_gen: cannot write %s\n", qPrintable(args.at(4)));
        return 1;
    }
    std::printf("nimbo_emoji_gen: %d emoji, %lld bytes\n", emojiCount,
                static_cast<long long>(out.size()));
    return 0;
}
