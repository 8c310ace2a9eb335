#include "ai_test_support.h"
#include "core/api_client.h"
#include "core/token_service.h"
#include "features/ai/nimbo_ai_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

// One whole session with the assistant: the service's key, the prompts, the
// answers and their reasoning reach neither the client's log, nor the
// server's output, nor the profile's files; the key travels only to the
// completions path.
class TestAiSecrets : public QObject
{
    Q_OBJECT
private slots:
    void wholeSessionLeavesNoSecretBehind();
};

namespace {

// Every file under the folder, with the first secret found in it.
QStringList filesHolding(const QString &folder, const QStringList &secrets)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString &secret : secrets) {
            if (bytes.contains(secret.toUtf8()))
                found << file.fileName() + QStringLiteral(": ") + secret.left(24);
        }
    }
    return found;
}

QStringList linesHolding(const QStringList &lines, const QStringList &secrets)
{
    QStringList found;
    for (const QString &line : lines) {
        for (const QString &secret : secrets) {
            if (line.contains(secret))
                found << line.left(120) + QStringLiteral(" <- ") + secret.left(24);
        }
    }
    return found;
}

} // namespace

void TestAiSecrets::wholeSessionLeavesNoSecretBehind()
{
    ReferenceServer server;
    QVERIFY(server.start());
    LogCapture log;
    AiTest::pointClientAt(server);
    TestProfile profile(server.url());
    const AiTest::User user = AiTest::newUser(server);
    QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id)));
    ApiClient::instance().setToken(user.token);

    QStringList secrets{server.aiKey(), QStringLiteral("Bearer")};
    const QStringList prompts{
        QStringLiteral("Секретный вопрос XJ42"), QStringLiteral("Тайна мышления QZ9"),
        QStringLiteral("en: hidden question KV7"), QStringLiteral("Оборванный ответ WW1")};
    secrets += prompts;

    NimboAiScreenState state;
    awaitTask(state._initData());
    QVERIFY(!state.currentChatIdText().isEmpty());

    // A fast answer, a smart one with reasoning, a picture, an English answer
    // translated, a retry and a failed answer.
    state.setInputText(prompts.at(0));
    awaitTask(state._sendMessage());
    state.toggleMode();
    state.setInputText(prompts.at(1));
    awaitTask(state._sendMessage());
    state.toggleMode();
    QTemporaryFile picture;
    QVERIFY(picture.open());
    picture.write("a small picture of secrets");
    picture.flush();
    QVERIFY(state._pickImage(QUrl::fromLocalFile(picture.fileName())));
    secrets << *state.pendingImage();
    awaitTask(state._sendMessage());
    state.setInputText(prompts.at(2));
    awaitTask(state._sendMessage());
    const int english = state.messages()->rowCount() - 1;
    const QString englishId
        = state.messages()
              ->data(state.messages()->index(english), AiMessageListModel::IdRole)
              .toString();
    const QString englishText
        = state.messages()
              ->data(state.messages()->index(english), AiMessageListModel::ContentRole)
              .toString();
    awaitTask(state._translateMessage(englishId, englishText));
    secrets << state.translations().value(englishId);
    awaitTask(state._retryMessage());
    AiTest::shapeNext(server, {{QStringLiteral("cutAfter"), 4}});
    state.setInputText(prompts.at(3));
    awaitTask(state._sendMessage());
    const QString title = QStringLiteral("Тайное имя чата");
    state._showRename(state.currentChatIdText());
    awaitTask(state._renameChat(state.currentChatIdText(), title));

    // What the screen shows: every answer and reasoning.
    int answers = 0;
    for (const QJsonObject &message : state.messages()->entries()) {
        if (message.value("role").toString() != QLatin1String("assistant"))
            continue;
        ++answers;
        QVERIFY(!message.value("content").toString().isEmpty());
        secrets << message.value("content").toString();
        if (!message.value("reasoning").toString().isEmpty())
            secrets << message.value("reasoning").toString();
    }
    QCOMPARE(answers, 6);
    QVERIFY(secrets.size() > 12);

    // Let the last exchanges settle, then look everywhere.
    QTest::qWait(300);
    const QStringList inLog = linesHolding(log.lines(), secrets);
    QVERIFY2(inLog.isEmpty(), qPrintable(inLog.join('\n')));
    QVERIFY(!log.lines().isEmpty());
    const QStringList inServer = linesHolding(server.output().split('\n'), secrets);
    QVERIFY2(inServer.isEmpty(), qPrintable(inServer.join('\n')));
    const QStringList inProfile = filesHolding(profile.path(), secrets + QStringList{title});
    QVERIFY2(inProfile.isEmpty(), qPrintable(inProfile.join('\n')));

    // The key went to the completions path only, once per request (the
    // server looks at a request when its answer has gone out: the one cut
    // half-way is not seen).
    const QJsonArray seen
        = server.request("GET", QStringLiteral("/test/ai/key-seen")).value("items").toArray();
    QCOMPARE(seen.size(), AiTest::recordedRequests(server).size() - 1);
    QVERIFY(seen.size() >= 5);
    for (const QJsonValue &where : seen)
        QCOMPARE(where.toString(), QStringLiteral("/ai-service/api/v1/chat/completions"));
}

QTEST_MAIN(TestAiSecrets)
#include "tst_ai_secrets.moc"
