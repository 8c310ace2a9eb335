#pragma once

#include "message_list_model.h"
#include "sticker_sheets.h"
#include "platform/audio_recorder.h"
#include "platform/camera_controller.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVideoSink>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

// The state of one open chat: its messages, loaded from the server and kept
// current from the live socket, the partner's presence, the app bar, the
// channel bar and the composer's sending.
class ChatScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString chatId MEMBER m_chatId NOTIFY argumentsChanged)
    Q_PROPERTY(QString chatName MEMBER m_chatName NOTIFY argumentsChanged)
    Q_PROPERTY(QString chatType MEMBER m_chatType NOTIFY argumentsChanged)
    Q_PROPERTY(QString currentUserId MEMBER m_currentUserId NOTIFY argumentsChanged)
    Q_PROPERTY(QString otherUserId MEMBER m_otherUserId NOTIFY argumentsChanged)
    Q_PROPERTY(QString avatarUrl MEMBER m_avatarUrl NOTIFY argumentsChanged)
    Q_PROPERTY(MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool socketConnected READ socketConnected NOTIFY changed)
    Q_PROPERTY(QString myRole READ myRole NOTIFY changed)
    Q_PROPERTY(QString wallpaperUrl READ wallpaperUrl NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusOnline READ statusOnline NOTIFY changed)
    Q_PROPERTY(bool showComposer READ showComposer NOTIFY changed)
    Q_PROPERTY(QString channelButtonLabel READ channelButtonLabel NOTIFY changed)
    Q_PROPERTY(bool channelJoined READ channelJoined NOTIFY changed)
    Q_PROPERTY(bool showScrollDown READ showScrollDown NOTIFY changed)
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY argumentsChanged)
    Q_PROPERTY(bool isVoiceMode READ isVoiceMode NOTIFY changed)
    Q_PROPERTY(QString idleActionIcon READ idleActionIcon NOTIFY changed)
    // Files queued for the next send, and how the strip draws them:
    // [{"path", "source" (file: address), "name", "isPicture"}].
    Q_PROPERTY(QStringList pendingAttachments READ pendingAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(QVariantList attachmentTiles READ attachmentTiles NOTIFY attachmentsChanged)
    // Voice messages: the recording, its review, and the one shared player.
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY voiceChanged)
    Q_PROPERTY(int recordingDuration READ recordingDuration NOTIFY voiceChanged)
    Q_PROPERTY(QString recordingBadgeText READ recordingBadgeText NOTIFY voiceChanged)
    Q_PROPERTY(bool isVoiceReview READ isVoiceReview NOTIFY voiceChanged)
    Q_PROPERTY(QString recordedVoiceFile READ recordedVoiceFile NOTIFY voiceChanged)
    Q_PROPERTY(bool isSendingVoice READ isSendingVoice NOTIFY voiceChanged)
    Q_PROPERTY(QString playingPath READ playingPath NOTIFY playerChanged)
    Q_PROPERTY(bool isPlayingVoice READ isPlayingVoice NOTIFY playerChanged)
    Q_PROPERTY(qint64 voicePosition READ voicePosition NOTIFY playerChanged)
    Q_PROPERTY(qint64 voiceDuration READ voiceDuration NOTIFY playerChanged)
    // Video notes.
    Q_PROPERTY(bool cameraReady READ cameraReady NOTIFY cameraChanged)
    Q_PROPERTY(bool isVideoRecording READ isVideoRecording NOTIFY cameraChanged)
    Q_PROPERTY(bool showCirclePreview READ showCirclePreview NOTIFY cameraChanged)
    // The formatting menu: [{"text", "icon", "action", "enabled"}].
    Q_PROPERTY(QVariantList formattingEntries READ formattingEntries CONSTANT)
public:
    explicit ChatScreenState(QObject *parent = nullptr);
    ~ChatScreenState() override;

    static constexpr int kPollIntervalMs = 15000;
    // How long a sent message may wait for the server's copy before its row
    // shows the failed mark (a click on it sends it again).
    static constexpr int kCopyWaitMs = 30000;
    static constexpr int kSendIntervalMs = 500;
    static constexpr int kMaxFiles = 5;
    static constexpr QStringView kFileLimitNotice = u"Лимит — 5 файлов";
    static constexpr QStringView kTooManyFilesNotice = u"Максимум 5 файлов за раз";
    static constexpr QStringView kUploadFailedNotice = u"Ошибка загрузки файла";
    static constexpr int kRecordingTickMs = 1000;
    static constexpr int kPlayerPollMs = 50;

    MessageListModel *messages() { return &m_messages; }
    bool isLoading() const { return m_isLoading; }
    bool isSending() const { return m_isSending; }
    bool socketConnected() const { return m_socketConnected; }
    QString myRole() const { return m_myRole; }
    QString wallpaperUrl() const;
    QString statusText() const;
    bool statusOnline() const { return m_otherUserStatus == QLatin1String("online"); }
    bool showComposer() const;
    QString channelButtonLabel() const;
    bool channelJoined() const { return m_channelJoined; }
    bool showScrollDown() const { return m_showScrollDown; }
    QString avatarSource() const;
    bool isVoiceMode() const { return m_isVoiceMode; }
    // The action button without content switches between microphone and camera.
    Q_INVOKABLE void toggleVoiceMode();
    std::optional<QString> firstUnreadId() const { return m_firstUnreadId; }

    void setArguments(const QString &chatId, const QString &chatName, const QString &chatType,
                      const QString &currentUserId, const QString &otherUserId = {},
                      const QString &avatarUrl = {});

    // The opening sequence; the view calls it once its arguments are set.
    Q_INVOKABLE void start();
    QCoro::Task<> _loadMessages(bool silent = false);
    void _initSocket();
    QCoro::Task<> fetchRole();
    QCoro::Task<> fetchPartnerStatus();
    QCoro::Task<> fetchDetails();
    void handleNewMessage(QJsonObject event);
    void handlePresence(const QJsonObject &event);
    // The socket came back: join the chat again, take in what was missed and
    // send again what the server may not have received.
    void handleConnectionChanged();
    QCoro::Task<> _catchUp();
    // The failed mark of a message: sends it again under the same temporary
    // id, uploading its file again first when the upload was what failed.
    Q_INVOKABLE void retrySend(const QString &tempId);
    // The temporary ids still waiting for their copy, oldest first.
    QStringList pendingSends() const { return m_pendingOrder; }

    // The composer: sends its text, and the queued files as one batch with
    // the text as the first file's caption. Returns true when the composer is
    // to be cleared; a refused send keeps what was typed and what was queued.
    Q_INVOKABLE bool _sendMessage(const QString &text);
    void _sendEncryptedMessage(QJsonObject payload);

    // Attachments. The "+" button: refused with 5 files queued, else the
    // view is asked for its file picker (pickFilesRequested), whose choice
    // comes back through finishPickFiles: pictures go through the editor,
    // other files are queued (never more than 5).
    QStringList pendingAttachments() const { return m_pendingAttachments; }
    QVariantList attachmentTiles() const;
    Q_INVOKABLE void _pickFiles();
    Q_INVOKABLE void finishPickFiles(const QList<QUrl> &urls);
    Q_INVOKABLE void removeAttachment(int index);
    // Opens the picture editor on the file; its result is written to the
    // temporary folder as "edited_<ms>.png" and queued (no limit here: the
    // send refuses more than 5).
    // A sticker (isSticker) is uploaded and sent as soon as it is edited.
    QCoro::Task<> _editAndSendImage(QString file, bool isSticker = false);
    // The editor's PNG written to the temporary folder and queued; false
    // (with a notice) when it cannot be written.
    bool addEditedPicture(const QByteArray &png);
    // Uploads one file of a batch and sends its message under the temporary
    // id; a failed upload marks the row, which retrySend() tries again.
    QCoro::Task<> _uploadAndEmit(QString file, QString kind, QString tempId, QJsonValue caption);

    // Voice recording: the long press on the microphone starts it, the
    // release stops it and opens the review row (send or bin).
    bool isRecording() const { return m_isRecording; }
    int recordingDuration() const { return m_recordingDuration; }
    QString recordingBadgeText() const;
    bool isVoiceReview() const { return m_isVoiceReview; }
    QString recordedVoiceFile() const { return m_recordedVoiceFile; }
    bool isSendingVoice() const { return m_isSendingVoice; }
    Q_INVOKABLE void _startRecording();
    Q_INVOKABLE void _stopRecording();
    // The review row's bin: the recording is dropped and deleted.
    Q_INVOKABLE void discardVoice();
    Q_INVOKABLE void sendRecordedVoice() { _sendRecordedVoice(); }
    QCoro::Task<> _sendRecordedVoice();

    // The one audio player of the conversation: playing another address
    // stops the one playing.
    QString playingPath() const { return m_playingPath; }
    bool isPlayingVoice() const { return m_isPlayingVoice; }
    qint64 voicePosition() const { return m_voicePosition; }
    qint64 voiceDuration() const { return m_voiceDuration; }
    Q_INVOKABLE void _playVoice(const QString &address);
    Q_INVOKABLE void _seekVoice(qint64 milliseconds);

    // Video notes: the camera is looked for when the screen opens; without
    // one the long press on the camera button does nothing.
    bool cameraReady() const { return m_cameraReady; }
    bool isVideoRecording() const { return m_isVideoRecording; }
    bool showCirclePreview() const { return m_showCirclePreview; }
    CameraController *cameraController() const { return m_cameraController.get(); }
    QCoro::Task<> _initCamera();
    Q_INVOKABLE void _startVideoRecording();
    Q_INVOKABLE void stopVideoRecording() { _stopVideoRecording(); }
    QCoro::Task<> _stopVideoRecording();
    // The circular preview's video sink.
    Q_INVOKABLE void setPreviewSink(QVideoSink *sink);

    // The app bar's call buttons hand the request to the call manager.
    Q_INVOKABLE void startCall(bool isVideo);
    Q_INVOKABLE void pressChannelButton();
    // The reversed list's offset from the newest message.
    Q_INVOKABLE void setScrollOffset(qreal offset);

    // Wraps the selection (or inserts at the caret, or at the end when there
    // is no caret). Returns {"text", "cursor"}.
    Q_INVOKABLE static QVariantMap _applyFormatting(const QString &text, int selectionStart,
                                                    int selectionEnd, bool hasCaret,
                                                    const QString &prefix, const QString &suffix);
    // The link dialog's result for the remembered text and selection; an
    // empty address changes nothing. Returns {"text", "cursor"}.
    Q_INVOKABLE static QVariantMap linkResult(const QString &text, int selectionStart,
                                              int selectionEnd, const QString &linkText,
                                              const QString &address);
    Q_INVOKABLE static QString defaultLinkText(const QString &text, int selectionStart,
                                               int selectionEnd);
    static QVariantList formattingEntries();
    // A wrapping entry of the menu ("bold", "italic", "quote") applied to the
    // composer's text and selection; {"text", "cursor"}, or an empty map for
    // entries that do not wrap.
    Q_INVOKABLE static QVariantMap applyFormattingEntry(const QString &action, const QString &text,
                                                        int selectionStart, int selectionEnd,
                                                        bool hasCaret);
    // The composer's hint, and its action button's icon while it has no content.
    Q_INVOKABLE static QString composerHint(int pendingFiles);
    QString idleActionIcon() const;

    static QString _formatLastSeen(const QDateTime &lastSeen, const QDateTime &now);

    void setClockForTesting(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setCopyWaitForTesting(int ms) { m_copyWaitMs = ms; }

    // In-chat search and the translation of messages (chat_screen_search.cpp).
    Q_PROPERTY(bool isSearching READ isSearching WRITE setSearching NOTIFY searchChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchChanged)
    Q_PROPERTY(QString searchHint READ searchHint CONSTANT)
public:
    static constexpr QStringView kSearchHint = u"Поиск сообщения...";
    bool isSearching() const { return m_isSearching; }
    // The app bar's search button turns it on; its close button turns it off
    // and empties the query.
    void setSearching(bool searching);
    QString searchQuery() const { return m_searchQuery; }
    // Every change of the field; the list shows only what matches.
    void setSearchQuery(const QString &query);
    static QString searchHint() { return kSearchHint.toString(); }
    // Message id (as text) to the translation its bubble shows; kept only as
    // long as the screen.
    const QHash<QString, QString> &translations() const { return m_translations; }
    // The bubble's translate button: removes the message's translation, or
    // asks for one and keeps whatever comes back (an error text included).
    Q_INVOKABLE void translateMessage(const QString &id) { _translateMessage(id); }
    QCoro::Task<> _translateMessage(QString id);

private:
    bool m_isSearching = false;
    QString m_searchQuery;
    QHash<QString, QString> m_translations;

    // Stickers: the saved sheet, stickers from files, the packs sheet with its
    // preview and the pack-creation dialog (chat_screen_stickers.cpp).
    Q_PROPERTY(StickerSheets *stickers READ stickers CONSTANT)
public:
    StickerSheets *stickers() { return &m_stickers; }
    // A sticker entry of the formatting menu; false for any other entry.
    Q_INVOKABLE bool runStickerEntry(const QString &action);
    QCoro::Task<> _showSavedStickers();
    // Closes the open sheet and sends the sticker (no temporary message).
    Q_INVOKABLE void sendSticker(const QString &key);
    Q_INVOKABLE void closeStickerSheet();
    // Asks the view for its picker of one file (stickerFileRequested); the
    // choice comes back through finishStickerFile.
    Q_INVOKABLE void _createStickerFromPhoto();
    Q_INVOKABLE void finishStickerFile(const QUrl &url);
    QCoro::Task<> _stickerFromFile(QString path);
    // "sticker_<ms>.<extension>" uploaded, then sent as a sticker.
    QCoro::Task<> _uploadSticker(QString file, QString extension);
    QCoro::Task<> _uploadEditedSticker(QByteArray png);
    QCoro::Task<> _showStickerPacks();
    Q_INVOKABLE void _showPackPreview(int row);
    // A sticker of a message, clicked: the preview of the pack it comes from
    // (where its receiver can install it); nothing when no pack holds it.
    Q_INVOKABLE void showPackOfSticker(const QString &key) { _showPackOfSticker(key); }
    QCoro::Task<> _showPackOfSticker(QString key);
    // The bin of a pack's row, confirmed: the packs sheet opens again afterwards.
    Q_INVOKABLE void deleteStickerPack(const QString &packId) { _deleteStickerPack(packId); }
    QCoro::Task<> _deleteStickerPack(QString packId);
    // The preview's "ДОБАВИТЬ".
    Q_INVOKABLE void installPreviewedPack();
    QCoro::Task<> _installPack(QString packId);
    Q_INVOKABLE void _showCreateStickerPackDialog();
    Q_INVOKABLE void closeCreateStickerPackDialog();
    // "СОЗДАТЬ": closes the dialog and makes the pack; nothing while the
    // dialog cannot create.
    Q_INVOKABLE void createStickerPack();
    QCoro::Task<> _createStickerPack(QString name, QStringList files);

private:
    StickerSheets m_stickers;

    // Message actions: the menu, copy and text selection, saving, stickers,
    // sharing, deleting and forwarding (chat_screen_actions.cpp).
public:
    static constexpr QStringView kCopyAction = u"copy";
    static constexpr QStringView kSelectAction = u"select";
    static constexpr QStringView kSaveAction = u"save";
    static constexpr QStringView kStickerAction = u"sticker";
    static constexpr QStringView kForwardAction = u"forward";
    static constexpr QStringView kShareAction = u"share";
    static constexpr QStringView kDividerAction = u"divider";
    static constexpr QStringView kDeleteAction = u"delete";
    static constexpr QStringView kShareCopyAction = u"shareCopy";
    static constexpr QStringView kShareEmailAction = u"shareEmail";
    static constexpr QStringView kShareOpenAction = u"shareOpen";
    static constexpr QStringView kTextCopied = u"Текст скопирован";
    static constexpr QStringView kSaveAsTitle = u"Сохранить как...";
    static constexpr QStringView kFileSaved = u"Файл успешно сохранен!";
    static constexpr QStringView kSaveFailedPrefix = u"Ошибка при сохранении: ";
    static constexpr QStringView kStickerSaved = u"Стикер сохранен в личную коллекцию";
    static constexpr QStringView kErrorPrefix = u"Ошибка: ";
    static constexpr QStringView kDeleteForBoth
        = u"Это сообщение будет удалено у вас и у собеседника.";
    static constexpr QStringView kDeleteForMe = u"Это сообщение будет удалено только у вас.";
    static constexpr QStringView kForwarded = u"Сообщение переслано";
    // The menu of a message, in order: [{"action", "text", "icon", "danger"}];
    // the "divider" entry is a line. A row still uploading offers no saving,
    // forwarding or sharing.
    static QVariantList messageOptionsFor(const QJsonObject &message);
    // The menu of the row the view shows at that index.
    Q_INVOKABLE QVariantList messageOptions(int row) const;
    // The row's long press or right click: the view opens its sheet
    // (messageMenuRequested); a choice comes back through chooseMessageOption
    // and acts on the message as it was when the menu opened.
    Q_INVOKABLE void _showMessageOptions(int row);
    Q_INVOKABLE void chooseMessageOption(const QString &action);
    void _showTextSelectionDialog(const QString &text);
    // Asks the view for a path (saveFileRequested); finishSaveFile gets the
    // choice (an empty address when cancelled) and downloads the address there.
    void _saveFileAs(const QString &address, const QString &name);
    Q_INVOKABLE void finishSaveFile(const QUrl &chosen);
    QCoro::Task<> saveFileTo(QString address, QString path);
    // The save dialog's folder (downloads, else home) and its default file,
    // always a file of that folder whatever the name.
    static QUrl suggestedSaveFolder();
    static QUrl suggestedSaveUrl(const QString &name);
    QCoro::Task<> _addToStickers(QString key);
    // The ways to share the message: [{"action", "text", "icon"}].
    static QVariantList shareOptionsFor(const QJsonObject &message);
    struct DeleteChoice
    {
        QString myId; // trimmed, lower case
        QString senderId; // trimmed, lower case
        bool mine = false;
        QString text;
        bool offersForEveryone = false;
    };
    DeleteChoice deleteDialogFor(const QJsonObject &message) const;
    void _showDeleteConfirm(const QJsonObject &message);
    // The delete dialog's "У МЕНЯ" (false) and "ДЛЯ ВСЕХ" (true).
    Q_INVOKABLE void confirmDelete(bool forEveryone);
    QCoro::Task<> _deleteMessage(QString id, bool forEveryone);
    // A message of this chat was deleted for everyone: the list reloads silently.
    void handleMessageDeleted(const QJsonObject &event);
    // The name of a chat in the forward list.
    static QString forwardName(const QJsonObject &chat, const QString &currentUserId);
    QCoro::Task<> _showForwardSelector(QJsonObject message);
    // A row of the forward list: the message goes to that chat.
    Q_INVOKABLE void forwardTo(const QString &chatId);
    void _forwardMessageTo(const QJsonObject &message, const QString &chatId);

private:
    QJsonObject messageAtRow(int row) const;
    void share(const QJsonObject &message, const QString &action);
    QJsonObject m_menuMessage;
    QString m_saveAddress;
    QJsonObject m_deleting;
    bool m_deleteOffersForEveryone = false;
    QJsonObject m_forwarding;

    // The emoji panel of the composer (chat_screen_emoji.cpp).
public:
    // The formatting menu's "Эмодзи": the view opens its sheet with the panel.
    Q_INVOKABLE void _showEmojiPicker();
    // A chosen emoji goes to the end of the composer's text.
    Q_INVOKABLE static QString textWithEmoji(const QString &text, const QString &emoji);
    // The panel's backspace: the text without its last whole character (an
    // emoji sequence with its joiners, tones and selectors counts as one).
    Q_INVOKABLE static QString textWithoutLastEmoji(const QString &text);

signals:
    // The view opens the emoji and saved-stickers sheet.
    void emojiPickerRequested();
    // Message actions: the view opens the sheet or dialog asked for.
    void messageMenuRequested(const QVariantList &entries);
    void textSelectionRequested(const QString &text);
    void saveFileRequested(const QString &title, const QUrl &suggestedUrl, const QUrl &folder);
    void deleteDialogRequested(const QString &text, bool offersForEveryone);
    // [{"chatId", "name", "initial"}], in the server's order.
    void forwardSelectorRequested(const QVariantList &chats);
    // Stickers: the view opens its picker for one file of any type.
    void stickerFileRequested();
    void searchChanged();
    // A light haptic tick as the translate button is pressed.
    void translateTapped();
    void changed();
    void argumentsChanged();
    // A light haptic tick when someone else's message arrives.
    void messageArrived();
    void attachmentsChanged();
    void voiceChanged();
    void playerChanged();
    void cameraChanged();
    // A message went out as "sendMessage" (the payload as emitted, content
    // encrypted).
    void messageSent(const QJsonObject &payload);
    // The view opens its picker for several files of any type.
    void pickFilesRequested();

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    void poll();

    QString m_chatId;
    QString m_chatName;
    QString m_chatType;
    QString m_currentUserId;
    QString m_otherUserId;
    QString m_avatarUrl;

    MessageListModel m_messages;
    bool m_started = false;
    bool m_isLoading = true;
    bool m_isSending = false;
    QDateTime m_lastSendTime = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    bool m_socketConnected = false;
    std::optional<QString> m_otherUserStatus;
    std::optional<QDateTime> m_otherUserLastSeen;
    QString m_myRole = QStringLiteral("MEMBER");
    QString m_wallpaperUrl;
    bool m_showScrollDown = false;
    bool m_channelJoined = false;
    bool m_isVoiceMode = true;
    bool m_channelNotificationsOn = true;
    std::optional<QString> m_firstUnreadId;
    QTimer m_pollTimer;
    // Sent messages of this screen waiting for the server's copy.
    struct PendingSend
    {
        QJsonObject payload; // as emitted (encrypted)
        qint64 sentAtMs = 0;
    };
    void trackPending(const QJsonObject &payload);
    void settlePending(const QString &tempId);
    void emitPending(const QString &tempId);
    void checkPendingCopies();
    QHash<QString, PendingSend> m_pending;
    QStringList m_pendingOrder;
    QTimer m_copyWatch;
    int m_copyWaitMs = kCopyWaitMs;
    QList<QMetaObject::Connection> m_subscriptions;
    void _sendBatch(const QString &text);
    void onPlayerState();
    void pollPlayer();
    AudioRecorder m_recorder;
    QTimer m_recordingClock;
    QDateTime m_recordingStarted;
    bool m_isRecording = false;
    int m_recordingDuration = 0;
    bool m_isVoiceReview = false;
    QString m_recordedVoiceFile;
    bool m_isSendingVoice = false;
    // Made on the first play: most conversations never play anything.
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_audioOutput;
    QTimer m_playerPoll;
    QString m_playingPath;
    bool m_isPlayingVoice = false;
    qint64 m_voicePosition = 0;
    qint64 m_voiceDuration = 0;
    std::unique_ptr<CameraController> m_cameraController;
    QPointer<QVideoSink> m_previewSink;
    bool m_cameraReady = false;
    bool m_isVideoRecording = false;
    bool m_showCirclePreview = false;
    QStringList m_pendingAttachments;
    // What a failed upload needs to be tried again, by temporary id.
    struct Upload
    {
        QString file;
        QString kind;
        QJsonValue caption;
    };
    QHash<QString, Upload> m_uploads;
    // Pictures the editor wrote for this screen's queue.
    QSet<QString> m_editedFiles;
    std::function<QDateTime()> m_clock;
};
