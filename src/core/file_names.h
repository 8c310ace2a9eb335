#pragma once

#include <QString>
#include <QUrl>

// File names that come from server data (message contents, addresses) are
// made safe before they are joined to a folder: no separators, no "." or
// "..", nothing a desktop file system refuses, never empty.
namespace FileNames {

inline constexpr QStringView kFallbackName = u"file";

// The name as a single, harmless path component.
QString sanitize(const QString &name);
// The last segment of an address's path (query and fragment left out,
// percent-escapes decoded), sanitised.
QString fromUrl(const QUrl &url);
QString fromUrl(const QString &url);
// The name joined to the folder, always inside it.
QString joinSafely(const QString &folder, const QString &name);

} // namespace FileNames
