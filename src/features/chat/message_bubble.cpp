/*
 * Turns one message and the current theme into what a bubble draws. The setters store the inputs
 * and announce changes; the getters keep no cache and compute colours, text blocks, addresses and
 * sticker facts afresh on each read. Most of them start from shownText(), so a translation
 * replaces the content everywhere at once, and from isMine(), which decides the colours. Opening a
 * file stands apart: it is a static coroutine that downloads to a temporary path and needs no
 * living bubble.
 */
#include "message_bubble.h"

#include "core/desktop_share.h"
#include "core/file_download.h"
#include "core/navigator.h"
#include "core/network_images.h"
#include "core/theme_service.h"
#include "core/upload_service.h"
#include "core/widgets/glass_media_viewer.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QSet>

Q_LOGGING_CATEGORY(lcBubble, "nimbo.bubble")

namespace {

const QColor kOtherDark(0x18, 0x25, 0x33);
const QColor kNearBlack(0x1A, 0x1A, 0x1A);

// A colour between two others: for opaque dim texts and bars on a bubble.
QColor mix(const QColor &front, const QColor &back, qreal amount)
{
    // Blends each channel linearly and leaves the result opaque. White at 0.6 over the dark
    // incoming bubble gives a red value of 255 * 0.6 + 24 * 0.4, about 163.
    return QColor::fromRgbF(front.redF() * amount + back.redF() * (1 - amount),
                            front.greenF() * amount + back.greenF() * (1 - amount),
                            front.blueF() * amount + back.blueF() * (1 - amount));
}

bool isDark()
{
    return ThemeService::instance().isDark();
}

int accentIndex()
{
    return ThemeService::instance().accentColorIndex();
}

} // namespace

MessageBubbleState::MessageBubbleState(QObject *parent) : QObject(parent)
{
    // Colours and rich text depend on the theme and on the inputs, so both sources end in
    // lookChanged. Properties notified by inputChanged alone are not read again on a theme change;
    // a new theme-dependent property has to use lookChanged.
    connect(&ThemeService::instance(), &ThemeService::changed, this,
            &MessageBubbleState::lookChanged);
    connect(this, &MessageBubbleState::inputChanged, this, &MessageBubbleState::lookChanged);
}

void MessageBubbleState::classBegin()
{
    // QML calls this before it sets the properties, so the provider is in place before the first
    // picture address is used. Outside QML there is no engine and nothing is registered.
    if (QQmlEngine *engine = qmlEngine(this))
        NetworkImages::registerProvider(*engine);
}

// Statics -----------------------------------------------------------------

QColor MessageBubbleState::bubbleColor(bool mine, int accent, bool dark)
{
    // The accent plays no part in incoming bubbles.
    if (!mine)
        return dark ? kOtherDark : QColor(Qt::white);
    static const QColor own[] = {
        QColor(0x2B, 0x52, 0x78), // blue
        QColor(0x2B, 0x52, 0x40), // green
        QColor(0x3D, 0x2B, 0x52), // purple
        QColor(0x52, 0x4E, 0x2B), // orange
        QColor(0x52, 0x2B, 0x3D), // pink
        QColor(0x2B, 0x4F, 0x52), // cyan
    };
    // An index outside the table is held at its ends: -1 gives blue, 9 gives cyan. A new accent
    // has to be added in the order of the accent indexes.
    return own[qBound(0, accent, int(std::size(own)) - 1)];
}

QColor MessageBubbleState::textColor(bool mine, bool dark)
{
    return mine || dark ? QColor(Qt::white) : kNearBlack;
}

QColor MessageBubbleState::linkColor(bool mine, bool dark)
{
    // A lighter blue where the bubble is dark, so links stay readable.
    return mine || dark ? QColor(0x6C, 0xB8, 0xF5) : QColor(0x1A, 0x73, 0xE8);
}

// The extension must come without its dot and in lower case, because the comparison is exact. The
// table is built once, and the first matching row wins.
MessageBubbleState::FileIcon MessageBubbleState::fileIconFor(const QString &extension, bool mine)
{
    struct Entry
    {
        QStringList extensions;
        const char *icon;
        QColor color;
    };
    static const QList<Entry> table{
        {{QStringLiteral("pdf")}, "picture_as_pdf", QColor(0xE5, 0x39, 0x35)},
        {{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("txt"),
          QStringLiteral("rtf")},
         "description",
         QColor(0x1E, 0x88, 0xE5)},
        {{QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("csv")},
         "table_chart",
         QColor(0x43, 0xA0, 0x47)},
        {{QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"),
          QStringLiteral("tar")},
         "folder_zip",
         QColor(0xFB, 0x8C, 0x00)},
        {{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a")},
         "audio_file",
         QColor(0x8E, 0x24, 0xAA)},
    };
    for (const Entry &entry : table) {
        if (entry.extensions.contains(extension))
            return {QString::fromLatin1(entry.icon), entry.color};
    }
    // An unknown or missing extension gets the generic icon, paler on own bubbles because those
    // are dark.
    return {QStringLiteral("insert_drive_file"),
            mine ? QColor(0xCF, 0xD8, 0xDC) : QColor(0x1E, 0x88, 0xE5)};
}

QString MessageBubbleState::stickerAddressOf(const QString &key)
{
    // Blank keys and the deleted-message marker give no address. stickerMissing() is defined by
    // that empty result, so this one test also steers the video and animation checks.
    if (key.trimmed().isEmpty() || key == Records::kDeletedContent)
        return {};
    return UploadService::getPublicUrl(key);
}

QString MessageBubbleState::_formatDuration(qint64 milliseconds)
{
    // One format for the viewer and the voice player.
    return GlassMediaViewerState::_formatDuration(milliseconds);
}

qreal MessageBubbleState::voiceSliderMaximum(qint64 duration)
{
    // Until the duration is known the slider still needs a range that is not empty, hence 100.
    return duration > 0 ? qreal(duration) : 100.0;
}

qreal MessageBubbleState::voiceSliderValue(qint64 position, qint64 duration)
{
    // Players can report a position slightly past the end: 75200 of 75000 gives 75000. With an
    // unknown duration, a position of 4000 gives 100.
    return std::clamp(qreal(position), 0.0, voiceSliderMaximum(duration));
}

// Inputs ------------------------------------------------------------------

void MessageBubbleState::setInput(auto &field, const auto &value)
{
    // Setting an equal value emits nothing, which spares the bindings on all the derived
    // properties a new evaluation. Each input setter goes through here, so none can change a field
    // silently.
    if (field == value)
        return;
    field = value;
    emit inputChanged();
}

void MessageBubbleState::setRecord(const QVariantMap &record)
{
    setInput(m_record, record);
}

void MessageBubbleState::setKind(const QString &kind)
{
    // A missing kind counts as plain text, the same value the field starts with.
    setInput(m_kind, kind.isEmpty() ? QStringLiteral("TEXT") : kind);
}

void MessageBubbleState::setContent(const QString &content)
{
    setInput(m_content, content);
}

void MessageBubbleState::setTranslation(const QString &translation)
{
    setInput(m_translation, translation);
}

void MessageBubbleState::setCaption(const QString &caption)
{
    setInput(m_caption, caption);
}

void MessageBubbleState::setMine(bool mine)
{
    setInput(m_mine, mine);
}

void MessageBubbleState::setChatType(const QString &chatType)
{
    setInput(m_chatType, chatType);
}

void MessageBubbleState::setUploading(bool uploading)
{
    setInput(m_uploading, uploading);
}

// Derived -----------------------------------------------------------------

bool MessageBubbleState::isMine() const
{
    // Channel posts are all drawn as incoming.
    return m_mine && m_chatType != QLatin1String("CHANNEL");
}

QString MessageBubbleState::shownText() const
{
    // For files, pictures and stickers this text is the storage key rather than prose; mediaUrl(),
    // fileName() and stickerUrl() all read it from here.
    return m_translation.isEmpty() ? m_content : m_translation;
}

MarkdownText::Style MessageBubbleState::textStyle() const
{
    MarkdownText::Style style;
    style.text = textColor();
    style.link = linkColor(isMine(), isDark());
    // The quote colour is mixed from the text and the bubble instead of being made transparent, so
    // it follows both when the theme or accent changes.
    style.quote = mix(style.text, bubbleColor(), 0.72);
    style.pixelSize = kTextPixelSize;
    return style;
}

MarkdownText::Style MessageBubbleState::captionStyle() const
{
    MarkdownText::Style style = textStyle();
    style.pixelSize = kCaptionPixelSize;
    // Links in captions are drawn but do nothing.
    style.linksActive = false;
    return style;
}

QColor MessageBubbleState::quoteBarColor() const
{
    return mix(textColor(), bubbleColor(), 0.45);
}

namespace {

// The view reads the blocks by these two key names, so they must match what the property's
// description promises.
QVariantList asList(const QList<MarkdownText::Block> &blocks)
{
    QVariantList list;
    for (const MarkdownText::Block &block : blocks)
        list.append(QVariantMap{{QStringLiteral("quote"), block.quote},
                                {QStringLiteral("html"), block.html}});
    return list;
}

} // namespace

QVariantList MessageBubbleState::textBlocks() const
{
    return asList(MarkdownText::toBlocks(shownText(), textStyle()));
}

QVariantList MessageBubbleState::captionBlocks() const
{
    return asList(MarkdownText::toBlocks(m_caption, captionStyle()));
}

QString MessageBubbleState::mediaUrl() const
{
    const QString text = shownText();
    // The empty text is caught here so that no address is built from an empty key.
    return text.isEmpty() ? QString() : UploadService::getPublicUrl(text);
}

QString MessageBubbleState::localFile() const
{
    return m_record.value(QStringLiteral("localFile")).toString();
}

bool MessageBubbleState::showsLocalFile() const
{
    // The local copy counts only while the upload runs; afterwards the picture comes from the
    // server even if the record still names the file.
    return m_uploading && !localFile().isEmpty();
}

QUrl MessageBubbleState::imageSource() const
{
    if (showsLocalFile()) {
        const QUrl asUrl(localFile());
        return asUrl.isLocalFile() ? asUrl : QUrl::fromLocalFile(localFile());
    }
    return NetworkImages::source(mediaUrl());
}

QColor MessageBubbleState::bubbleColor() const
{
    return bubbleColor(isMine(), accentIndex(), isDark());
}

QColor MessageBubbleState::textColor() const
{
    return textColor(isMine(), isDark());
}

QColor MessageBubbleState::secondaryTextColor() const
{
    return mix(textColor(), bubbleColor(), 0.6);
}

bool MessageBubbleState::stickerIsVideo() const
{
    // The missing test comes first, so the deleted-message marker is never examined for an
    // extension.
    return !stickerMissing() && Records::isVideoStickerExtension(Records::extensionOf(shownText()));
}

bool MessageBubbleState::stickerIsAnimated() const
{
    return !stickerMissing() && Records::extensionOf(shownText()) == QLatin1String("gif");
}

QUrl MessageBubbleState::stickerImageSource() const
{
    return NetworkImages::source(stickerUrl());
}

QString MessageBubbleState::imageErrorText(const QString &address) const
{
    // The loader's own reason is preferred; the general sentence fills in when none was recorded
    // for this address.
    QString error = NetworkImages::instance().errorFor(address);
    if (error.isEmpty())
        error = QStringLiteral("не удалось загрузить изображение");
    return kImageErrorPrefix.toString() + error;
}

bool MessageBubbleState::openLink(const QString &link) const
{
    return DesktopShare::openLink(link);
}

// Opening files -------------------------------------------------------------

void MessageBubbleState::_openFile(const QString &url, const QString &fileName)
{
    // The returned task is dropped on purpose of the call: a QCoro task starts at once and runs on
    // without its handle, and openFile reports failures itself.
    openFile(url, fileName);
}

QCoro::Task<bool> MessageBubbleState::openFile(QString url, QString fileName)
{
    // A second click while the same file is on its way opens it only once.
    static QSet<QString> inFlight;
    // Running downloads are told apart by their target path, not by their address, because two
    // downloads to one path would write the same file.
    const QString path = FileDownload::temporaryPath(fileName);
    if (inFlight.contains(path))
        co_return false;
    inFlight.insert(path);

    const FileDownload::Result result = co_await FileDownload::toFile(QUrl(url), path);
    // Taken out as soon as the download ends, whatever its result, so a failed file can be tried
    // again with the next click.
    inFlight.remove(path);
    QString error = result.error;
    // Opening is tried only after a complete download. A file nobody can open gets its own text
    // and then takes the same log and notice path as a download error.
    if (result.ok && !DesktopShare::openLocalFile(path))
        error = QStringLiteral("нет приложения для этого файла");
    if (!error.isEmpty()) {
        qCWarning(lcBubble).noquote() << QStringLiteral("Open file error: ") + error;
        Notices::instance().show(kOpenFailedPrefix.toString() + error, Notices::Failure);
        co_return false;
    }
    co_return true;
}
