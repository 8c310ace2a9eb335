/*
 * Runs one call from invitation to release, with the socket carrying the signalling and a peer
 * connection carrying the media. Socket events enter through handleCallEvent: a status closes the
 * window or makes the caller send its offer, while WebRTC messages go into a queue that is worked
 * off one at a time. The work is done by coroutines that share the member flags, so after a
 * suspension they check again that the object exists and that the call is not ending. Closing has
 * two stages: _close() marks the end and lets the animation run, then release() frees the media
 * and tells the owner.
 */
#include "call_screen.h"

#include "core/config.h"
#include "core/records.h"
#include "core/socket_service.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QCoro/QCoroTimer>
#include <chrono>

Q_LOGGING_CATEGORY(lcCall, "nimbo.calls.window")

using namespace WebRtc;

namespace {

const QString kIncomingCall = QStringLiteral("incoming_call");
const QString kCallResp = QStringLiteral("call_resp");
const QString kCallStatus = QStringLiteral("call_status");
const QString kCallMsg = QStringLiteral("call_msg");

// How long the release waits for a view that does not report the end of its
// closing animation.
constexpr int kViewGraceMs = 1000;
constexpr std::chrono::milliseconds kWaitStep{CallOverlayState::kWaitStepMs};

} // namespace

CallOverlayState::CallOverlayState(QObject *parent)
    : QObject(parent), m_configuration{{QStringLiteral("iceServers"),
                                        QVariantList{QVariantMap{{QStringLiteral("urls"),
                                                                  Config::instance().stunUrl()}}}},
                                       {QStringLiteral("sdpSemantics"),
                                        QStringLiteral("unified-plan")}},
      m_createPeerConnection(&PeerConnection::create), m_getUserMedia(&MediaStream::getUserMedia)
{
    // The timer is the fallback path to release(); closeAnimationFinished() is the other, and
    // whichever comes first does the work.
    m_releaseTimer.setSingleShot(true);
    connect(&m_releaseTimer, &QTimer::timeout, this, &CallOverlayState::release);
    connect(&m_remoteRenderer, &VideoRenderer::srcObjectChanged, this, &CallOverlayState::changed);
}

// After a normal close release() has already reset both pointers, so the two blocks below act only
// on a window destroyed before its release.
CallOverlayState::~CallOverlayState()
{
    disconnect(m_callSubscription);
    // A window taken away without closing still ends its media.
    if (m_localStream)
        m_localStream->dispose();
    if (m_peerConnection)
        m_peerConnection->close();
}

void CallOverlayState::setAdapterForTesting(PeerConnectionFactory peerConnections,
                                            UserMediaFactory userMedia)
{
    m_createPeerConnection = std::move(peerConnections);
    m_getUserMedia = std::move(userMedia);
}

void CallOverlayState::setData(const QVariantMap &data)
{
    setData(QJsonObject::fromVariantMap(data));
}

void CallOverlayState::setData(const QJsonObject &data)
{
    // The descriptor is fixed once the window has opened: the owner forgetting
    // the call (its binding turning empty) must not rename a closing window.
    if (m_opened || m_data == data)
        return;
    m_data = data;
    // Both signals are needed: showAnswerButtons, showRemoteVideo and showOwnPreview are computed
    // from the descriptor too, but they notify through changed.
    emit dataChanged();
    emit changed();
}

bool CallOverlayState::isVideo() const
{
    return m_data.value(QLatin1String("isVideo")).toBool(false);
}

bool CallOverlayState::isIncoming() const
{
    const QJsonValue value = m_data.value(QLatin1String("isIncoming"));
    // The isBool() test keeps a missing key, a number or the text "true" from counting as a
    // direction. Such a call sends no invitation, ignores "accepted" and drops offers.
    return value.isBool() && value.toBool();
}

bool CallOverlayState::isOutgoing() const
{
    const QJsonValue value = m_data.value(QLatin1String("isIncoming"));
    return value.isBool() && !value.toBool();
}

QString CallOverlayState::chatId() const
{
    return Records::idText(m_data.value(QLatin1String("chatId")));
}

QString CallOverlayState::otherUserId() const
{
    return Records::idText(m_data.value(QLatin1String("otherUserId")));
}

QString CallOverlayState::nameText() const
{
    return Records::text(m_data, QStringLiteral("otherUserName"), QString::fromUtf8(kNoName));
}

QString CallOverlayState::avatarLetter() const
{
    const QString name = Records::text(m_data, QStringLiteral("otherUserName"));
    if (name.isEmpty())
        return QString::fromUtf8(kNoLetter);
    // The first character as the reader sees it: an emoji or a letter with
    // its accents stays whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // The boundary is counted in UTF-16 units: an "e" followed by a combining accent gives 2, so
    // both units are kept. With no boundary found the result is -1, and the first unit is taken
    // instead.
    return name.left(end > 0 ? end : 1);
}

QString CallOverlayState::statusText() const
{
    // The order matters: m_connected outranks m_accepting, and ringing is what remains when
    // neither is set. m_connected is set once this side has sent its offer or answer.
    if (m_connected)
        return QString::fromUtf8(kOnAir);
    if (m_accepting)
        return QString::fromUtf8(kConnecting);
    return QString::fromUtf8(kRinging);
}

bool CallOverlayState::showAnswerButtons() const
{
    return isIncoming() && !m_accepting && !m_connected;
}

bool CallOverlayState::showRemoteVideo() const
{
    // The source can arrive after m_connected is set; the constructor forwards srcObjectChanged to
    // changed so that the view reads this again.
    return isVideo() && m_connected && m_remoteRenderer.hasSource();
}

bool CallOverlayState::showOwnPreview() const
{
    return isVideo() && m_renderersReady;
}

QString CallOverlayState::ownUserId() const
{
    // Empty while the socket has no connected user, which also switches off the own-event filter
    // in handleCallEvent.
    return SocketService::instance().connectedUserId().value_or(QString());
}

void CallOverlayState::emitSignal(const QString &event, const QJsonObject &payload)
{
    SocketService::instance().emitEvent(event, payload);
}

QJsonObject CallOverlayState::callMessage(const QString &msgType) const
{
    // The common envelope of offer, answer and candidate; the sender adds the "sdp" or candidate
    // fields to it.
    return {{QStringLiteral("type"), kCallMsg},
            {QStringLiteral("msgType"), msgType},
            {QStringLiteral("to"), otherUserId()},
            {QStringLiteral("chatId"), chatId()},
            {QStringLiteral("from"), ownUserId()}};
}

void CallOverlayState::open()
{
    if (m_opened)
        return;
    // Set before anything else, because it also freezes the descriptor in setData(), and the
    // messages sent from here on are addressed from that descriptor.
    m_opened = true;
    // A QCoro task starts running at once and goes on after its returned object is dropped, so the
    // listener below is connected without waiting for the renderers.
    _initRenderers();
    _setupCallListener();
    if (isOutgoing())
        _startOutgoingCall();
}

QCoro::Task<> CallOverlayState::_initRenderers()
{
    QPointer self(this);
    co_await m_localRenderer.initialize();
    // The window may be destroyed while the coroutine is suspended. From then on no member may be
    // touched, hence the QPointer test before anything else after a wait.
    if (!self)
        co_return;
    co_await m_remoteRenderer.initialize();
    // release() may have disposed of the renderers in the meantime; setting the flag now would
    // show a preview that has no renderer behind it.
    if (!self || m_released)
        co_return;
    m_renderersReady = true;
    emit changed();
}

void CallOverlayState::_setupCallListener()
{
    // The handle is kept so that release() and the destructor can end exactly this connection.
    m_callSubscription = connect(&SocketService::instance(), &SocketService::callStream, this,
                                 &CallOverlayState::handleCallEvent);
}

void CallOverlayState::_startOutgoingCall()
{
    qCDebug(lcCall) << "📞 [CALL] Приглашение отправлено";
    emitSignal(kIncomingCall,
               {{QStringLiteral("type"), kIncomingCall},
                {QStringLiteral("to"), otherUserId()},
                {QStringLiteral("chatId"), chatId()},
                {QStringLiteral("from"), ownUserId()},
                {QStringLiteral("callerName"), QString::fromUtf8(kCallerName)},
                {QStringLiteral("isVideo"), isVideo()}});
}

void CallOverlayState::handleCallEvent(const QJsonObject &event)
{
    // The stream carries the events of other chats as well, so the chat id decides whether an
    // event belongs to this window. Once closing has begun, nothing from the socket is acted on.
    if (m_closing || Records::idText(event.value(QLatin1String("chatId"))) != chatId())
        return;
    const QString from = Records::idText(event.value(QLatin1String("from")));
    const QString me = ownUserId();
    // An event sent by this user is skipped. Both ids must be known for that: an event without
    // "from" is let through.
    if (!from.isEmpty() && !me.isEmpty() && from == me)
        return;
    const QString type = Records::text(event, QStringLiteral("type"));
    if (type == kCallStatus) {
        const QString status = Records::text(event, QStringLiteral("status"));
        if (status == QLatin1String("rejected")) {
            qCDebug(lcCall) << "📞 [CALL] Собеседник завершил звонок";
            // No status goes back here, unlike in _declineCall(), since the other side has already
            // ended the call.
            _close();
        } else if (status == QLatin1String("accepted") && isOutgoing() && !m_offerSent) {
            _initiateWebRTC();
        }
    } else if (type == kCallMsg) {
        // Appending comes first: if a queue loop is already running, the call below returns at
        // once and that loop picks the message up.
        m_messageQueue.append(event);
        _processMessageQueue();
    }
}

// Accepting only announces readiness. The "accepted" status makes the caller run
// _initiateWebRTC(), and its offer comes back through the message queue. m_accepting stays set
// until that offer has been answered, which hides the answer buttons and shows the connecting
// text.
void CallOverlayState::_acceptCall()
{
    if (m_connected || m_accepting || m_closing)
        return;
    m_accepting = true;
    emit changed();
    _setupPeerConnection();
    emitSignal(kCallResp,
               {{QStringLiteral("type"), kCallStatus},
                {QStringLiteral("to"), otherUserId()},
                {QStringLiteral("status"), QStringLiteral("accepted")},
                {QStringLiteral("chatId"), chatId()}});
}

void CallOverlayState::_declineCall()
{
    // A second press while the window fades says nothing more.
    if (m_closing)
        return;
    emitSignal(kCallResp,
               {{QStringLiteral("type"), kCallStatus},
                {QStringLiteral("to"), otherUserId()},
                {QStringLiteral("status"), QStringLiteral("rejected")},
                {QStringLiteral("chatId"), chatId()}});
    // The refusal is sent before closing starts, and the window closes without waiting for a
    // reply.
    _close();
}

// Creates the peer connection, hooks up its callbacks and attaches the local tracks. It reports no
// result, so callers test m_peerConnection afterwards: it is null when the factory gave nothing or
// the call was released.
QCoro::Task<> CallOverlayState::_setupPeerConnection()
{
    if (m_peerConnection || m_released)
        co_return;
    QPointer self(this);
    if (m_settingUp) {
        // Another caller is setting up: wait for it instead of making a second one.
        while (m_settingUp) {
            co_await QCoro::sleepFor(kWaitStep);
            if (!self)
                co_return;
        }
        co_return;
    }
    m_settingUp = true;

    m_peerConnection = m_createPeerConnection(m_configuration);
    if (m_peerConnection) {
        m_peerConnection->onIceCandidate = [this](const IceCandidate &candidate) {
            if (m_closing)
                return;
            // Each candidate goes out as a message of its own as soon as it is reported, not
            // collected into the offer or answer.
            QJsonObject message = callMessage(QStringLiteral("candidate"));
            message.insert(QStringLiteral("candidate"), candidate.candidate);
            message.insert(QStringLiteral("sdpMid"), candidate.sdpMid);
            message.insert(QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex);
            emitSignal(kCallMsg, message);
        };
        m_peerConnection->onTrack = [this](const QList<MediaStream *> &streams) {
            if (streams.isEmpty())
                return;
            m_remoteRenderer.setSrcObject(streams.first());
            emit changed();
        };

        // Sound is requested for every call, the picture only for a video call, so a voice call
        // does not ask for the camera.
        const MediaStream::Request request{true, isVideo()};
        auto stream = co_await m_getUserMedia(request);
        if (!self)
            co_return;
        if (stream && m_peerConnection && !m_released) {
            // Sound first, then picture.
            const auto audio = stream->getAudioTracks();
            const auto video = stream->getVideoTracks();
            for (MediaStreamTrack *track : audio)
                m_peerConnection->addTrack(track, stream.get());
            for (MediaStreamTrack *track : video)
                m_peerConnection->addTrack(track, stream.get());
            // Only the ownership moves: the stream object stays where it is, so the pointer given
            // to addTrack() above remains valid.
            m_localStream = std::move(stream);
            // Mute or video-off may have been pressed before there was a stream; the remembered
            // flags take effect on the new tracks here.
            applyToggles();
            m_localRenderer.setSrcObject(m_localStream.get());
            emit changed();
        } else if (stream) {
            // The call was released while the devices were being opened. This coroutine is then
            // the stream's only owner, and release() has already run, so the stream must be ended
            // here.
            stream->dispose();
        }
    }
    m_settingUp = false;
}

QCoro::Task<> CallOverlayState::_initiateWebRTC()
{
    // Set before the first suspension, so a second "accepted" arriving during the set-up does not
    // start another offer.
    m_offerSent = true;
    QPointer self(this);
    co_await _setupPeerConnection();
    if (!self || !m_peerConnection || m_closing)
        co_return;
    const auto offer = co_await m_peerConnection->createOffer();
    if (!self || !offer || !m_peerConnection || m_closing)
        co_return;
    const SessionDescription local = *offer;
    // The local description has to be in place before the offer is sent: it moves the connection
    // to "have-local-offer", the one state in which _handleWebRTCMessage() takes an answer.
    const bool applied = co_await m_peerConnection->setLocalDescription(local);
    if (!self || !applied || m_closing)
        co_return;
    QJsonObject message = callMessage(QStringLiteral("offer"));
    message.insert(QStringLiteral("sdp"), offer->sdp);
    emitSignal(kCallMsg, message);
    qCDebug(lcCall) << "📞 [CALL] Предложение отправлено";
    m_connected = true;
    emit changed();
}

// Handles messages strictly in order of arrival. The handler suspends, so without m_processing a
// second loop could start and a candidate could overtake the offer sent before it.
QCoro::Task<> CallOverlayState::_processMessageQueue()
{
    if (m_processing)
        co_return;
    QPointer self(this);
    m_processing = true;
    while (!m_messageQueue.isEmpty()) {
        // Taken out before the wait, so messages appended during it do not disturb this one and
        // are reached by a later turn of the same loop.
        const QJsonObject message = m_messageQueue.takeFirst();
        co_await _handleWebRTCMessage(message);
        if (!self)
            co_return;
    }
    m_processing = false;
}

// The message is taken by value: the coroutine keeps its own copy across its suspensions.
QCoro::Task<> CallOverlayState::_handleWebRTCMessage(QJsonObject message)
{
    if (m_closing)
        co_return;
    QPointer self(this);
    co_await _setupPeerConnection();
    if (!self || !m_peerConnection || m_closing)
        co_return;
    const QString msgType = Records::text(message, QStringLiteral("msgType"));
    const QString sdp = Records::text(message, QStringLiteral("sdp"));

    if (msgType == QLatin1String("offer")) {
        // Only the called side answers offers, and one per call.
        if (!isIncoming() || m_offerApplied)
            co_return;
        int waits = 0;
        // Waits at most 10 steps of 100 ms, about one second. The state is tested again afterwards
        // because the loop also ends when the steps run out.
        while (m_peerConnection->signalingState() != QLatin1String("stable")
               && waits < kMaxStableWaits) {
            co_await QCoro::sleepFor(kWaitStep);
            if (!self || !m_peerConnection || m_closing)
                co_return;
            ++waits;
        }
        if (m_peerConnection->signalingState() != QLatin1String("stable")) {
            qCDebug(lcCall) << "📞 [CALL] Предложение отброшено: соединение не готово";
            co_return;
        }
        // Marked before the first wait of the exchange; a later offer is ignored even if this one
        // fails.
        m_offerApplied = true;
        const SessionDescription offer{QStringLiteral("offer"), sdp};
        const bool remoteSet = co_await m_peerConnection->setRemoteDescription(offer);
        if (!self || !remoteSet || !m_peerConnection || m_closing)
            co_return;
        // WebRTC fixes this order: an answer can be created only once the remote offer is applied,
        // and it becomes the local description before it is sent.
        const auto answer = co_await m_peerConnection->createAnswer();
        if (!self || !answer || !m_peerConnection || m_closing)
            co_return;
        const SessionDescription local = *answer;
        const bool localSet = co_await m_peerConnection->setLocalDescription(local);
        if (!self || !localSet || m_closing)
            co_return;
        QJsonObject reply = callMessage(QStringLiteral("answer"));
        reply.insert(QStringLiteral("sdp"), answer->sdp);
        emitSignal(kCallMsg, reply);
        qCDebug(lcCall) << "📞 [CALL] Ответ отправлен";
        m_connected = true;
        // Cleared together with setting m_connected and before the signal, so the view never sees
        // both unset and the answer buttons do not return.
        m_accepting = false;
        emit changed();
    } else if (msgType == QLatin1String("answer")) {
        // An answer fits only an offer of ours that is still open; a repeated one, or one without
        // an offer, is dropped.
        if (m_answerApplied
            || m_peerConnection->signalingState() != QLatin1String("have-local-offer"))
            co_return;
        m_answerApplied = true;
        const SessionDescription answer{QStringLiteral("answer"), sdp};
        co_await m_peerConnection->setRemoteDescription(answer);
    } else if (msgType == QLatin1String("candidate")) {
        // The index may come as a number or as text, so it is read through its text form. 0 is a
        // valid index, which is why an unreadable one becomes -1.
        bool isIndex = false;
        const int index
            = Records::idText(message.value(QLatin1String("sdpMLineIndex"))).toInt(&isIndex);
        m_peerConnection->addIceCandidate({Records::text(message, QStringLiteral("candidate")),
                                           Records::text(message, QStringLiteral("sdpMid")),
                                           isIndex ? index : -1});
    }
}

void CallOverlayState::toggleMuted()
{
    // The flag changes even with no stream yet; _setupPeerConnection() applies it once the tracks
    // exist.
    m_muted = !m_muted;
    emit changed();
    applyToggles();
}

void CallOverlayState::toggleVideoOff()
{
    m_videoOff = !m_videoOff;
    emit changed();
    applyToggles();
}

void CallOverlayState::applyToggles()
{
    if (!m_localStream)
        return;
    // Disabling leaves the track attached to the connection, so it can be turned on again without
    // a new offer.
    for (MediaStreamTrack *track : m_localStream->getAudioTracks())
        track->setEnabled(!m_muted);
    for (MediaStreamTrack *track : m_localStream->getVideoTracks())
        track->setEnabled(!m_videoOff);
}

void CallOverlayState::_close()
{
    if (m_closing)
        return;
    // Set before the signals, so that their receivers and any coroutine resuming later already see
    // the call as ending.
    m_closing = true;
    emit changed();
    emit closingStarted();
    // Without a view release() follows after 500 ms. With one it is expected from
    // closeAnimationFinished(), and the timer steps in after 500 + 1000 = 1500 ms.
    m_releaseTimer.start(m_viewAttached ? kAnimationMs + kViewGraceMs : kAnimationMs);
}

void CallOverlayState::closeAnimationFinished()
{
    // A report that comes while the call is not closing must not end it.
    if (m_closing)
        release();
}

void CallOverlayState::release()
{
    if (m_released)
        return;
    // Set first, so that a second trigger stops at the test above and a coroutine still waiting
    // for devices or renderers does not put its result into a released window.
    m_released = true;
    m_releaseTimer.stop();
    if (m_localStream) {
        for (MediaStreamTrack *track : m_localStream->getTracks())
            track->stop();
        m_localStream->dispose();
        m_localStream.reset();
    }
    m_localRenderer.dispose();
    m_remoteRenderer.dispose();
    if (m_peerConnection) {
        m_peerConnection->close();
        m_peerConnection.reset();
    }
    disconnect(m_callSubscription);
    m_renderersReady = false;
    emit changed();
    qCDebug(lcCall) << "📞 [CALL] Звонок завершён";
    // The owner is told last: peerConnection() and localStream() are already null by then. The
    // callback runs before the signal.
    if (onClose)
        onClose(false);
    emit closed(false);
}
