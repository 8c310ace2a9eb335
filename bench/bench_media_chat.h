#pragma once

// The set-up of the conversation benchmarks of media: the reference server,
// two users, and the first one signed in with a fresh profile, its socket
// connected and a group chat with the second (the media suites' MediaChat).

#include "bench_common.h"
#include "media_chat.h"
#include "reference_server.h"

namespace Bench {

// number (three digits) keeps each program's users apart; false, noted, on failure.
inline bool startMediaChat(ReferenceServer &server, MediaChat &chat, int number,
                           ReferenceServer::Account *me = nullptr)
{
    if (!server.start()) {
        note(QStringLiteral("the reference server did not start"));
        return false;
    }
    const QString phone = QStringLiteral("+790055%1").arg(number, 3, 10, QLatin1Char('0'));
    const ReferenceServer::Account first
        = server.signUp(phone + QStringLiteral("01"), QStringLiteral("bench_%1_a").arg(number));
    const ReferenceServer::Account second
        = server.signUp(phone + QStringLiteral("02"), QStringLiteral("bench_%1_b").arg(number));
    if (me)
        *me = first;
    if (!chat.begin(server, first, {second.userId}, QStringLiteral("bench %1").arg(number))) {
        note(QStringLiteral("the chat could not be made"));
        return false;
    }
    return true;
}

} // namespace Bench
