// Engine.IO and Socket.IO packets and long-polling payloads as the server
// (or anything posing as one) may send them.
#include "core/socketio/packet.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString payload = QString::fromUtf8(fuzzBytes(data, size));
    for (const QString &frame : payload.split(SocketIo::kRecordSeparator)) {
        const auto engine = SocketIo::EnginePacket::decode(frame);
        if (!engine)
            continue;
        if (engine->type == SocketIo::EnginePacket::Type::Open)
            SocketIo::Handshake::parse(engine->data);
        if (engine->type != SocketIo::EnginePacket::Type::Message)
            continue;
        QString error;
        const auto packet = SocketIo::Packet::decode(engine->data, &error);
        FUZZ_CHECK(packet.has_value() || !error.isEmpty());
        if (packet) {
            // What decodes, encodes and decodes again to the same packet.
            const auto again = SocketIo::Packet::decode(packet->encode());
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->type == packet->type);
        }
    }
    return 0;
}
