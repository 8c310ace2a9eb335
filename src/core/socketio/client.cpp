/*
 * Speaks Socket.IO over an Engine.IO transport, WebSocket or polling, and reconnects with growing
 * delays. An attempt runs from startAttempt() through startTransport() and onHandshake() to
 * sendConnect(), and ends in onConnected() or attemptFailed(); after that, events flow from
 * onTransportPacket() through onSocketPacket() to dispatch(). A lost connection or failed attempt
 * leads to scheduleReconnect(), whose timer starts the next attempt. m_state says where the client
 * stands, m_wanted whether it may come back on its own, and m_generation lets a waiting coroutine
 * notice that its transport is gone. Signals may delete the client, so code that goes on after one
 * checks a QPointer first.
 */
#include "core/socketio/client.h"

#include "core/socketio/logging.h"
#include "core/socketio/packet.h"
#include "core/socketio/transport.h"

#include <QJsonArray>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <utility>

Q_LOGGING_CATEGORY(lcSocketIo, "nimbo.socketio")

namespace SocketIo {

namespace {

// Shared by all clients, so an id from one never matches a handler of another; atomic, so that
// clients in different threads cannot draw the same number.
std::atomic<quint64> nextHandlerId{1};

// The encoded text is plain ASCII, so Latin-1 loses nothing: "a+b&c" becomes "a%2Bb%26c".
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Host and port alone, which keeps the query values, such as a user id, out of the log line.
QString where(const QUrl &url)
{
    return url.host() + QLatin1Char(':') + QString::number(url.port());
}

} // namespace

// The back-off is built from m_options because the parameter has been moved from by then. This
// needs m_options to be declared before m_backoff in the class, as members are initialised in
// declaration order.
Client::Client(const QUrl &url, Options options, QObject *parent)
    : QObject(parent), m_url(url), m_options(std::move(options)),
      m_backoff(m_options.reconnectionDelay, m_options.reconnectionDelayMax,
                m_options.randomizationFactor)
{
    m_heartbeatTimer.setSingleShot(true);
    m_connectTimer.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);

    // The server pings every pingInterval and waits pingTimeout for the pong;
    // a ping that is later than both together means the link is dead even if
    // no socket error says so (a stopped server, a dropped route).
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcSocketIo).noquote() << QStringLiteral("💔 [SOCKET.IO] No ping for %1 ms")
                                               .arg(m_pingInterval + m_pingTimeout);
        dropTransport(false);
        // The heartbeat is armed at the handshake, before the server answers CONNECT, so it can
        // also run out while the state is still Connecting. dropTransport() leaves m_state alone,
        // which keeps this test valid.
        if (m_state == State::Connected)
            connectionLost(QStringLiteral("ping timeout"));
        else
            attemptFailed(QStringLiteral("ping timeout"));
    });
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Connecting)
            return;
        dropTransport(false);
        attemptFailed(QStringLiteral("timeout"));
    });
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        // The count went up when the delay was drawn, so the first retry reports 1.
        const int attempt = m_backoff.attempts();
        qCDebug(lcSocketIo).noquote()
            << QStringLiteral("🔁 [SOCKET.IO] Reconnection attempt %1").arg(attempt);
        QPointer self(this);
        emit reconnectAttempt(attempt);
        // A slot may have deleted the client, closed it or opened it itself; in each case this
        // attempt must not start.
        if (!self || !m_wanted || m_state != State::Closed)
            return;
        startAttempt();
    });

    if (m_options.autoConnect) {
        // Next turn of the event loop, so the owner can connect its signals first.
        m_wanted = true;
        // close() and open() clear this flag, so a queued start neither revives a client closed in
        // the meantime nor doubles an attempt already begun.
        m_openPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_openPending)
                    return;
                m_openPending = false;
                if (m_state == State::Closed && !m_reconnectTimer.isActive())
                    startAttempt();
            },
            Qt::QueuedConnection);
    }
}

Client::~Client()
{
    m_wanted = false;
    // The packet must go before dropTransport(), which clears m_transport and would turn sending
    // into a no-op. No disconnected signal is emitted from here.
    if (m_state == State::Connected)
        sendPacket(Packet::disconnect());
    dropTransport(true);
}

void Client::open()
{
    m_wanted = true;
    m_openPending = false;
    // While a retry is waiting this does not shorten the wait; the timer starts the attempt when
    // its delay is over.
    if (m_state != State::Closed || m_reconnectTimer.isActive())
        return;
    startAttempt();
}

// Ends an attempt in progress without any signal; disconnected() comes just when the connection
// was up. Buffered events stay in m_sendBuffer until takeSendBuffer() or the next connection takes
// them.
void Client::close()
{
    m_wanted = false;
    m_openPending = false;
    m_reconnectTimer.stop();
    m_connectTimer.stop();
    // Noted now because m_state is overwritten before the signal. The signal comes last, when all
    // state is settled, so a slot may call open() again or delete the client.
    const bool wasConnected = m_state == State::Connected;
    if (wasConnected)
        sendPacket(Packet::disconnect());
    dropTransport(true);
    m_state = State::Closed;
    m_sid.clear();
    m_backoff.reset();
    if (wasConnected) {
        qCDebug(lcSocketIo).noquote()
            << QStringLiteral("🔌 [SOCKET.IO] Disconnected: io client disconnect");
        emit disconnected(QStringLiteral("io client disconnect"));
    }
}

bool Client::isActive() const
{
    return m_state != State::Closed || m_reconnectTimer.isActive() || m_openPending;
}

QString Client::transportName() const
{
    return m_transport ? m_transport->name() : QString();
}

QUrl Client::engineUrl(const QString &transport) const
{
    const QString scheme = m_url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    QUrl url;
    if (transport == QLatin1String("websocket"))
        url.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    else
        url.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_url.host());
    url.setPort(m_url.port(secure ? 443 : 80));

    QString path = m_options.path;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    url.setPath(path);

    // Each value is encoded as a whole, so "+", "&" and "=" inside it survive
    // the server's query parser.
    QStringList items;
    const auto addAll = [&items](const QUrlQuery &query) {
        // Values are read fully decoded and encoded once again, so an existing "%20" does not turn
        // into "%2520".
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            items.append(encoded(key) + QLatin1Char('=') + encoded(value));
    };
    addAll(QUrlQuery(m_url));
    addAll(m_options.query);
    items.append(QStringLiteral("EIO=%1").arg(kProtocolVersion));
    items.append(QStringLiteral("transport=") + encoded(transport));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

// ---------------------------------------------------------------- attempts

void Client::startAttempt()
{
    m_state = State::Connecting;
    // Each attempt begins with the first transport again, whichever one worked or failed before.
    m_transportIndex = 0;
    // One limit for the whole attempt, all transports and the CONNECT answer included: a first
    // transport that hangs uses up the time and the next is not tried. Zero or less means no
    // limit.
    if (m_options.timeout > 0)
        m_connectTimer.start(m_options.timeout);
    startTransport();
}

void Client::startTransport()
{
    // value() gives an empty string for an index outside the list, so an empty list ends as "no
    // transport" instead of an invalid access.
    const QString name = m_options.transports.value(m_transportIndex);
    Transport *transport = nullptr;
    if (name == QLatin1String("websocket"))
        transport = new WebSocketTransport(engineUrl(name), this);
    else if (name == QLatin1String("polling"))
        transport = new PollingTransport(engineUrl(name), this);
    if (!transport) {
        attemptFailed(name.isEmpty() ? QStringLiteral("no transport")
                                     : QStringLiteral("unknown transport ") + name);
        return;
    }
    // Set before open(), because the slots ignore signals from anything other than m_transport.
    m_transport = transport;
    QObject::connect(transport, &Transport::packetReceived, this, &Client::onTransportPacket);
    QObject::connect(transport, &Transport::closed, this, &Client::onTransportClosed);
    qCDebug(lcSocketIo).noquote()
        << QStringLiteral("📡 [SOCKET.IO] Opening %1 to %2").arg(name, where(engineUrl(name)));
    transport->open();
}

void Client::onTransportClosed(const QString &reason)
{
    if (sender() != m_transport)
        return;
    // Worked out before dropTransport() clears m_engineOpen. With websocket and polling, a failure
    // at index 0 before the handshake moves on to index 1 at once, as 0 + 1 < 2; a failure at
    // index 1 ends the attempt. Once the handshake is through, the transport has proved itself and
    // the failure goes to the back-off.
    const bool nextTransport = m_state == State::Connecting && !m_engineOpen
        && m_transportIndex + 1 < m_options.transports.size();
    dropTransport(false);
    if (nextTransport) {
        ++m_transportIndex;
        qCDebug(lcSocketIo).noquote()
            << QStringLiteral("📡 [SOCKET.IO] %1; trying %2")
                   .arg(reason, m_options.transports.at(m_transportIndex));
        startTransport();
        return;
    }
    if (m_state == State::Connected)
        connectionLost(reason);
    else if (m_state == State::Connecting)
        attemptFailed(reason);
}

void Client::attemptFailed(const QString &reason)
{
    m_connectTimer.stop();
    // Closed before the signal, so a slot may call open() straight away. scheduleReconnect() then
    // finds another state and adds no second attempt; after a close() in the slot it finds
    // m_wanted false.
    m_state = State::Closed;
    m_sid.clear();
    qCWarning(lcSocketIo).noquote() << QStringLiteral("❌ [SOCKET.IO] Connection failed: ") + reason;
    QPointer self(this);
    emit connectError(reason);
    if (!self)
        return;
    scheduleReconnect();
}

void Client::connectionLost(const QString &reason)
{
    m_state = State::Closed;
    m_sid.clear();
    qCDebug(lcSocketIo).noquote() << QStringLiteral("🔌 [SOCKET.IO] Disconnected: ") + reason;
    QPointer self(this);
    emit disconnected(reason);
    if (!self)
        return;
    // A connection that was up starts the back-off afresh.
    m_backoff.reset();
    scheduleReconnect();
}

void Client::scheduleReconnect()
{
    if (!m_wanted || !m_options.reconnection || m_state != State::Closed
        || m_reconnectTimer.isActive())
        return;
    // The count is of delays drawn, not of attempts: with a limit of 3, the first attempt and
    // three retries fail before the client gives up.
    if (m_backoff.attempts() >= m_options.reconnectionAttempts) {
        qCWarning(lcSocketIo).noquote()
            << QStringLiteral("❌ [SOCKET.IO] Giving up after %1 attempts")
                   .arg(m_backoff.attempts());
        m_backoff.reset();
        // From here on just an open() brings the client back; the reset above lets it begin with
        // the base delay.
        m_wanted = false;
        emit reconnectFailed();
        return;
    }
    const int delay = m_backoff.duration();
    qCDebug(lcSocketIo).noquote()
        << QStringLiteral("🔁 [SOCKET.IO] Next attempt in %1 ms").arg(delay);
    m_reconnectTimer.start(delay);
}

// Lets go of the current transport and leaves m_state to the caller. A graceful drop hands over to
// shutdown(), for cases where a last packet was just sent or the server still holds the session;
// otherwise the transport is aborted and deleted here.
void Client::dropTransport(bool graceful)
{
    // Tells a sendConnect() still waiting for its auth data that the transport it was started for
    // is gone.
    ++m_generation;
    m_heartbeatTimer.stop();
    m_engineOpen = false;
    // Cleared before the transport is ended, so anything that tries to send meanwhile finds none.
    Transport *transport = std::exchange(m_transport, nullptr);
    if (!transport)
        return;
    transport->disconnect(this);
    if (graceful) {
        transport->shutdown();
    } else {
        transport->abort();
        // Often reached from a signal of this very transport, so it must outlive the current call.
        transport->deleteLater();
    }
}

void Client::armHeartbeat()
{
    // Starting a running timer restarts it, so each ping pushes the deadline back. An interval of
    // 25000 and a timeout of 20000 allow 45000 ms of silence.
    m_heartbeatTimer.start(m_pingInterval + m_pingTimeout);
}

void Client::logDropped(const QString &what, qsizetype bytes, const QString &why)
{
    qCWarning(lcSocketIo).noquote()
        << QStringLiteral("⚠️ [SOCKET.IO] Dropped %1 (%2 bytes): %3")
               .arg(what, QString::number(bytes), why);
}

// ---------------------------------------------------------------- Engine.IO

void Client::onTransportPacket(const QString &text)
{
    if (sender() != m_transport)
        return;
    const auto packet = EnginePacket::decode(text);
    if (!packet) {
        logDropped(QStringLiteral("frame"), text.size(), QStringLiteral("not an Engine.IO packet"));
        return;
    }
    switch (packet->type) {
    case EnginePacket::Type::Open:
        // A second handshake would replace the session id and ping times of a session in use.
        if (m_engineOpen || m_state != State::Connecting) {
            logDropped(QStringLiteral("open packet"), text.size(),
                       QStringLiteral("session is open"));
            return;
        }
        onHandshake(packet->data);
        return;
    case EnginePacket::Type::Close:
        dropTransport(false);
        if (m_state == State::Connected)
            connectionLost(QStringLiteral("transport close"));
        else
            attemptFailed(QStringLiteral("transport close"));
        return;
    case EnginePacket::Type::Ping: {
        if (!m_engineOpen) {
            logDropped(QStringLiteral("ping"), text.size(), QStringLiteral("before the handshake"));
            return;
        }
        // The pong returns the ping's own data. The signal comes last, because a slot may close or
        // delete the client.
        sendEngine({EnginePacket{EnginePacket::Type::Pong, packet->data}.encode()});
        armHeartbeat();
        emit heartbeat();
        return;
    }
    case EnginePacket::Type::Message:
        if (!m_engineOpen) {
            logDropped(QStringLiteral("message"), text.size(),
                       QStringLiteral("before the handshake"));
            return;
        }
        onSocketPacket(packet->data);
        return;
    // Nothing in this class sends a ping or upgrades a polling session, so these need no answer.
    case EnginePacket::Type::Pong:
    case EnginePacket::Type::Upgrade:
    case EnginePacket::Type::Noop:
        return;
    }
}

void Client::onHandshake(const QString &data)
{
    const auto handshake = Handshake::parse(data);
    if (!handshake) {
        logDropped(QStringLiteral("open packet"), data.size(), QStringLiteral("invalid handshake"));
        dropTransport(false);
        attemptFailed(QStringLiteral("invalid handshake"));
        return;
    }
    m_engineOpen = true;
    m_pingInterval = handshake->pingInterval;
    m_pingTimeout = handshake->pingTimeout;
    m_maxPayload = handshake->maxPayload;
    // The transport must know its session before sendConnect() writes to it: Engine.IO polling
    // requests name the session by this id.
    m_transport->setSid(handshake->sid);
    m_transport->setMaxPayload(handshake->maxPayload);
    armHeartbeat();
    // Not awaited: without a provider the packet goes out within this call, with one it goes out
    // when the auth data arrives.
    sendConnect(m_generation);
}

QCoro::Task<> Client::sendConnect(quint64 generation)
{
    QJsonObject auth = m_options.auth;
    if (m_options.authProvider) {
        QPointer self(this);
        // Copied into the coroutine frame, because the client and its options may be destroyed
        // while the provider is still running.
        const auto provider = m_options.authProvider;
        auth = co_await provider();
        // self is tested first, since the other tests read members. The state alone is not enough:
        // if the transport was dropped during the wait and a new attempt began, the state is
        // Connecting again but m_generation has moved on, and the new handshake sends its own
        // CONNECT.
        if (!self || generation != m_generation || m_state != State::Connecting)
            co_return;
    }
    sendPacket(Packet::connect(auth));
}

void Client::sendEngine(const QStringList &packets)
{
    if (m_transport && !packets.isEmpty())
        m_transport->send(packets);
}

void Client::sendPacket(const Packet &packet)
{
    // Two layers of type digits: a Socket.IO disconnect, "1", travels inside an Engine.IO message
    // as "41".
    sendEngine({EnginePacket{EnginePacket::Type::Message, packet.encode()}.encode()});
}

bool Client::fitsPayload(const QString &enginePacket) const
{
    // The limit is in bytes while QString counts UTF-16 units: six Cyrillic letters take 12 bytes.
    // A limit of zero or less means none was set.
    return m_maxPayload <= 0 || enginePacket.toUtf8().size() <= m_maxPayload;
}

// ---------------------------------------------------------------- Socket.IO

void Client::onSocketPacket(const QString &text)
{
    QString error;
    const auto packet = Packet::decode(text, &error);
    if (!packet) {
        logDropped(QStringLiteral("packet"), text.size(), error);
        return;
    }
    if (packet->nsp != QLatin1String("/")) {
        logDropped(QStringLiteral("packet"), text.size(), QStringLiteral("another namespace"));
        return;
    }
    switch (packet->type) {
    case Packet::Type::Connect: {
        const QString sid = packet->data.toObject().value(QLatin1String("sid")).toString();
        if (m_state != State::Connecting) {
            logDropped(QStringLiteral("connect"), text.size(), QStringLiteral("not connecting"));
            return;
        }
        if (sid.isEmpty()) {
            // Servers before Socket.IO 3 answer without a sid; they speak
            // another protocol.
            dropTransport(true);
            attemptFailed(QStringLiteral("invalid connect answer"));
            return;
        }
        onConnected(sid);
        return;
    }
    case Packet::Type::ConnectError: {
        if (m_state != State::Connecting) {
            logDropped(QStringLiteral("connect error"), text.size(),
                       QStringLiteral("not connecting"));
            return;
        }
        // The refusal may be a bare string or an object with a message; any other form gives an
        // empty text and the general wording below.
        QString message = packet->data.isString()
            ? packet->data.toString()
            : packet->data.toObject().value(QLatin1String("message")).toString();
        if (message.isEmpty())
            message = QStringLiteral("connection refused");
        // The server keeps the Engine.IO session after a refusal; leave it.
        dropTransport(true);
        attemptFailed(message);
        return;
    }
    case Packet::Type::Disconnect: {
        if (m_state != State::Connected) {
            logDropped(QStringLiteral("disconnect"), text.size(), QStringLiteral("not connected"));
            return;
        }
        // The server sent this client away on purpose: do not come back on
        // our own (socket.io-client's rule too).
        m_wanted = false;
        dropTransport(true);
        m_state = State::Closed;
        m_sid.clear();
        qCDebug(lcSocketIo).noquote()
            << QStringLiteral("🔌 [SOCKET.IO] Disconnected: io server disconnect");
        emit disconnected(QStringLiteral("io server disconnect"));
        return;
    }
    case Packet::Type::Event: {
        if (m_state != State::Connected) {
            logDropped(QStringLiteral("event"), text.size(), QStringLiteral("not connected"));
            return;
        }
        // The array holds the event name and then its arguments. Just the first argument is passed
        // on; Undefined stands for none, which keeps it apart from a null the server sent.
        const QJsonArray args = packet->data.toArray();
        const QString event = args.at(0).toString();
        qCDebug(lcSocketIo).noquote() << QStringLiteral("📥 [SOCKET.IO] %1 (%2 bytes)")
                                             .arg(event, QString::number(text.size()));
        dispatch(event, args.size() > 1 ? args.at(1) : QJsonValue(QJsonValue::Undefined));
        return;
    }
    case Packet::Type::Ack:
        logDropped(QStringLiteral("ack"), text.size(),
                   QStringLiteral("no acknowledgement was asked for"));
        return;
    case Packet::Type::BinaryEvent:
    case Packet::Type::BinaryAck:
        logDropped(QStringLiteral("binary packet"), text.size(), QStringLiteral("not supported"));
        return;
    }
}

void Client::onConnected(const QString &sid)
{
    m_connectTimer.stop();
    m_state = State::Connected;
    m_sid = sid;
    m_backoff.reset();
    qCDebug(lcSocketIo).noquote() << QStringLiteral("✅ [SOCKET.IO] Connected over ")
            + transportName();

    // What was emitted while offline goes first, in order, once.
    const QList<BufferedEvent> buffered = std::exchange(m_sendBuffer, {});
    QStringList packets;
    for (const auto &[event, argument] : buffered) {
        const QString packet
            = EnginePacket{EnginePacket::Type::Message, Packet::event(event, argument).encode()}
                  .encode();
        // Checked here and not when the event was buffered, because the limit comes with the
        // handshake. One oversized event is left out and the rest still go.
        if (fitsPayload(packet))
            packets.append(packet);
        else
            logDropped(QStringLiteral("event ") + event, packet.size(),
                       QStringLiteral("larger than the server accepts"));
    }
    sendEngine(packets);
    // After the buffered events, so whatever a slot emits in answer follows them on the wire.
    emit connected();
}

void Client::dispatch(const QString &event, const QJsonValue &argument)
{
    // A copy: handlers may add or remove handlers, or close the client.
    const auto handlers = m_handlers.value(event);
    QPointer self(this);
    for (const auto &[id, handler] : handlers) {
        if (!self)
            return;
        // Looked up again for each handler: one that an earlier handler removed is skipped, and
        // one added during this event first runs with the next.
        const auto &current = m_handlers.value(event);
        const bool stillThere
            = std::any_of(current.begin(), current.end(),
                          [id = id](const auto &entry) { return entry.first == id; });
        if (stillThere)
            handler(argument);
    }
}

// ---------------------------------------------------------------- public API

void Client::emitEvent(const QString &event, const QJsonValue &argument)
{
    if (event.isEmpty() || isReservedEventName(event)) {
        qCWarning(lcSocketIo).noquote()
            << QStringLiteral("⚠️ [SOCKET.IO] Not sent: reserved event name ") + event;
        return;
    }
    if (m_state != State::Connected) {
        // Also buffers on a closed client, with no bound on the number of events; they go out in
        // onConnected().
        m_sendBuffer.append({event, argument});
        return;
    }
    const QString packet
        = EnginePacket{EnginePacket::Type::Message, Packet::event(event, argument).encode()}
              .encode();
    if (!fitsPayload(packet)) {
        // The server would close the whole session over it.
        logDropped(QStringLiteral("event ") + event, packet.size(),
                   QStringLiteral("larger than the server accepts"));
        return;
    }
    sendEngine({packet});
}

// Handlers of one event run in the order they were added. The id is what off() needs to remove
// just this one.
Client::HandlerId Client::on(const QString &event, Handler handler)
{
    const HandlerId id = nextHandlerId.fetch_add(1);
    m_handlers[event].append({id, std::move(handler)});
    return id;
}

void Client::off(const QString &event, HandlerId id)
{
    auto it = m_handlers.find(event);
    if (it == m_handlers.end())
        return;
    it->removeIf([id](const auto &entry) { return entry.first == id; });
    if (it->isEmpty())
        m_handlers.erase(it);
}

void Client::offAll(const QString &event)
{
    m_handlers.remove(event);
}

int Client::handlerCount(const QString &event) const
{
    return static_cast<int>(m_handlers.value(event).size());
}

// Leaves the buffer empty: the caller now holds the events and this client will not send them.
QList<Client::BufferedEvent> Client::takeSendBuffer()
{
    return std::exchange(m_sendBuffer, {});
}

} // namespace SocketIo
