#pragma once

#include "core/markdown_text.h"
#include "core/records.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What one message bubble draws, derived from the message list's roles and
// the theme: colours, the shown text as rich text, the media address, the
// file card and the sticker. The view (MessageBubble.qml) only lays it out.
class MessageBubbleState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Inputs: the list's roles and the conversation's context.
    Q_PROPERTY(QVariantMap record READ record WRITE setRecord NOTIFY inputChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY inputChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY inputChanged)
    Q_PROPERTY(QString translation READ translation WRITE setTranslation NOTIFY inputChanged)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY inputChanged)
    Q_PROPERTY(bool mine READ mine WRITE setMine NOTIFY inputChanged)
    Q_PROPERTY(QString chatType READ chatType WRITE setChatType NOTIFY inputChanged)
    Q_PROPERTY(bool uploading READ uploading WRITE setUploading NOTIFY inputChanged)
    // Derived.
    Q_PROPERTY(bool isMine READ isMine NOTIFY inputChanged)
    Q_PROPERTY(QString shownText READ shownText NOTIFY inputChanged)
    Q_PROPERTY(bool isTranslated READ isTranslated NOTIFY inputChanged)
    // The shown text and the caption as rich-text blocks:
    // [{"quote": bool, "html": text}]; quotation blocks get the bar.
    Q_PROPERTY(QVariantList textBlocks READ textBlocks NOTIFY lookChanged)
    Q_PROPERTY(QVariantList captionBlocks READ captionBlocks NOTIFY lookChanged)
    Q_PROPERTY(QColor quoteBarColor READ quoteBarColor NOTIFY lookChanged)
    Q_PROPERTY(QString mediaUrl READ mediaUrl NOTIFY inputChanged)
    Q_PROPERTY(bool showsLocalFile READ showsLocalFile NOTIFY inputChanged)
    Q_PROPERTY(QString localFile READ localFile NOTIFY inputChanged)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY inputChanged)
    Q_PROPERTY(QColor bubbleColor READ bubbleColor NOTIFY lookChanged)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY lookChanged)
    Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor NOTIFY lookChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY inputChanged)
    Q_PROPERTY(QString fileExtensionLabel READ fileExtensionLabel NOTIFY inputChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY inputChanged)
    Q_PROPERTY(QColor fileIconColor READ fileIconColor NOTIFY lookChanged)
    Q_PROPERTY(QString stickerUrl READ stickerUrl NOTIFY inputChanged)
    Q_PROPERTY(bool stickerMissing READ stickerMissing NOTIFY inputChanged)
    Q_PROPERTY(bool stickerIsVideo READ stickerIsVideo NOTIFY inputChanged)
    Q_PROPERTY(bool stickerIsAnimated READ stickerIsAnimated NOTIFY inputChanged)
    Q_PROPERTY(QUrl stickerImageSource READ stickerImageSource NOTIFY inputChanged)
    // The view's fixed texts.
    Q_PROPERTY(QString deletedText READ deletedText CONSTANT)
    Q_PROPERTY(QString translatedMarker READ translatedMarker CONSTANT)
public:
    explicit MessageBubbleState(QObject *parent = nullptr);

    static constexpr QStringView kTranslatedMarker = u"ПЕРЕВЕДЕНО";
    static constexpr QStringView kOpenFailedPrefix = u"Ошибка при открытии: ";
    static constexpr QStringView kImageErrorPrefix = u"Ошибка: ";
    static constexpr int kTextPixelSize = 15;
    static constexpr int kCaptionPixelSize = 14;

    struct FileIcon
    {
        QString icon; // Material icon name
        QColor color;
    };

    // Own bubbles take their colour from the accent; others' from the theme.
    static QColor bubbleColor(bool mine, int accent, bool dark);
    // White in own bubbles and in the dark theme, near-black otherwise.
    static QColor textColor(bool mine, bool dark);
    static QColor linkColor(bool mine, bool dark);
    static FileIcon fileIconFor(const QString &extension, bool mine);
    // The address of a sticker key; "" when there is nothing to draw.
    static QString stickerAddressOf(const QString &key);

    QVariantMap record() const { return m_record; }
    void setRecord(const QVariantMap &record);
    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    QString content() const { return m_content; }
    void setContent(const QString &content);
    QString translation() const { return m_translation; }
    void setTranslation(const QString &translation);
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    bool mine() const { return m_mine; }
    void setMine(bool mine);
    QString chatType() const { return m_chatType; }
    void setChatType(const QString &chatType);
    bool uploading() const { return m_uploading; }
    void setUploading(bool uploading);

    bool isMine() const;
    QString shownText() const;
    bool isTranslated() const { return !m_translation.isEmpty(); }
    QVariantList textBlocks() const;
    QVariantList captionBlocks() const;
    QColor quoteBarColor() const;
    // The styles behind the blocks.
    MarkdownText::Style textStyle() const;
    MarkdownText::Style captionStyle() const;
    QString mediaUrl() const;
    QString localFile() const;
    bool showsLocalFile() const;
    QUrl imageSource() const;
    QColor bubbleColor() const;
    QColor textColor() const;
    QColor secondaryTextColor() const;
    QString fileName() const { return Records::fileNameOf(shownText()); }
    QString fileExtension() const { return Records::extensionOf(fileName()); }
    QString fileExtensionLabel() const { return fileExtension().toUpper(); }
    QString fileIcon() const { return fileIconFor(fileExtension(), isMine()).icon; }
    QColor fileIconColor() const { return fileIconFor(fileExtension(), isMine()).color; }
    QString stickerUrl() const { return stickerAddressOf(shownText()); }
    bool stickerMissing() const { return stickerUrl().isEmpty(); }
    bool stickerIsVideo() const;
    bool stickerIsAnimated() const;
    QUrl stickerImageSource() const;
    QString deletedText() const { return Records::kDeletedContent.toString(); }
    QString translatedMarker() const { return kTranslatedMarker.toString(); }

    // The voice player's times: minutes within the hour, ":", two-digit
    // seconds ("1:15").
    Q_INVOKABLE static QString _formatDuration(qint64 milliseconds);
    // Its slider: the duration as the range when known, else 0..100; the
    // position held within the range.
    Q_INVOKABLE static qreal voiceSliderMaximum(qint64 duration);
    Q_INVOKABLE static qreal voiceSliderValue(qint64 position, qint64 duration);

    // The failure drawing's text for the picture at the address.
    Q_INVOKABLE QString imageErrorText(const QString &address) const;
    // Opens a link of the text with the system's handler (web and e-mail only).
    Q_INVOKABLE bool openLink(const QString &link) const;
    // Downloads the file into the temporary folder and opens it with its
    // default application; a failure shows a notice. Not tied to the bubble:
    // the file still opens when the bubble has scrolled away meanwhile.
    Q_INVOKABLE void _openFile(const QString &url, const QString &fileName);
    static QCoro::Task<bool> openFile(QString url, QString fileName);

    // The engine that shows this bubble gets the picture provider.
    void classBegin() override;
    void componentComplete() override { }

signals:
    void inputChanged();
    void lookChanged();

private:
    void setInput(auto &field, const auto &value);

    QVariantMap m_record;
    QString m_kind = QStringLiteral("TEXT");
    QString m_content;
    QString m_translation;
    QString m_caption;
    bool m_mine = false;
    QString m_chatType;
    bool m_uploading = false;
};
