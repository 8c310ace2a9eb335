#pragma once

#include <QString>
#include <QStringList>

// Makes the desktop start this program for "nimbomessenger:" links, with the
// link as one argument. Linux: a desktop entry in
// $XDG_DATA_HOME/applications made the default handler of
// x-scheme-handler/nimbomessenger through xdg-mime. Windows: the URL protocol
// under HKCU\Software\Classes\nimbomessenger.
namespace SchemeRegistration {

struct Result
{
    bool ok = false;
    QString message; // what was written, or why it failed
};

inline constexpr const char *kScheme = "nimbomessenger";
inline constexpr const char *kDesktopFileName = "nimbo-messenger.desktop";

// Registers program (an absolute path) with its profile folder, if any, so
// that links open in that profile's instance.
Result registerScheme(const QString &program, const QString &profile);

// The command of the desktop entry: the arguments, each quoted where the
// desktop entry format requires it, then the link's field code %u.
QString desktopExec(const QStringList &arguments);
// The whole desktop entry.
QString desktopEntry(const QStringList &arguments);

} // namespace SchemeRegistration
