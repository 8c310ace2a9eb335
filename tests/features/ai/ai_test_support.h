/*
 * Prepares the AI client's environment, runs a completion to its end and reads or writes the
 * reference server's AI data for the tests. A test calls pointClientAt on a started server, loads
 * the configuration, optionally shapes the next answer, and then awaits collect, which returns
 * updates and failure together in an Outcome. The remaining helpers wrap server requests, with a
 * User carrying the token and id they need.
 */
#pragma once

#include "features/ai/ai_completion_client.h"
#include "reference_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QtTest>
#include <QCoro/QCoroTask>
#include <optional>

// Kept outside AiTest, beside the type it compares, so that comparing two QList<CompletionUpdate>
// finds it by argument-dependent lookup.
inline bool operator==(const CompletionUpdate &a, const CompletionUpdate &b)
{
    return a.answer == b.answer && a.reasoning == b.reasoning;
}

// What the suites of the assistant share: the client pointed at the
// reference server's stand-ins, and a completion read to its end.
namespace AiTest {

// The stand-ins of the server, and its key, for the client's configuration.
// Set before a TestProfile loads the configuration.
inline void pointClientAt(const ReferenceServer &server)
{
    // Environment variables belong to the whole process, so a test that changes one affects those
    // after it until this function runs again.
    qputenv("NIMBO_AI_BASE_URL", server.aiBaseUrl().toString().toUtf8());
    qputenv("NIMBO_AI_API_KEY", server.aiKey().toUtf8());
    qputenv("NIMBO_TRANSLATE_URL", server.translateUrl().toString().toUtf8());
}

// Both members can be filled at once: a stream that fails after three updates gives three updates
// and an error.
struct Outcome
{
    QList<CompletionUpdate> updates;
    std::optional<AiCompletionError> error;

    CompletionUpdate last() const
    {
        return updates.isEmpty() ? CompletionUpdate() : updates.last();
    }
};

// History, prompt and image are taken by value because the coroutine may suspend and must own
// them; the client is a reference and has to outlive the task. An AiCompletionError becomes part
// of the result, while other exceptions pass on to whoever awaits.
inline QCoro::Task<Outcome> collect(AiCompletionClient &client, AiMode mode, QJsonArray history,
                                    QString prompt, std::optional<QString> image = std::nullopt)
{
    Outcome outcome;
    try {
        QCoro::AsyncGenerator<CompletionUpdate> updates
            = client.streamCompletion(mode, history, prompt, image);
        auto it = co_await updates.begin();
        while (it != updates.end()) {
            outcome.updates.append(*it);
            // Advancing is asynchronous too, and has to be awaited before the iterator is compared
            // with the end again. A failure in mid-stream is thrown here.
            [[maybe_unused]] auto &next = co_await ++it;
        }
    } catch (const AiCompletionError &error) {
        outcome.error = error;
    }
    co_return outcome;
}

inline QJsonObject question(const QString &content)
{
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
}

// Shapes the next completion of the stand-in.
inline void shapeNext(ReferenceServer &server, const QJsonObject &behaviour)
{
    int status = 0;
    server.request("POST", QStringLiteral("/test/ai/next"), behaviour, {}, &status);
    // QCOMPARE returns from this helper alone: a refusal marks the test as failed, but the caller
    // carries on.
    QCOMPARE(status, 200);
}

inline QJsonArray recordedRequests(ReferenceServer &server)
{
    // The list grows over the server's life, so tests compare its size before and after or look at
    // the last entry.
    return server.request("GET", QStringLiteral("/test/ai/requests"))
        .value(QStringLiteral("items"))
        .toArray();
}

// A signed-in user of the server, made for one test.
struct User
{
    QString token;
    QString id;
};

inline User newUser(ReferenceServer &server, const QString &name = QStringLiteral("Тест"))
{
    const QJsonObject answer
        = server.request("POST", QStringLiteral("/test/users"), {{QStringLiteral("name"), name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// The user's AI chats and a chat's messages as the server keeps them.
inline QJsonArray storedChats(ReferenceServer &server, const User &user)
{
    return server.request("GET", QStringLiteral("/ai/chats/") + user.id, {}, user.token)
        .value(QStringLiteral("items"))
        .toArray();
}

inline QJsonArray storedMessages(ReferenceServer &server, const User &user, const QString &chatId)
{
    // A reply without "items" reads as an empty list.
    return server.request("GET", QStringLiteral("/ai/messages/") + chatId, {}, user.token)
        .value(QStringLiteral("items"))
        .toArray();
}

inline QString makeChat(ReferenceServer &server, const User &user, const QString &title)
{
    return server
        .request("POST", QStringLiteral("/ai/chats"),
                 {{QStringLiteral("userId"), user.id}, {QStringLiteral("title"), title}},
                 user.token)
        .value(QStringLiteral("id"))
        .toString();
}

inline void storeMessage(ReferenceServer &server, const User &user, const QString &chatId,
                         const QString &role, const QString &content)
{
    QJsonObject body{{QStringLiteral("chatId"), chatId},
                     {QStringLiteral("userId"), user.id},
                     {QStringLiteral("role"), role},
                     {QStringLiteral("content"), content}};
    // The reply is dropped; storedMessages can show what the server kept.
    server.request("POST", QStringLiteral("/ai/message"), body, user.token);
}

} // namespace AiTest
