/*
 * Hands links, local files and e-mail drafts to the desktop and puts text onto the clipboard.
 * Every opening ends in open(), which uses the replacement held by opener() if there is one, else
 * the system's handler. The scheme check sits in openLink() alone; the other two openers build
 * their address themselves.
 */
#include "core/desktop_share.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrlQuery>

namespace DesktopShare {

namespace {

std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> replacement;
    return replacement;
}

bool open(const QUrl &url)
{
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

} // namespace

bool isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // "mailto:?subject=x" passes without a recipient, while a bare "mailto:" has nothing to open
    // and is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty() || url.hasQuery();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return false;
}

bool openLink(const QString &link)
{
    // Strict mode makes a malformed address invalid instead of repairing it, so isOpenableLink()
    // refuses it.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!isOpenableLink(url))
        return false;
    return open(url);
}

bool openLocalFile(const QString &path)
{
    return open(QUrl::fromLocalFile(path));
}

void copyText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QUrl emailDraftUrl(const QString &subject, const QString &body)
{
    QUrlQuery query;
    // Each value is percent-encoded whole, so "&" or "=" inside cannot split it.
    query.addQueryItem(QStringLiteral("subject"),
                       QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    // No path means no recipient; that is left to the user.
    QUrl url(QStringLiteral("mailto:"));
    url.setQuery(query);
    return url;
}

bool openEmailDraft(const QString &subject, const QString &body)
{
    return open(emailDraftUrl(subject, body));
}

void setOpenerForTesting(std::function<bool(const QUrl &)> replacement)
{
    opener() = std::move(replacement);
}

} // namespace DesktopShare
