#include "core/api_client.h"
#include "core/config.h"
#include "core/token_service.h"
#include "e2e_app.h"
#include "features/ai/nimbo_ai_screen.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QtTest>

// The assistant as it is reached in the whole client: section 2 of the main
// screen, from the rail in the wide layout and from the bottom bar in the
// narrow one, a question answered by the server's stand-in of the service.
// The screenshots land in the folder named in the output ("ai-app-*").
class TestAiApp : public QObject
{
    Q_OBJECT
private slots:
    void theAssistantInTheClient();

private:
    static NimboAiScreenState *shownState(const E2eApp &app)
    {
        for (QQuickItem *screen :
             E2eApp::findAllIn(app.window()->contentItem(), QStringLiteral("nimboAiScreen"))) {
            if (screen->isVisible())
                return screen->findChild<NimboAiScreenState *>(QStringLiteral("aiState"));
        }
        return nullptr;
    }
};

void TestAiApp::theAssistantInTheClient()
{
    ReferenceServer server;
    QVERIFY(server.start());
    qputenv("NIMBO_AI_BASE_URL", server.aiBaseUrl().toString().toUtf8());
    qputenv("NIMBO_AI_API_KEY", server.aiKey().toUtf8());
    QString token;
    QString userId;
    {
        TestProfile seeding(server.url());
        const QJsonObject answer = server.request("POST", QStringLiteral("/test/users"),
                                                  {{"name", QStringLiteral("Анна")}});
        token = answer.value(QStringLiteral("accessToken")).toString();
        userId = answer.value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString();
    }

    TestProfile profile(server.url());
    QVERIFY(awaitTask(TokenService::saveToken(token, userId)));
    E2eApp app;
    QVERIFY(app.start());
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();

    // Wide: the rail's third entry.
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("railItem_2")), 8000);
    // Not while the main screen still slides in.
    QTRY_VERIFY(app.settled());
    QuickUi::click(app.window(), app.find(QStringLiteral("railItem_2")));
    QTRY_VERIFY_WITH_TIMEOUT(shownState(app), 5000);
    NimboAiScreenState *state = shownState(app);
    // A first visit makes the user's first chat.
    QTRY_VERIFY_WITH_TIMEOUT(!state->currentChatIdText().isEmpty() && !state->isLoadingChat(),
                             10000);
    QCOMPARE(state->chats().size(), 1);

    state->setInputText(QStringLiteral("Что умеет **Nimbo**?"));
    QuickUi::click(app.window(), app.find(QStringLiteral("sendButton")));
    QTRY_VERIFY_WITH_TIMEOUT(
        state->messages()->rowCount() == 2
            && state->messages()
                   ->data(state->messages()->index(1), AiMessageListModel::ShowActionsRole)
                   .toBool(),
        10000);
    QTest::qWait(400);
    app.screenshot(QStringLiteral("ai-app-01-wide"));

    // Narrow: the bottom bar's third entry, the same chat.
    app.window()->resize(480, 860);
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("navItem_2"))
                                 && app.find(QStringLiteral("navItem_2"))->isVisible(),
                             5000);
    QuickUi::click(app.window(), app.find(QStringLiteral("navItem_2")));
    QTRY_VERIFY_WITH_TIMEOUT(shownState(app) && !shownState(app)->isLoadingChat()
                                 && shownState(app)->messages()->rowCount() == 2,
                             10000);
    QTest::qWait(400);
    app.screenshot(QStringLiteral("ai-app-02-narrow"));
}

QTEST_MAIN(TestAiApp)
#include "tst_ai_app.moc"
