#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Opening links and files with the system's handlers, and the small share
// layer of this client: desktops have no common "share" facility, so sharing
// offers what every desktop can do with a file address.
namespace DesktopShare {

enum class Method {
    CopyLink, // the address onto the clipboard
    EmailDraft, // a new e-mail with the address in its body
    OpenWith, // the downloaded file in its default application
};

// Only web and e-mail links leave the client; anything else (file:,
// javascript:, custom schemes) is refused.
bool isOpenableLink(const QUrl &url);
// Opens an openable link with the system's handler; false when refused or
// when no handler took it.
bool openLink(const QString &link);
// Opens a local file with its default application.
bool openLocalFile(const QString &path);
// Puts the text onto the clipboard.
void copyText(const QString &text);
// Opens a new e-mail in the user's mail program.
bool openEmailDraft(const QString &subject, const QString &body);
// The mailto: address of such a draft.
QUrl emailDraftUrl(const QString &subject, const QString &body);

// Tests replace the system's handler; an empty function restores it.
void setOpenerForTesting(std::function<bool(const QUrl &)> opener);

} // namespace DesktopShare
