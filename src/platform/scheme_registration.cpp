/*
 * Registers the nimbomessenger link scheme for the current user. registerScheme builds one
 * argument list, the program path and an optional profile, and hands it to the platform's branch:
 * registry values on Windows, elsewhere a desktop entry file and then an xdg-mime call. The
 * entry's text comes from desktopEntry, which takes its command from desktopExec. The file has to
 * be in place before xdg-mime runs, because that call refers to it by name. No state is kept
 * between calls, and failures come back as a Result with a message.
 */
#include "platform/scheme_registration.h"

#include <QDir>
#include <algorithm>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace SchemeRegistration {

namespace {

// One argument of an Exec key, quoted only when it holds a reserved
// character: xdg-open without a desktop environment splits the command at
// blanks and would pass quotes on as part of the arguments. Inside quotes the
// characters '"', '`', '$' and '\' take a backslash, and the entry's string
// escaping then doubles every backslash; a literal '%' is written '%%'.
QString quoteArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes too, or it would vanish between the blanks that separate its
    // neighbours.
    const bool needsQuotes = argument.isEmpty()
        || std::any_of(argument.cbegin(), argument.cend(),
                       [](QChar c) { return reserved.contains(c); });
    QString quoted;
    quoted.reserve(argument.size() + 8);
    // For example, a$b becomes "a\\$b" and one backslash becomes four. 100% becomes 100%% without
    // quotes, since a percent sign is not in the reserved set. A raw newline would end the Exec
    // line, so it is spelled as an escape.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else if (c == QLatin1Char('\n'))
            quoted += QStringLiteral("\\n");
        else
            quoted += c;
    }
    return needsQuotes ? QLatin1Char('"') + quoted + QLatin1Char('"') : quoted;
}

#ifdef Q_OS_WIN
Result registerWindows(const QStringList &arguments)
{
    QStringList command;
    for (const QString &argument : arguments)
        command << QLatin1Char('"') + QDir::toNativeSeparators(argument) + QLatin1Char('"');
    command << QStringLiteral("\"%1\"");
    QSettings classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\nimbomessenger"),
                      QSettings::NativeFormat);
    // QSettings maps the name Default to the unnamed default value of a registry key.
    classes.setValue(QStringLiteral("Default"), QStringLiteral("URL:Nimbo Messenger"));
    // Windows treats a class key as a URL scheme when it has a value of this name.
    classes.setValue(QStringLiteral("URL Protocol"), QString());
    classes.setValue(QStringLiteral("shell/open/command/Default"), command.join(QLatin1Char(' ')));
    // Forces the write now, so that the status below reflects it.
    classes.sync();
    if (classes.status() != QSettings::NoError)
        return {false, QStringLiteral("the registry refused the URL protocol")};
    return {true, QStringLiteral("HKCU\\Software\\Classes\\nimbomessenger")};
}
#endif

} // namespace

QString desktopExec(const QStringList &arguments)
{
    QStringList parts;
    for (const QString &argument : arguments)
        parts << quoteArgument(argument);
    // Added after the quoting on purpose: quoteArgument would double the percent sign and turn the
    // field code into plain text.
    parts << QStringLiteral("%u");
    return parts.join(QLatin1Char(' '));
}

QString desktopEntry(const QStringList &arguments)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Nimbo Messenger\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/nimbomessenger;\n")
        .arg(desktopExec(arguments));
}

Result registerScheme(const QString &program, const QString &profile)
{
    QStringList arguments{QFileInfo(program).absoluteFilePath()};
    if (!profile.isEmpty())
        arguments << QStringLiteral("--profile") << QDir(profile).absolutePath();
#ifdef Q_OS_WIN
    return registerWindows(arguments);
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {false, QStringLiteral("no folder for desktop entries")};
    const QString path = folder + QLatin1Char('/') + QLatin1String(kDesktopFileName);
    // The content goes to a temporary file that replaces the old entry only in commit, which also
    // reports earlier write errors. A failure therefore leaves an existing entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    file.write(desktopEntry(arguments).toUtf8());
    if (!file.commit())
        return {false, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};

    // The entry becomes the scheme's default handler; no shell is involved.
    QProcess xdgMime;
    xdgMime.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("default"), QLatin1String(kDesktopFileName),
                   QStringLiteral("x-scheme-handler/nimbomessenger")});
    // Blocks the calling thread for up to 20 seconds. An xdg-mime that cannot be started ends here
    // as well, because waitForFinished then returns false. The entry already written stays on
    // disk.
    if (!xdgMime.waitForFinished(20000) || xdgMime.exitStatus() != QProcess::NormalExit
        || xdgMime.exitCode() != 0) {
        return {false,
                QStringLiteral("%1 written, but xdg-mime failed: %2")
                    .arg(path,
                         xdgMime.errorString()
                             + QString::fromLocal8Bit(xdgMime.readAllStandardError()))};
    }
    return {true, path};
#endif
}

} // namespace SchemeRegistration
