// File names taken from server data before they are joined to a folder.
#include "core/file_names.h"
#include "fuzz_target.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    for (const QString &name : {FileNames::sanitize(text), FileNames::fromUrl(text)}) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."));
        FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    }
    // Joined to a folder, it always stays inside it.
    const QString folder = QStringLiteral("/tmp/nimbo-fuzz-folder");
    const QString joined = QDir::cleanPath(FileNames::joinSafely(folder, text));
    FUZZ_CHECK(QFileInfo(joined).absolutePath() == folder);
    return 0;
}
