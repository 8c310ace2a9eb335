#pragma once

#include "core/api_client.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QCryptographicHash>
#include <QtTest>
#include <memory>

// The media suites' user: a fresh profile signed in as the account with its
// socket connected, and a new group chat with the other members, so what
// arrives in it belongs to one test.
class MediaChat
{
public:
    bool begin(ReferenceServer &server, const ReferenceServer::Account &me,
               const QStringList &others, const QString &name)
    {
        m_me = me;
        m_profile = std::make_unique<TestProfile>(server.url());
        if (!awaitTask(TokenService::saveToken(me.token, me.userId)))
            return false;
        ApiClient::instance().setToken(me.token);
        SocketService::instance().connect(me.userId);
        if (!QTest::qWaitFor([] { return SocketService::instance().isConnected(); }, 10000))
            return false;
        const QJsonObject chat = server.request(
            "POST", QStringLiteral("/chats"),
            {{"type", "GROUP"},
             {"name", name},
             {"memberIds", QJsonArray::fromStringList(QStringList{me.userId} + others)}},
            me.token);
        chatId = Records::idText(chat.value("id"));
        return !chatId.isEmpty();
    }
    void end() { m_profile.reset(); }

    // The conversation of the chat, loaded; null when it did not load.
    std::unique_ptr<ChatScreenState> open() const
    {
        auto state = std::make_unique<ChatScreenState>();
        state->setArguments(chatId, QStringLiteral("group"), QStringLiteral("GROUP"), m_me.userId);
        state->start();
        if (!QTest::qWaitFor([&] { return !state->isLoading(); }, 10000))
            return {};
        return state;
    }

    static QString sha256Of(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return QString::fromLatin1(hash.result().toHex());
    }

    QString chatId;

private:
    ReferenceServer::Account m_me;
    std::unique_ptr<TestProfile> m_profile;
};
