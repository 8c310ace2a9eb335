/*
 * Converts both wire layers between text and structs. Incoming text loses its Engine.IO type digit
 * in EnginePacket::decode; the rest can then go to Handshake::parse or Packet::decode, which both
 * read JSON through parseJsonValue. Decoders answer malformed input with an empty optional, while
 * encoders write what they are given without checking it. No state is kept between calls.
 */
#include "core/socketio/packet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <limits>

namespace SocketIo {

namespace {

// Ping times end up in a QTimer as their sum, so each must fit half an int.
constexpr double kMaxPingMs = std::numeric_limits<int>::max() / 2;
// Ack ids are JavaScript numbers; anything longer is not one the server made.
constexpr int kMaxAckIdDigits = 15;

// ASCII digits only. QChar::isDigit also accepts digits of other scripts, which digitValue would
// then turn into a valid packet type.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

std::optional<int> pingTime(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double ms = value.toDouble();
    // The upper limit is 1073741823, so two accepted values add up to at most 2147483646, one
    // below the largest int.
    if (!(ms > 0) || ms > kMaxPingMs)
        return std::nullopt;
    return static_cast<int>(ms);
}

} // namespace

QString EnginePacket::encode() const
{
    // A Message packet with data 2["hi"] becomes 42["hi"].
    return QString::number(static_cast<int>(type)) + data;
}

std::optional<EnginePacket> EnginePacket::decode(const QString &text)
{
    if (text.isEmpty() || !isDigit(text.at(0)))
        return std::nullopt;
    const int digit = text.at(0).digitValue();
    // 7, 8 and 9 pass the digit test but name no type; refusing them here keeps the cast below
    // within the enumerators.
    if (digit > static_cast<int>(Type::Noop))
        return std::nullopt;
    return EnginePacket{static_cast<Type>(digit), text.mid(1)};
}

std::optional<Handshake> Handshake::parse(const QString &data)
{
    const auto value = parseJsonValue(data);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject open = value->toObject();
    Handshake handshake;
    handshake.sid = open.value(QLatin1String("sid")).toString();
    // toString gives an empty string for a missing or non-text sid, so this one check covers all
    // three cases.
    if (handshake.sid.isEmpty())
        return std::nullopt;
    const auto interval = pingTime(open.value(QLatin1String("pingInterval")));
    const auto timeout = pingTime(open.value(QLatin1String("pingTimeout")));
    // Both times must be present and valid. The struct's defaults never stand in for a value the
    // server left out.
    if (!interval || !timeout)
        return std::nullopt;
    handshake.pingInterval = *interval;
    handshake.pingTimeout = *timeout;
    const QJsonValue maxPayload = open.value(QLatin1String("maxPayload"));
    // Optional, unlike the ping times: absent or null leaves 0, meaning no limit. Any other
    // non-number, or a negative number, refuses the whole handshake.
    if (!maxPayload.isUndefined() && !maxPayload.isNull()) {
        if (!maxPayload.isDouble() || maxPayload.toDouble() < 0)
            return std::nullopt;
        handshake.maxPayload = static_cast<qint64>(maxPayload.toDouble());
    }
    const QJsonArray upgrades = open.value(QLatin1String("upgrades")).toArray();
    for (const QJsonValue &upgrade : upgrades)
        handshake.upgrades.append(upgrade.toString());
    return handshake;
}

QString Packet::encode() const
{
    QString out = QString::number(static_cast<int>(type));
    // The count is written even when it is 0, because decode refuses a binary packet without the
    // dash.
    if (type == Type::BinaryEvent || type == Type::BinaryAck)
        out += QString::number(attachments) + QLatin1Char('-');
    // The comma ends the namespace, so the two are written or left out together. An event in
    // /admin with id 7 starts with 2/admin,7 and the JSON follows directly.
    if (!nsp.isEmpty() && nsp != QLatin1String("/"))
        out += nsp + QLatin1Char(',');
    if (id)
        out += QString::number(*id);
    if (!data.isUndefined())
        out += toJsonText(data);
    return out;
}

// Moves the index i through the optional parts in their fixed order, then checks the payload
// against the type. For 51-/admin,7["a"] the type is 5, i goes to 3 after the dash, to 10 after
// the comma and to 11 after the id, and the rest is JSON.
std::optional<Packet> Packet::decode(const QString &text, QString *error)
{
    const auto fail = [error](const char *why) -> std::optional<Packet> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (text.isEmpty())
        return fail("empty packet");
    if (!isDigit(text.at(0)) || text.at(0).digitValue() > static_cast<int>(Type::BinaryAck))
        return fail("unknown packet type");

    Packet packet;
    packet.type = static_cast<Type>(text.at(0).digitValue());
    const qsizetype size = text.size();
    qsizetype i = 1;

    if (packet.type == Type::BinaryEvent || packet.type == Type::BinaryAck) {
        const qsizetype dash = text.indexOf(QLatin1Char('-'), i);
        bool ok = false;
        // A missing dash, or one with nothing before it, leaves ok false and is refused below
        // together with text that is not a number.
        packet.attachments = dash > i ? text.mid(i, dash - i).toInt(&ok) : 0;
        if (!ok || packet.attachments < 0)
            return fail("bad attachment count");
        i = dash + 1;
    }

    if (i < size && text.at(i) == QLatin1Char('/')) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), i);
        // Without a comma the namespace takes the rest of the text, so 1/admin is a complete
        // disconnect.
        const qsizetype end = comma < 0 ? size : comma;
        packet.nsp = text.mid(i, end - i);
        i = comma < 0 ? size : comma + 1;
    }

    const qsizetype idStart = i;
    // Leading digits are always taken as the id, so a bare number can't be a payload. Nothing is
    // lost, as no packet type below accepts one.
    while (i < size && isDigit(text.at(i)))
        ++i;
    if (i > idStart) {
        // Fifteen digits fit easily in a qint64, so the conversion below can't overflow and needs
        // no check.
        if (i - idStart > kMaxAckIdDigits)
            return fail("bad ack id");
        packet.id = text.mid(idStart, i - idStart).toLongLong();
    }

    // With no text left, data stays undefined; the switch decides whether the type allows that.
    if (i < size) {
        const auto value = parseJsonValue(text.mid(i));
        if (!value)
            return fail("payload is not JSON");
        packet.data = *value;
    }

    switch (packet.type) {
    case Type::Connect:
        if (!packet.data.isObject())
            return fail("connect without an object");
        break;
    case Type::Disconnect:
        if (!packet.data.isUndefined())
            return fail("disconnect with a payload");
        break;
    case Type::Event:
    case Type::BinaryEvent: {
        const QJsonArray args = packet.data.toArray();
        if (!packet.data.isArray() || args.isEmpty() || !args.at(0).isString())
            return fail("event without a name");
        // Keeps a server event from passing for one of the client's own lifecycle events.
        if (isReservedEventName(args.at(0).toString()))
            return fail("reserved event name");
        break;
    }
    case Type::Ack:
    case Type::BinaryAck:
        if (!packet.data.isArray() || !packet.id)
            return fail("ack without id or arguments");
        break;
    case Type::ConnectError:
        if (!packet.data.isObject() && !packet.data.isString())
            return fail("connect error without a reason");
        break;
    }
    return packet;
}

Packet Packet::event(const QString &name, const QJsonValue &argument)
{
    QJsonArray args{name};
    // A missing argument stays missing, as socket.emit("name") does.
    if (!argument.isUndefined())
        args.append(argument);
    Packet packet;
    packet.type = Type::Event;
    packet.data = args;
    return packet;
}

Packet Packet::connect(const QJsonObject &auth)
{
    Packet packet;
    packet.type = Type::Connect;
    // An empty object leaves the payload undefined, so the packet encodes as a bare 0. Decode
    // refuses that form, since it requires an object in a CONNECT packet.
    if (!auth.isEmpty())
        packet.data = auth;
    return packet;
}

Packet Packet::disconnect()
{
    Packet packet;
    packet.type = Type::Disconnect;
    return packet;
}

std::optional<QJsonValue> parseJsonValue(const QString &text)
{
    // Wrapping in brackets lets QJsonDocument take scalars too; exactly one
    // element must come back, so "1,2" is refused as well as broken text.
    const QByteArray utf8 = text.toUtf8();
    QByteArray json;
    json.reserve(utf8.size() + 2);
    json.append('[').append(utf8).append(']');
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray wrapped = doc.array();
    // Empty or blank text parses as an empty array and is refused here as well.
    if (wrapped.size() != 1)
        return std::nullopt;
    return wrapped.at(0);
}

QString toJsonText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A scalar can't be a document root here, so it is written as a one-element array and the two
    // brackets are cut off: ["hi"] becomes "hi", with its quotes kept.
    const QString wrapped
        = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return wrapped.mid(1, wrapped.size() - 2);
}

bool isReservedEventName(const QString &name)
{
    // Built once, on the first call. The comparison is exact and case-sensitive, so Connect is not
    // reserved.
    static const QStringList reserved{
        QStringLiteral("connect"),     QStringLiteral("connect_error"),
        QStringLiteral("disconnect"),  QStringLiteral("disconnecting"),
        QStringLiteral("newListener"), QStringLiteral("removeListener")};
    return reserved.contains(name);
}

} // namespace SocketIo
