#include "core/file_names.h"

#include <QDir>

namespace FileNames {

namespace {

// Characters that separate paths or that Windows refuses in a name.
bool isForbidden(QChar c)
{
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
        return true;
    switch (c.unicode()) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

// Long names are cut to fit common file-system limits, keeping the extension.
QString limitLength(const QString &name)
{
    constexpr int kMaxBytes = 200;
    if (name.toUtf8().size() <= kMaxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - extension.size());
    while (!stem.isEmpty() && (stem + extension).toUtf8().size() > kMaxBytes)
        stem.chop(1);
    // Never leave half of a surrogate pair at the end.
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem + extension;
}

// Device names that Windows reserves whatever the extension ("con.txt").
bool isReservedOnWindows(const QString &name)
{
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList reserved{QStringLiteral("CON"), QStringLiteral("PRN"),
                                      QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (reserved.contains(stem))
        return true;
    return stem.size() == 4
        && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && stem.at(3) >= u'1' && stem.at(3) <= u'9';
}

} // namespace

QString sanitize(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe.append(isForbidden(c) ? QChar(u'_') : c);
    // Leading and trailing dots and spaces: hidden files, "..", and names
    // that Windows silently trims.
    qsizetype start = 0;
    while (start < safe.size() && (safe.at(start) == u'.' || safe.at(start).isSpace()))
        ++start;
    qsizetype end = safe.size();
    while (end > start && (safe.at(end - 1) == u'.' || safe.at(end - 1).isSpace()))
        --end;
    safe = limitLength(safe.mid(start, end - start));
    if (safe.isEmpty())
        return kFallbackName.toString();
    return isReservedOnWindows(safe) ? QLatin1Char('_') + safe : safe;
}

QString fromUrl(const QUrl &url)
{
    // Split while still encoded, so an escaped "/" stays inside its segment.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return sanitize(QUrl::fromPercentEncoding(segment.toUtf8()));
}

QString fromUrl(const QString &url)
{
    return fromUrl(QUrl(url));
}

QString joinSafely(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(sanitize(name));
}

} // namespace FileNames
