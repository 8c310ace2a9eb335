#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// The two layers of the Socket.IO wire format.
//
// Engine.IO (protocol 4) carries one packet per WebSocket text frame, or several
// per HTTP long-polling body joined by the record separator U+001E. Each packet
// is a type digit followed by its data.
//
// Socket.IO (protocol 5) rides inside Engine.IO "message" packets:
//   <type>[<attachments>-][<namespace>,][<ack id>][<JSON>]
namespace SocketIo {

inline constexpr QChar kRecordSeparator = QChar(0x1e);
inline constexpr int kProtocolVersion = 4;

struct EnginePacket
{
    enum class Type { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

    Type type = Type::Noop;
    QString data;

    QString encode() const;
    // Absent for an empty frame, an unknown type digit, or a base64 binary
    // packet ("b..." on polling), which this client does not take.
    static std::optional<EnginePacket> decode(const QString &text);
};

// The handshake values of the "open" packet.
struct Handshake
{
    QString sid;
    QStringList upgrades;
    int pingInterval = 25000;
    int pingTimeout = 20000;
    // Largest body the server accepts, in bytes; 0 when the server names none.
    qint64 maxPayload = 0;

    // Absent when the data is not a JSON object with a text sid and positive
    // ping times that a timer can hold.
    static std::optional<Handshake> parse(const QString &data);
};

struct Packet
{
    enum class Type {
        Connect = 0,
        Disconnect = 1,
        Event = 2,
        Ack = 3,
        ConnectError = 4,
        BinaryEvent = 5,
        BinaryAck = 6
    };

    Type type = Type::Event;
    QString nsp = QStringLiteral("/");
    std::optional<qint64> id;
    // Undefined when the packet carries no payload.
    QJsonValue data = QJsonValue(QJsonValue::Undefined);
    int attachments = 0;

    // Text of the Engine.IO message packet's data (without the leading "4").
    QString encode() const;
    // Absent when the text is not a well-formed packet; error then says why
    // (never quoting the payload).
    static std::optional<Packet> decode(const QString &text, QString *error = nullptr);

    static Packet event(const QString &name, const QJsonValue &argument);
    static Packet connect(const QJsonObject &auth);
    static Packet disconnect();
};

// Any JSON value, scalars included (QJsonDocument only takes objects and
// arrays). Absent when the text is not exactly one JSON value.
std::optional<QJsonValue> parseJsonValue(const QString &text);
QString toJsonText(const QJsonValue &value);

// Event names the Socket.IO client keeps for itself; the server never sends them
// and an application must not emit them.
bool isReservedEventName(const QString &name);

} // namespace SocketIo
