#pragma once

#include "message_list_model.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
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
    // The failed mark of a message: sends it again under the same temporary id.
    Q_INVOKABLE void retrySend(const QString &tempId);
    // The temporary ids still waiting for their copy, oldest first.
    QStringList pendingSends() const { return m_pendingOrder; }

    // The composer: sends its text. Returns true when the composer is to be
    // cleared; a refused send keeps what was typed. Files cannot be sent yet:
    // with files pending nothing is sent and nothing is cleared.
    Q_INVOKABLE bool _sendMessage(const QString &text, int pendingFiles = 0);
    void _sendEncryptedMessage(QJsonObject payload);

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

signals:
    void changed();
    void argumentsChanged();
    // A light haptic tick when someone else's message arrives.
    void messageArrived();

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
    std::function<QDateTime()> m_clock;
};
