#pragma once

#include "core/api_client.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The "Новый стикерпак" dialog: the name, the files chosen so far (videos
// only when short enough), and whether "СОЗДАТЬ" may go ahead. The pack
// itself is made by publish(), which outlives the dialog.
class PackCreationState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by ChatScreenState")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // The previews: [{"path", "source" (file: address), "name", "isVideo"}].
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    Q_PROPERTY(bool isReading READ isReading NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(int maxNameLength READ maxNameLength CONSTANT)
public:
    explicit PackCreationState(QObject *parent = nullptr);

    // The server keeps names up to this length.
    static constexpr int kMaxNameLength = 64;
    static constexpr QStringView kCreated = u"Стикерпак создан!";
    static constexpr QStringView kErrorPrefix = u"Ошибка: ";

    QString name() const { return m_name; }
    void setName(const QString &name);
    QStringList files() const { return m_files; }
    QVariantList tiles() const;
    bool isReading() const { return m_isReading; }
    // A name with a non-space character and at least one file, none still
    // being read.
    bool canCreate() const;
    static QStringList nameFilters();
    static int maxNameLength() { return kMaxNameLength; }

    // The "+" tile's choice. Files are taken one after another in the order
    // chosen: an mp4 is added only when it lasts at most 10 whole seconds,
    // other files of the pack's kinds at once.
    Q_INVOKABLE void addFiles(const QList<QUrl> &urls);

    // "Видео "name" слишком длинное (>10с)".
    static QString longVideoNotice(const QString &fileName);
    // "s_" + ms + "." + extension.
    static QString uploadName(const QString &extension, qint64 ms);

    // Uploads the files one after another (failed ones are left out), then
    // sends the pack with the first key as its cover ("" without any).
    // Touches no screen: it runs on when the dialog and the chat are gone.
    static QCoro::Task<ApiResult> publish(QString name, QStringList files);

signals:
    void changed();

private:
    QCoro::Task<> _readQueue();

    QString m_name;
    QStringList m_files;
    QStringList m_queue;
    bool m_isReading = false;
};

// What the conversation's sticker sheets show: which one is open, the saved
// stickers, the packs and the pack being previewed, and the pack-creation
// dialog while it is open. ChatScreenState fills it; the views bind to it.
class StickerSheets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ChatScreenState")
    Q_PROPERTY(int openSheet READ openSheet NOTIFY changed)
    Q_PROPERTY(QStringList savedKeys READ savedKeys NOTIFY changed)
    // [{"id", "name", "countText", "cover" (image source, empty without one)}].
    Q_PROPERTY(QVariantList packRows READ packRows NOTIFY changed)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY changed)
    Q_PROPERTY(QStringList previewKeys READ previewKeys NOTIFY changed)
    Q_PROPERTY(PackCreationState *packCreation READ packCreation NOTIFY packCreationChanged)
public:
    enum Sheet { NoSheet, SavedSheet, PacksSheet, PreviewSheet };
    Q_ENUM(Sheet)

    static constexpr QStringView kUnnamedPack = u"Без названия";
    static constexpr QStringView kUnnamedPreview = u"Стикерпак";
    static constexpr QStringView kStickerCount = u" стикеров";
    static constexpr QStringView kInstalled = u"Стикерпак добавлен!";
    static constexpr QStringView kInstallFailed = u"Ошибка при добавлении";
    static constexpr QStringView kTooLongVideo = u"Стикер-видео должен быть не длиннее 10 сек";
    static constexpr QStringView kErrorPrefix = u"Ошибка: ";

    explicit StickerSheets(QObject *parent = nullptr);

    int openSheet() const { return m_sheet; }
    QStringList savedKeys() const { return m_savedKeys; }
    QVariantList packRows() const;
    QString previewTitle() const;
    QStringList previewKeys() const { return stickerKeysOf(m_preview); }
    QString previewPackId() const;
    PackCreationState *packCreation() const { return m_packCreation; }

    // The keys of the saved list (entries without a text key left out).
    static QStringList savedKeysOf(const QJsonArray &saved);
    // One row of the packs sheet.
    static QVariantMap packRow(const QJsonObject &pack);
    static QString packName(const QJsonObject &pack);
    static QStringList stickerKeysOf(const QJsonObject &pack);

    void showSaved(const QStringList &keys);
    void showPacks(const QJsonArray &packs);
    // The pack of the row, in the preview; false for a row that is not there.
    bool showPreview(int row);
    // The preview of a pack that is not in the list (the pack a sticker of a
    // message comes from).
    void showPreview(const QJsonObject &pack);
    void close();
    PackCreationState *openPackCreation();
    void closePackCreation();

signals:
    void changed();
    void packCreationChanged();

private:
    Sheet m_sheet = NoSheet;
    QStringList m_savedKeys;
    QJsonArray m_packs;
    QJsonObject m_preview;
    QPointer<PackCreationState> m_packCreation;
};
