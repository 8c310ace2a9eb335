#pragma once

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_renderer.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

// The state of the call window (CallOverlay), one per call: the signalling
// with the other side over the socket, the peer connection behind it, the two
// video renderers, and what the window shows. It opens with open() and ends
// with _close(), which releases everything once the closing animation has
// run and then reports to the owner (onClose, the closed signal).
class CallOverlayState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The call descriptor: "chatId", "otherUserId", "otherUserName",
    // "isVideo", "isIncoming", "incomingData".
    Q_PROPERTY(QVariantMap data READ dataMap WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY dataChanged)
    Q_PROPERTY(QString nameText READ nameText NOTIFY dataChanged)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY dataChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool accepting READ accepting NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool videoOff READ videoOff NOTIFY changed)
    Q_PROPERTY(bool renderersReady READ renderersReady NOTIFY changed)
    // "Отклонить" and "Принять" instead of "Микро", "Завершить", "Видео".
    Q_PROPERTY(bool showAnswerButtons READ showAnswerButtons NOTIFY changed)
    Q_PROPERTY(bool showRemoteVideo READ showRemoteVideo NOTIFY changed)
    Q_PROPERTY(bool showOwnPreview READ showOwnPreview NOTIFY changed)
    Q_PROPERTY(WebRtc::VideoRenderer *localRenderer READ localRenderer CONSTANT)
    Q_PROPERTY(WebRtc::VideoRenderer *remoteRenderer READ remoteRenderer CONSTANT)
    // Set by the view: it plays the closing animation and reports its end.
    Q_PROPERTY(bool viewAttached MEMBER m_viewAttached NOTIFY viewAttachedChanged)
    // The entry animation's length, for the view.
    Q_PROPERTY(int animationMs READ animationMs CONSTANT)
public:
    explicit CallOverlayState(QObject *parent = nullptr);
    ~CallOverlayState() override;

    // The texts of the window.
    static constexpr auto kCallerName = "Пользователь Нимбо";
    static constexpr auto kRinging = "Звонок...";
    static constexpr auto kConnecting = "Подключение...";
    static constexpr auto kOnAir = "В эфире...";
    static constexpr auto kNoName = "Пользователь";
    static constexpr auto kNoLetter = "U";

    // The length of the entry animation, played backwards on closing; the
    // release waits this long when no view plays it.
    static constexpr int kAnimationMs = 500;
    int animationMs() const { return kAnimationMs; }
    // Steps of the waits for a running set-up and for the stable state.
    static constexpr int kWaitStepMs = 100;
    static constexpr int kMaxStableWaits = 10;

    QVariantMap dataMap() const { return m_data.toVariantMap(); }
    QJsonObject data() const { return m_data; }
    void setData(const QVariantMap &data);
    void setData(const QJsonObject &data);

    bool isVideo() const;
    // "isIncoming" exactly true / exactly false; a descriptor without it is neither.
    bool isIncoming() const;
    bool isOutgoing() const;
    QString chatId() const;
    QString otherUserId() const;
    QString nameText() const;
    QString avatarLetter() const;
    QString statusText() const;
    bool accepting() const { return m_accepting; }
    bool connected() const { return m_connected; }
    bool closing() const { return m_closing; }
    bool muted() const { return m_muted; }
    bool videoOff() const { return m_videoOff; }
    bool renderersReady() const { return m_renderersReady; }
    bool showAnswerButtons() const;
    bool showRemoteVideo() const;
    bool showOwnPreview() const;
    WebRtc::VideoRenderer *localRenderer() { return &m_localRenderer; }
    WebRtc::VideoRenderer *remoteRenderer() { return &m_remoteRenderer; }
    WebRtc::PeerConnection *peerConnection() const { return m_peerConnection.get(); }
    WebRtc::MediaStream *localStream() const { return m_localStream.get(); }
    // The peer connection's configuration, fixed when the window is created.
    QVariantMap configuration() const { return m_configuration; }

    // Called once, with false, after the window has closed and released everything.
    std::function<void(bool)> onClose;

    // The opening sequence: renderers (not waited for), the listener, and
    // for a call placed here the invitation.
    Q_INVOKABLE void open();
    // The buttons.
    Q_INVOKABLE void _acceptCall();
    Q_INVOKABLE void _declineCall();
    Q_INVOKABLE void toggleMuted();
    Q_INVOKABLE void toggleVideoOff();
    // The view's closing animation has finished.
    Q_INVOKABLE void closeAnimationFinished();

    QCoro::Task<> _initRenderers();
    void _setupCallListener();
    void _startOutgoingCall();
    QCoro::Task<> _setupPeerConnection();
    QCoro::Task<> _initiateWebRTC();
    QCoro::Task<> _processMessageQueue();
    QCoro::Task<> _handleWebRTCMessage(QJsonObject message);
    void _close();

    // The call stream's listener.
    void handleCallEvent(const QJsonObject &event);

    // Tests stand in for the adapter where the real one cannot be made to
    // misbehave on cue.
    using PeerConnectionFactory
        = std::function<std::unique_ptr<WebRtc::PeerConnection>(const QVariantMap &)>;
    using UserMediaFactory = std::function<QCoro::Task<std::unique_ptr<WebRtc::MediaStream>>(
        WebRtc::MediaStream::Request)>;
    void setAdapterForTesting(PeerConnectionFactory peerConnections, UserMediaFactory userMedia);

signals:
    void dataChanged();
    void changed();
    void viewAttachedChanged();
    // The window begins to close: the view plays the entry animation backwards.
    void closingStarted();
    void closed(bool flag);

private:
    void emitSignal(const QString &event, const QJsonObject &payload);
    QJsonObject callMessage(const QString &msgType) const;
    QString ownUserId() const;
    void applyToggles();
    void release();

    QJsonObject m_data;
    QVariantMap m_configuration;
    PeerConnectionFactory m_createPeerConnection;
    UserMediaFactory m_getUserMedia;

    std::unique_ptr<WebRtc::PeerConnection> m_peerConnection;
    std::unique_ptr<WebRtc::MediaStream> m_localStream;
    WebRtc::VideoRenderer m_localRenderer;
    WebRtc::VideoRenderer m_remoteRenderer;
    bool m_renderersReady = false;
    bool m_settingUp = false;
    bool m_accepting = false;
    bool m_connected = false;
    bool m_offerSent = false;
    bool m_answerApplied = false;
    bool m_offerApplied = false;
    bool m_closing = false;
    bool m_released = false;
    bool m_opened = false;
    QList<QJsonObject> m_messageQueue;
    bool m_processing = false;
    QMetaObject::Connection m_callSubscription;
    bool m_muted = false;
    bool m_videoOff = false;
    bool m_viewAttached = false;
    QTimer m_releaseTimer;
};
