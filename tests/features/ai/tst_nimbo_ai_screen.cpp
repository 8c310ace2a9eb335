/*
 * Exercises the assistant screen's state object without a window, against a fast and a slow
 * reference server. Results are read from three sides: the roles of the message model, the state's
 * getters, and what the server has stored or recorded. A test with an account calls signIn(),
 * creates a state and passes it to startScreen(); it then either awaits an underscore method or
 * calls the plain one and polls isGenerating() or isLoadingChat(). Tests of pure rules skip the
 * server and fill the model with reset(). init() renews the client's address, the profile and the
 * translation language before each test.
 */
#include "ai_test_support.h"
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "core/translation_service.h"
#include "features/ai/nimbo_ai_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QtTest>

using AiTest::User;

// The assistant screen's state against the reference server and its
// stand-in of the service: chats, the exchange and its failures, pictures,
// retry, translation, copy, and the chat menu's rename and delete.
class TestNimboAiScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartOpensANewChat();
    void withoutStoredUserNothingLoads();
    void quickSwitchingShowsOnlyTheLastChat();
    void exchangeIsStored_data();
    void exchangeIsStored();
    void failedAnswerIsKeptButNotSavedNorSent_data();
    void failedAnswerIsKeptButNotSavedNorSent();
    void twoQuickQuestionsFillTwoAnswersById();
    void answerIsSavedInTheChatOfItsQuestion();
    void answerOutlivesTheScreen();
    void deletingTheOpenChatThenTheLast();
    void smartModeRefusesAPictureThenFastSendsIt();
    void nothingToSendOrRetry();
    void retryRepeatsTheLatestQuestion();
    void foreignLanguage_data();
    void foreignLanguage();
    void translateTwiceRestores();
    void copyTakesTheTranslation();
    void emptyRenameIsSentAsEmpty();
    void refusedRenameOrDeleteKeepsItsDialog();
    void markdown_data();
    void markdown();
    void layoutPaddings_data();
    void layoutPaddings();

private:
    User signIn(ReferenceServer &server);
    // A started screen with its chat open.
    void startScreen(NimboAiScreenState &state);
    QVariant role(NimboAiScreenState &state, int row, AiMessageListModel::Role which) const;
    // The last completion request as the service received it.
    QJsonObject lastRequest(ReferenceServer &server);

    // Shared by all the tests. They do not see each other's chats because each signs in as a new
    // user.
    ReferenceServer m_server;
    // Its stand-in pauses between pieces, so that answers take a while.
    ReferenceServer m_slowServer;
    std::unique_ptr<TestProfile> m_profile;
};

namespace {

using Role = AiMessageListModel::Role;

// The chat ids of the drawer.
QStringList chatIds(const NimboAiScreenState &state)
{
    QStringList ids;
    for (const QVariant &chat : state.chats())
        ids << chat.toMap().value("id").toString();
    return ids;
}

QJsonArray sentMessages(const QJsonObject &request)
{
    // The record keeps what was sent under "body". A missing key gives an empty array and no
    // error, so callers check the size before the content.
    return request.value("body").toObject().value("messages").toArray();
}

} // namespace

void TestNimboAiScreen::initTestCase()
{
    QVERIFY(m_server.start());
    ReferenceServer::Options slow;
    // Gives a test time to act while an answer is still coming: at 40 ms a piece, an answer of 50
    // pieces takes two seconds. Only the tests that need an unfinished answer use this server,
    // which keeps the others quick.
    slow.environment.insert(QStringLiteral("NIMBO_AI_STANDIN_DELAY_MS"), QStringLiteral("40"));
    QVERIFY(m_slowServer.start(slow));
}

void TestNimboAiScreen::init()
{
    AiTest::pointClientAt(m_server);
    m_profile = std::make_unique<TestProfile>(m_server.url());
    // The service is one object for the whole process, so a language set elsewhere would carry
    // over. The translation tests expect Russian.
    TranslationService::instance().setTargetLanguage(QStringLiteral("ru"));
}

void TestNimboAiScreen::cleanup()
{
    m_profile.reset();
}

User TestNimboAiScreen::signIn(ReferenceServer &server)
{
    // init() has already set up the client and a profile for m_server. Any other server needs both
    // moved over before the token is saved, so signIn() has to come before the state is created.
    if (&server != &m_server) {
        AiTest::pointClientAt(server);
        m_profile = std::make_unique<TestProfile>(server.url());
    }
    const User user = AiTest::newUser(server);
    // QVERIFY returns without a value, which does not compile in a function that returns a User.
    // The lambda takes that return; when the save fails the test is marked as failed, but signIn()
    // goes on.
    [&] { QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id))); }();
    ApiClient::instance().setToken(user.token);
    return user;
}

void TestNimboAiScreen::startScreen(NimboAiScreenState &state)
{
    // Waits for the whole start, so that afterwards a chat is chosen and its messages are loaded.
    // Tests that watch the model's signals connect after this call, because opening a chat resets
    // the model.
    awaitTask(state._initData());
    QVERIFY(!state.currentChatIdText().isEmpty());
    QVERIFY(!state.isLoadingChat());
}

QVariant TestNimboAiScreen::role(NimboAiScreenState &state, int row,
                                 AiMessageListModel::Role which) const
{
    return state.messages()->data(state.messages()->index(row), which);
}

QJsonObject TestNimboAiScreen::lastRequest(ReferenceServer &server)
{
    // Nothing here clears the record between tests, so its length at the start of a test is
    // unknown. Callers either take this last entry once their own exchange is over, or compare the
    // length with one read earlier. At least one request must have been made.
    return AiTest::recordedRequests(server).last().toObject();
}

void TestNimboAiScreen::firstStartOpensANewChat()
{
    const User user = signIn(m_server);
    NimboAiScreenState state;
    // Checks the model's signals against its rows for as long as it lives, and fails the test when
    // they disagree. It is declared after the state so that it is destroyed before the model it
    // watches.
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(state.mode(), AiMode::fast);
    QCOMPARE(state.modeLabel(), QStringLiteral("Nimbo Fast ⚡"));
    startScreen(state);

    // Read from the server and not from the state, which proves that the chat was really stored
    // and not only listed.
    const QJsonArray stored = AiTest::storedChats(m_server, user);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()["title"].toString(), AiTexts::kNewChatTitle);
    QCOMPARE(state.currentChatIdText(), stored.first()["id"].toString());
    QCOMPARE(chatIds(state), QStringList{stored.first()["id"].toString()});
    QCOMPARE(state.messages()->rowCount(), 0);
    QVERIFY(!state.isGenerating());

    // A second start finds it and makes no other.
    NimboAiScreenState again;
    startScreen(again);
    QCOMPARE(again.currentChatIdText(), state.currentChatIdText());
    QCOMPARE(AiTest::storedChats(m_server, user).size(), 1);
}

void TestNimboAiScreen::withoutStoredUserNothingLoads()
{
    NimboAiScreenState state;
    // signIn() is not called here and the profile from init() holds no saved token, so the start
    // finds no user. It has to end quietly, with no chat made.
    awaitTask(state._initData());
    QVERIFY(!state.userId());
    QVERIFY(state.chats().isEmpty());
    QVERIFY(state.currentChatIdText().isEmpty());
    // The app bar's button has nobody to make a chat for.
    awaitTask(state._createNewChat());
    // Checked because a loading flag left on by the early way out would keep the screen waiting
    // for a chat that never comes.
    QVERIFY(!state.isLoadingChat());
    QVERIFY(state.chats().isEmpty());
}

void TestNimboAiScreen::quickSwitchingShowsOnlyTheLastChat()
{
    const User user = signIn(m_server);
    QStringList ids;
    // Each chat gets three messages made of its name and a number, such as "два0" to "два2", so
    // the text of one row tells both its chat and its place.
    for (const QString &name :
         {QStringLiteral("один"), QStringLiteral("два"), QStringLiteral("три")}) {
        ids << AiTest::makeChat(m_server, user, name);
        for (int i = 0; i < 3; ++i)
            AiTest::storeMessage(m_server, user, ids.last(), QStringLiteral("user"),
                                 name + QString::number(i));
    }
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    // Newest first: the last one made is open.
    QCOMPARE(state.currentChatIdText(), ids.at(2));
    QCOMPARE(role(state, 0, Role::ContentRole).toString(), QStringLiteral("три0"));

    // Whatever the list shows from now on comes from the last chat chosen.
    QStringList shown;
    // Connected after the start, so the opening of the third chat is not recorded. Resets to an
    // empty list are skipped, since there is no row 0 to read.
    connect(state.messages(), &QAbstractItemModel::modelReset, &state, [&] {
        if (state.messages()->rowCount() > 0)
            shown << role(state, 0, Role::ContentRole).toString();
    });
    // Four choices without a return to the event loop: no reply can arrive in between, so every
    // earlier load is out of date by the time the last one is chosen.
    state.selectChat(ids.at(0));
    state.selectChat(ids.at(1));
    state.selectChat(ids.at(0));
    state.selectChat(ids.at(1));
    QCOMPARE(state.currentChatIdText(), ids.at(1));
    QVERIFY(state.isLoadingChat());
    QTRY_VERIFY(!state.isLoadingChat());
    // The answers for the earlier choices arrive too, and are dropped.
    QTest::qWait(300);
    QVERIFY(!shown.isEmpty());
    // filter() keeps the entries that contain "два0", so the two lists are equal only if no other
    // chat was ever shown. With "один0" and "два0" recorded, one entry would stand against two and
    // the check would fail.
    QCOMPARE(shown.filter(QStringLiteral("два0")), shown);
    QCOMPARE(state.messages()->rowCount(), 3);
    QCOMPARE(role(state, 2, Role::ContentRole).toString(), QStringLiteral("два2"));
}

void TestNimboAiScreen::exchangeIsStored_data()
{
    QTest::addColumn<bool>("smart");
    QTest::newRow("fast") << false;
    QTest::newRow("smart") << true;
}

void TestNimboAiScreen::exchangeIsStored()
{
    QFETCH(bool, smart);
    const User user = signIn(m_server);
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    if (smart)
        state.toggleMode();
    QCOMPARE(state.modeLabel(),
             smart ? QStringLiteral("Nimbo Smart 🧠") : QStringLiteral("Nimbo Fast ⚡"));

    // Set up after the start, whose own reset must not count. From here on a single reset is a
    // failure.
    QSignalSpy resets(state.messages(), &QAbstractItemModel::modelReset);
    QSignalSpy rowChanges(state.messages(), &QAbstractItemModel::dataChanged);
    QSignalSpy scrolls(&state, &NimboAiScreenState::scrollToBottomRequested);
    state.setInputText(QStringLiteral("  Как дела?  "));
    // The plain call on purpose: the checks that follow read the state before the event loop has
    // run, so everything they expect has to be done before this returns.
    state.sendMessage();
    // The question at once, the field emptied, the loader on.
    QCOMPARE(state.messages()->rowCount(), 1);
    // The spaces around the question are trimmed, and the same trimmed text is what gets stored
    // and sent, as checked further down.
    QCOMPARE(role(state, 0, Role::ContentRole).toString(), QStringLiteral("Как дела?"));
    // Ids made on the client have a prefix, "temp_" for a question and "ai_" for an answer. They
    // hold until the chat is loaded again and the server's ids take their place.
    QVERIFY(role(state, 0, Role::IdRole).toString().startsWith("temp_"));
    QVERIFY(state.inputText().isEmpty());
    QVERIFY(state.isGenerating());
    QTRY_VERIFY(!state.isGenerating());

    QCOMPARE(state.messages()->rowCount(), 2);
    QVERIFY(role(state, 1, Role::IdRole).toString().startsWith("ai_"));
    QVERIFY(!role(state, 1, Role::IsStreamingRole).toBool());
    QVERIFY(role(state, 1, Role::ShowActionsRole).toBool());
    QVERIFY(!role(state, 0, Role::ShowActionsRole).toBool());
    const QString answer = role(state, 1, Role::ContentRole).toString();
    const QString reasoning = role(state, 1, Role::ReasoningRole).toString();
    QVERIFY(answer.contains(QStringLiteral("Вы спросили: «Как дела?»")));
    QCOMPARE(reasoning.isEmpty(), !smart);
    QCOMPARE(role(state, 1, Role::HasReasoningRole).toBool(), smart);
    // The growing answer changed its own row alone (the first piece at once,
    // then at the model's redraw pace, then the end); nothing was reset.
    QCOMPARE(resets.count(), 0);
    QVERIFY(rowChanges.count() >= 2);
    // The signal carries the first and the last changed index. Both must be on row 1, so the
    // question above is never redrawn while the answer grows.
    for (const QList<QVariant> &change : rowChanges) {
        QCOMPARE(change.at(0).toModelIndex().row(), 1);
        QCOMPARE(change.at(1).toModelIndex().row(), 1);
    }
    // The view is asked to follow the growing answer, and one change may go without its own
    // request: with 5 changes there must be at least 4 scrolls.
    QVERIFY(scrolls.count() >= rowChanges.count() - 1);

    // Stored as asked and answered, without the local mark.
    const QJsonArray stored = AiTest::storedMessages(m_server, user, state.currentChatIdText());
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0]["role"].toString(), QStringLiteral("user"));
    QCOMPARE(stored[0]["content"].toString(), QStringLiteral("Как дела?"));
    QVERIFY(stored[0]["imageUrl"].isNull());
    QCOMPARE(stored[1]["role"].toString(), QStringLiteral("assistant"));
    QCOMPARE(stored[1]["content"].toString(), answer);
    QCOMPARE(stored[1]["reasoning"].toString(), reasoning);
    QCOMPARE(stored[1]["model"].toString(),
             smart ? QStringLiteral("deepseek/deepseek-v4-flash")
                   : QStringLiteral("qwen/qwen-turbo"));
    QVERIFY(!stored[1].toObject().contains("isStreaming"));

    // The request carried the conversation and nothing local.
    const QJsonArray sent = sentMessages(lastRequest(m_server));
    // Entry 0 is the system message and entry 1 the question. Comparing the whole object and not
    // just its content shows that no local id or flag was sent along.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1].toObject(),
             QJsonObject({{"role", "user"}, {"content", QStringLiteral("Как дела?")}}));
}

void TestNimboAiScreen::failedAnswerIsKeptButNotSavedNorSent_data()
{
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<bool>("partial"); // some text arrived before the failure
    QTest::addColumn<bool>("stall");
    // Three kinds of failure: before any text, after some text, and after a pause that the test
    // itself has to end. The two flags tell the test which of these to expect.
    QTest::newRow("status 500") << QByteArray(R"({"fail":500})") << false << false;
    QTest::newRow("cut after 3") << QByteArray(R"({"cutAfter":3})") << true << false;
    QTest::newRow("stall, then release") << QByteArray(R"({"stallAfter":3})") << true << true;
}

void TestNimboAiScreen::failedAnswerIsKeptButNotSavedNorSent()
{
    QFETCH(QByteArray, shape);
    QFETCH(bool, partial);
    QFETCH(bool, stall);
    const User user = signIn(m_server);
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);

    AiTest::shapeNext(m_server, QJsonDocument::fromJson(shape).object());
    state.setInputText(QStringLiteral("Первый"));
    state.sendMessage();
    if (stall) {
        // Waiting in the middle of the answer: the loader stays, the text so far shows.
        QTRY_VERIFY(!role(state, 1, Role::ContentRole).toString().isEmpty());
        // Time for a wrongly ended exchange to show itself: after the pause the loader and the
        // streaming mark must still be on.
        QTest::qWait(200);
        QVERIFY(state.isGenerating());
        QVERIFY(role(state, 1, Role::IsStreamingRole).toBool());
        // Ends the pause but does not complete the answer, so from here this case must look like
        // the one that was cut off.
        m_server.request("POST", QStringLiteral("/test/ai/release"));
    }
    QTRY_VERIFY(!state.isGenerating());

    // The answer has its row even after a status 500, when no text came: the list is then the
    // question and an empty answer.
    QCOMPARE(state.messages()->rowCount(), 2);
    const QString kept = role(state, 1, Role::ContentRole).toString();
    QCOMPARE(!kept.isEmpty(), partial);
    // A failed answer keeps its streaming mark although isGenerating() is off. Together with the
    // missing actions this tells it from a finished one.
    QVERIFY(role(state, 1, Role::IsStreamingRole).toBool());
    QVERIFY(!role(state, 1, Role::ShowActionsRole).toBool());
    // Only the question was saved.
    const QJsonArray stored = AiTest::storedMessages(m_server, user, state.currentChatIdText());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0]["role"].toString(), QStringLiteral("user"));

    // The next question goes without the broken answer.
    state.setInputText(QStringLiteral("Второй"));
    awaitTask(state._sendMessage());
    const QJsonArray sent = sentMessages(lastRequest(m_server));
    QStringList roles;
    for (const QJsonValue &message : sent)
        roles << message["role"].toString();
    // The system message, "Первый" and "Второй". Had the broken answer been sent, an assistant
    // entry would stand between the two questions.
    QCOMPARE(roles, QStringList({"system", "user", "user"}));
    // The broken answer still has its row here: two questions and two answers. The server holds
    // only three of these messages, which is why the reload below drops to three.
    QCOMPARE(state.messages()->rowCount(), 4);
    QVERIFY(role(state, 3, Role::ShowActionsRole).toBool());

    // Loaded again, the broken answer is gone.
    awaitTask(state._selectChat(state.currentChatIdText()));
    QCOMPARE(state.messages()->rowCount(), 3);
    QCOMPARE(AiTest::storedMessages(m_server, user, state.currentChatIdText()).size(), 3);
}

void TestNimboAiScreen::twoQuickQuestionsFillTwoAnswersById()
{
    // The slow server is needed so that the second question can go out while the first answer is
    // still growing.
    const User user = signIn(m_slowServer);
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    QList<int> changedRows;
    // Records the row of each change in order of arrival; the check of the two overlapping answers
    // reads this list.
    connect(state.messages(), &QAbstractItemModel::dataChanged, &state,
            [&](const QModelIndex &from) { changedRows << from.row(); });

    state.setInputText(QStringLiteral("Вопрос один"));
    state.sendMessage();
    QTRY_VERIFY(state.messages()->rowCount() == 2
                && !role(state, 1, Role::ContentRole).toString().isEmpty());
    state.setInputText(QStringLiteral("Вопрос два"));
    state.sendMessage();
    // Right after the second send the rows are the first question, its growing answer and the new
    // question. The second answer gets its row later, at index 3.
    QCOMPARE(state.messages()->rowCount(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(state.messages()->rowCount(), 4, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!role(state, 1, Role::IsStreamingRole).toBool()
                                 && !role(state, 3, Role::IsStreamingRole).toBool(),
                             15000);

    QVERIFY(role(state, 1, Role::IdRole).toString() != role(state, 3, Role::IdRole).toString());
    // Each answer quotes its question, so pieces written into the wrong row would show up as a
    // wrong or broken quotation.
    QVERIFY(role(state, 1, Role::ContentRole).toString().contains("«Вопрос один»"));
    QVERIFY(role(state, 3, Role::ContentRole).toString().contains("«Вопрос два»"));
    // Both grew at the same time.
    const qsizetype firstOfSecond = changedRows.indexOf(3);
    // For changes on rows 1, 1, 3, 1, 3 the index is 2, and the 1 that follows it proves the
    // overlap. Zero would mean that the first answer had not begun before the second; -1 would
    // mean that row 3 never changed.
    QVERIFY(firstOfSecond > 0);
    QVERIFY(changedRows.mid(firstOfSecond).contains(1));
    // The rows may be finished before the saving is, so the server's messages are counted only
    // after the whole exchange has ended.
    QTRY_VERIFY(!state.isGenerating());
    QCOMPARE(AiTest::storedMessages(m_slowServer, user, state.currentChatIdText()).size(), 4);
}

void TestNimboAiScreen::answerIsSavedInTheChatOfItsQuestion()
{
    const User user = signIn(m_slowServer);
    // The order matters: the newest chat opens at the start, so the one for the question is made
    // second.
    const QString other = AiTest::makeChat(m_slowServer, user, QStringLiteral("Другой"));
    const QString first = AiTest::makeChat(m_slowServer, user, QStringLiteral("Первый"));
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    QCOMPARE(state.currentChatIdText(), first);

    state.setInputText(QStringLiteral("Длинный ответ, пожалуйста"));
    state.sendMessage();
    QTRY_VERIFY(state.messages()->rowCount() == 2
                && !role(state, 1, Role::ContentRole).toString().isEmpty());
    // Another chat is opened while the answer streams.
    awaitTask(state._selectChat(other));
    QCOMPARE(state.messages()->rowCount(), 0);
    // The loader follows the exchange and not the open chat, so it still tells when the answer
    // asked in the first chat has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!state.isGenerating(), 15000);
    // The open chat shows nothing of it; the answer went where it was asked.
    QCOMPARE(state.messages()->rowCount(), 0);
    // Checked on the server as well as on the screen: an answer saved under whichever chat is open
    // at the end would be found here.
    QCOMPARE(AiTest::storedMessages(m_slowServer, user, other).size(), 0);
    const QJsonArray stored = AiTest::storedMessages(m_slowServer, user, first);
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[1]["role"].toString(), QStringLiteral("assistant"));
    QVERIFY(stored[1]["content"].toString().contains("«Длинный ответ, пожалуйста»"));
}

void TestNimboAiScreen::answerOutlivesTheScreen()
{
    const User user = signIn(m_slowServer);
    // On the heap, so that the test can destroy it in the middle of an answer.
    auto state = std::make_unique<NimboAiScreenState>();
    startScreen(*state);
    // Read now because the state will be gone when the server is asked about this chat.
    const QString chatId = state->currentChatIdText();
    state->setInputText(QStringLiteral("Уходя, сохрани"));
    state->sendMessage();
    QTRY_VERIFY(state->messages()->rowCount() == 2
                && !role(*state, 1, Role::ContentRole).toString().isEmpty());
    // Destroys the state while its answer is still arriving. The running exchange has to hold for
    // itself whatever it needs for saving and must not reach back into the screen.
    state.reset();
    // The screen is gone; the answer still arrives whole and is saved.
    QTRY_COMPARE_WITH_TIMEOUT(AiTest::storedMessages(m_slowServer, user, chatId).size(), 2, 15000);
    const QJsonArray stored = AiTest::storedMessages(m_slowServer, user, chatId);
    QVERIFY(stored[1]["content"].toString().endsWith(QStringLiteral("✨")));
}

void TestNimboAiScreen::deletingTheOpenChatThenTheLast()
{
    const User user = signIn(m_server);
    const QString older = AiTest::makeChat(m_server, user, QStringLiteral("Старый"));
    AiTest::storeMessage(m_server, user, older, QStringLiteral("user"), QStringLiteral("в старом"));
    const QString newer = AiTest::makeChat(m_server, user, QStringLiteral("Новый"));
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    QCOMPARE(state.currentChatIdText(), newer);

    state._showChatMenu(newer);
    QCOMPARE(state.menuChatId(), newer);
    awaitTask(state._deleteChat(newer));
    // The menu closes because the server accepted the deletion; a refused one leaves it open, as
    // refusedRenameOrDeleteKeepsItsDialog() shows.
    QVERIFY(state.menuChatId().isEmpty());
    // The first remaining chat opens.
    QTRY_COMPARE(state.currentChatIdText(), older);
    QTRY_VERIFY(!state.isLoadingChat());
    QCOMPARE(chatIds(state), QStringList{older});
    QCOMPARE(role(state, 0, Role::ContentRole).toString(), QStringLiteral("в старом"));

    // The last one gone: a new one is made and opened.
    awaitTask(state._deleteChat(older));
    // The count goes from one to none and back to one, so it is polled. The number alone does not
    // prove that a new chat was made, which is why its id is compared with both old ones.
    QTRY_COMPARE(AiTest::storedChats(m_server, user).size(), 1);
    const QString made = AiTest::storedChats(m_server, user).first()["id"].toString();
    QVERIFY(made != older && made != newer);
    QTRY_COMPARE(state.currentChatIdText(), made);
    QTRY_VERIFY(!state.isLoadingChat());
    QCOMPARE(chatIds(state), QStringList{made});
    QCOMPARE(state.messages()->rowCount(), 0);
    // Its messages went with it.
    int status = 0;
    // Asked with the token of the user who owned the chat, so the refusal is about the missing
    // chat and not about the account.
    m_server.request("GET", QStringLiteral("/ai/messages/") + older, {}, user.token, &status);
    QCOMPARE(status, 404);
}

void TestNimboAiScreen::smartModeRefusesAPictureThenFastSendsIt()
{
    const User user = signIn(m_server);
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);

    QTemporaryFile picture;
    QVERIFY(picture.open());
    const QByteArray bytes("\x89PNG\r\n\x1a\n-not-really-a-picture-", 29);
    picture.write(bytes);
    // _pickImage() opens the file by its path, so bytes still waiting in this object's buffer
    // would be missing from what it reads.
    picture.flush();
    // A file that cannot be read is refused and leaves no pending picture behind.
    QVERIFY(!state._pickImage(QUrl::fromLocalFile(picture.fileName() + QStringLiteral(".gone"))));
    QVERIFY(!state.hasPendingImage());
    QVERIFY(state._pickImage(QUrl::fromLocalFile(picture.fileName())));
    QCOMPARE(state.pendingImage().value_or(QString()), QString::fromLatin1(bytes.toBase64()));

    state.toggleMode();
    QVERIFY(state.isSmart());
    const int requests = int(AiTest::recordedRequests(m_server).size());
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    awaitTask(state._sendMessage());
    QCOMPARE(notices.count(), 1);
    // The signal's arguments in order: the text, the kind of notice, and how many milliseconds it
    // stays.
    QCOMPARE(notices.first().at(0).toString(), AiTexts::kNoImagesInSmart);
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Warning));
    QCOMPARE(notices.first().at(2).toInt(), 4000);
    // Nothing went anywhere; the picture waits.
    QCOMPARE(state.messages()->rowCount(), 0);
    // The refusal must come before anything is cleared, so that the user can switch the mode and
    // send the same picture, as the test does next.
    QVERIFY(state.hasPendingImage());
    QVERIFY(!state.isGenerating());
    QCOMPARE(AiTest::recordedRequests(m_server).size(), requests);
    QCOMPARE(AiTest::storedMessages(m_server, user, state.currentChatIdText()).size(), 0);

    // Back in fast mode the picture goes alone.
    state.toggleMode();
    awaitTask(state._sendMessage());
    QVERIFY(!state.hasPendingImage());
    QCOMPARE(role(state, 0, Role::ContentRole).toString(), AiTexts::kImageOnly);
    QVERIFY(role(state, 1, Role::ContentRole)
                .toString()
                .contains(QStringLiteral("Вижу изображение: %1 байт").arg(bytes.size())));
    const QJsonArray sent = sentMessages(lastRequest(m_server));
    const QJsonArray parts = sent.last()["content"].toArray();
    // A picture without text gets a prompt for the service, while the list and the server show
    // kImageOnly. The content is then an array of two parts, the text first and the picture
    // second.
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0]["text"].toString(), QStringLiteral("Опиши это"));
    QCOMPARE(parts[1]["image_url"]["url"].toString(),
             QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64()));
    const QJsonArray stored = AiTest::storedMessages(m_server, user, state.currentChatIdText());
    QCOMPARE(stored[0]["content"].toString(), AiTexts::kImageOnly);
    // The stored message keeps the bare base64; the data URL in front of it belongs only to the
    // request.
    QCOMPARE(stored[0]["imageUrl"].toString(), QString::fromLatin1(bytes.toBase64()));
}

void TestNimboAiScreen::nothingToSendOrRetry()
{
    signIn(m_server);
    NimboAiScreenState state;
    startScreen(state);
    const int requests = int(AiTest::recordedRequests(m_server).size());
    // Trimmed, this is empty, so nothing is sent. The field keeps its spaces, whereas a real send
    // empties it.
    state.setInputText(QStringLiteral(" \n\t "));
    awaitTask(state._sendMessage());
    // With no question in the chat there is nothing to repeat, and the call has to end without a
    // request and without the loader.
    awaitTask(state._retryMessage());
    QCOMPARE(state.messages()->rowCount(), 0);
    QVERIFY(!state.isGenerating());
    QCOMPARE(state.inputText(), QStringLiteral(" \n\t "));
    QCOMPARE(AiTest::recordedRequests(m_server).size(), requests);
}

void TestNimboAiScreen::retryRepeatsTheLatestQuestion()
{
    const User user = signIn(m_server);
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    for (const QString &question :
         {QStringLiteral("Первый вопрос"), QStringLiteral("Второй вопрос")}) {
        state.setInputText(question);
        awaitTask(state._sendMessage());
    }
    QCOMPARE(state.messages()->rowCount(), 4);
    // A draft in the field. The retry takes its question from the conversation, so this text must
    // be neither sent nor cleared.
    state.setInputText(QStringLiteral("набираю"));
    awaitTask(state._retryMessage());

    // No new question row; a new answer under the others.
    QCOMPARE(state.messages()->rowCount(), 5);
    QCOMPARE(role(state, 4, Role::RoleRole).toString(), QStringLiteral("assistant"));
    QVERIFY(role(state, 4, Role::ContentRole).toString().contains("«Второй вопрос»"));
    QCOMPARE(state.inputText(), QStringLiteral("набираю"));
    // The earlier answers stay in what the service sees.
    const QJsonArray sent = sentMessages(lastRequest(m_server));
    // The system message, then both questions with their answers: 1 + 2 + 2 = 5. The list ends
    // with the very answer that is being retried, not with a question.
    QCOMPARE(sent.size(), 5);
    QCOMPARE(sent[3]["content"].toString(), QStringLiteral("Второй вопрос"));
    QCOMPARE(sent[4]["role"].toString(), QStringLiteral("assistant"));
    // Saved again on the server.
    const QJsonArray stored = AiTest::storedMessages(m_server, user, state.currentChatIdText());
    // Four messages from the two exchanges, then the repeated question and its new answer. The
    // screen shows five rows, because the repetition has no row of its own.
    QCOMPARE(stored.size(), 6);
    QCOMPARE(stored[4]["content"].toString(), QStringLiteral("Второй вопрос"));
}

void TestNimboAiScreen::foreignLanguage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("foreign");
    // The rows pin down one rule: a text is foreign when it is not empty and holds no Russian
    // letter. A single such letter is enough to make it not foreign, however much Latin stands
    // around it.
    QTest::newRow("English") << "Hello, world!" << true;
    QTest::newRow("one ё") << "All Latin but ё" << false;
    QTest::newRow("one Ё") << "Ё" << false;
    QTest::newRow("Russian") << "Привет" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("digits and emoji") << "42 👍" << true;
    // Only а–я, А–Я, ё and Ё count.
    QTest::newRow("Ukrainian і") << "і" << true;
}

void TestNimboAiScreen::foreignLanguage()
{
    QFETCH(QString, text);
    QFETCH(bool, foreign);
    QCOMPARE(NimboAiScreenState::_isForeignLanguage(text), foreign);
    // An answer offers translation by the same rule; a question never does.
    NimboAiScreenState state;
    // reset() takes messages directly, so the rule can be tested without a server or a user.
    state.messages()->reset({QJsonObject{{"id", "q"}, {"role", "user"}, {"content", text}},
                             QJsonObject{{"id", "a"}, {"role", "assistant"}, {"content", text}}});
    QVERIFY(!role(state, 0, Role::CanTranslateRole).toBool());
    QCOMPARE(role(state, 1, Role::CanTranslateRole).toBool(), foreign);
}

void TestNimboAiScreen::translateTwiceRestores()
{
    signIn(m_server);
    NimboAiScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    startScreen(state);
    state.setInputText(QStringLiteral("en: hello"));
    awaitTask(state._sendMessage());
    const QString id = role(state, 1, Role::IdRole).toString();
    const QString english = role(state, 1, Role::ContentRole).toString();
    QVERIFY(english.contains(QStringLiteral("You asked")));
    QVERIFY(role(state, 1, Role::CanTranslateRole).toBool());

    // Created after the answer is complete, so that only the changes made by the translation are
    // counted.
    QSignalSpy rowChanges(state.messages(), &QAbstractItemModel::dataChanged);
    awaitTask(state._translateMessage(id, english));
    const QString translated = role(state, 1, Role::ShownTextRole).toString();
    QVERIFY(role(state, 1, Role::IsTranslatedRole).toBool());
    // The expected text is mixed: "You" is replaced and "asked" stays as it was.
    QVERIFY(translated.contains(QStringLiteral("Ты asked")));
    QCOMPARE(state.translations().value(id), translated);
    // The translation kept its offer: the untranslated content decides.
    QVERIFY(role(state, 1, Role::CanTranslateRole).toBool());
    QCOMPARE(rowChanges.count(), 1);

    // The same call with the same original text works as a switch: since this id has a
    // translation, it is removed instead of being made again.
    awaitTask(state._translateMessage(id, english));
    QVERIFY(!role(state, 1, Role::IsTranslatedRole).toBool());
    QCOMPARE(role(state, 1, Role::ShownTextRole).toString(), english);
    QCOMPARE(rowChanges.count(), 2);

    // Translations stay across chat switches.
    awaitTask(state._translateMessage(id, english));
    const QString chatId = state.currentChatIdText();
    awaitTask(state._createNewChat());
    awaitTask(state._selectChat(chatId));
    QCOMPARE(state.messages()->rowCount(), 2);
    // Loaded again, the answer has the server's id; the translation stays
    // under the id it was made for.
    QVERIFY(state.translations().contains(id));
}

void TestNimboAiScreen::copyTakesTheTranslation()
{
    NimboAiScreenState state;
    // No sign-in is needed: the translation works from an id and a text, and the row with that id
    // then shows it.
    state.messages()->reset(
        {QJsonObject{{"id", "a1"}, {"role", "assistant"}, {"content", "Hello world"}}});
    awaitTask(state._translateMessage(QStringLiteral("a1"), QStringLiteral("Hello world")));
    // What the bubble shows, and so what its copy action takes.
    const QString shown = role(state, 0, Role::ShownTextRole).toString();
    QCOMPARE(shown, QStringLiteral("Привет мир"));

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // The method copies the text it is given and does not look for a translation, so the caller
    // has to pass what the bubble shows.
    state._copyToClipboard(shown);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Привет мир"));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), AiTexts::kCopied);
    QCOMPARE(notices.first().at(2).toInt(), 1000);
}

void TestNimboAiScreen::emptyRenameIsSentAsEmpty()
{
    const User user = signIn(m_server);
    NimboAiScreenState state;
    startScreen(state);
    const QString id = state.currentChatIdText();
    state._showChatMenu(id);
    state._showRename(id);
    // Opening the rename dialog closes the menu it came from, so the two ids are not set together.
    QVERIFY(state.menuChatId().isEmpty());
    QCOMPARE(state.renameChatId(), id);
    // Created before the rename, so that the refresh is counted even if it arrives before the
    // awaited call returns.
    QSignalSpy chatsChanged(&state, &NimboAiScreenState::chatsChanged);
    // An empty title is not taken as a cancel: it is sent, stored, and closes the dialog like any
    // other.
    awaitTask(state._renameChat(id, QString()));
    QVERIFY(state.renameChatId().isEmpty());
    QCOMPARE(AiTest::storedChats(m_server, user).first()["title"].toString(), QString());
    QTRY_VERIFY(chatsChanged.count() > 0);
    QCOMPARE(state.chats().first().toMap().value("title").toString(), QString());

    // Spaces stay as typed.
    state._showRename(id);
    awaitTask(state._renameChat(id, QStringLiteral("  Мой чат ")));
    QCOMPARE(AiTest::storedChats(m_server, user).first()["title"].toString(),
             QStringLiteral("  Мой чат "));
}

void TestNimboAiScreen::refusedRenameOrDeleteKeepsItsDialog()
{
    const User stranger = AiTest::newUser(m_server, QStringLiteral("Чужой"));
    const QString foreign = AiTest::makeChat(m_server, stranger, QStringLiteral("Чужой чат"));
    // Signs in after the stranger was made, so the client carries this user's token while
    // "foreign" belongs to someone else. That is what makes the server refuse both calls below.
    signIn(m_server);
    NimboAiScreenState state;
    startScreen(state);
    const QVariantList chats = state.chats();

    state._showChatMenu(foreign);
    awaitTask(state._deleteChat(foreign));
    // The dialog's id is cleared only when the server agrees, so after a refusal the user can try
    // again or close it.
    QCOMPARE(state.menuChatId(), foreign);
    state._showRename(foreign);
    awaitTask(state._renameChat(foreign, QStringLiteral("Моё")));
    QCOMPARE(state.renameChatId(), foreign);
    QCOMPARE(state.chats(), chats);
    QCOMPARE(AiTest::storedChats(m_server, stranger).first()["title"].toString(),
             QStringLiteral("Чужой чат"));
    state.closeRename();
    QVERIFY(state.renameChatId().isEmpty());
}

void TestNimboAiScreen::markdown_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("inBlocks"); // pieces of the blocks' rich text, in order
    QTest::addColumn<QList<bool>>("quotes"); // each block: a quotation (with the bar)?

    // The blank line separates two blocks, so the last column has two entries, false for the
    // paragraph and true for the quotation. Its length is also the expected number of blocks.
    QTest::newRow("bold, link and quotation")
        << "assistant"
        << "**жирный** и [ссылка](https://example.com)\n\n> цитата"
        << QStringList{"<b>жирный</b>", "<a href=\"https://example.com\">", "цитата"}
        << QList<bool>{false, true};
    QTest::newRow("raw HTML is text")
        << "assistant"
        << "<img src=x>" << QStringList{"&lt;img src=x&gt;"} << QList<bool>{false};
    // An answer passes through such states while it streams. Until the closing marks arrive, the
    // opening ones are shown as they are.
    QTest::newRow("half-written bold")
        << "assistant"
        << "Начало **полужирн" << QStringList{"Начало **полужирн"} << QList<bool>{false};
    // No blocks at all for a question, even one that looks like markdown; its text comes from
    // ShownTextRole.
    QTest::newRow("a question is literal") << "user"
                                           << "**x**" << QStringList{} << QList<bool>{};
}

void TestNimboAiScreen::markdown()
{
    QFETCH(QString, role);
    QFETCH(QString, content);
    QFETCH(QStringList, inBlocks);
    QFETCH(QList<bool>, quotes);
    NimboAiScreenState state;
    state.messages()->reset({QJsonObject{{"id", "m"}, {"role", role}, {"content", content}}});
    // Needs "this->" because QFETCH has made a local variable named role that hides the method.
    const QVariantList blocks = this->role(state, 0, Role::BlocksRole).toList();
    QCOMPARE(blocks.size(), quotes.size());
    QString html;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        QCOMPARE(blocks.at(i).toMap().value("quote").toBool(), quotes.at(i));
        html += blocks.at(i).toMap().value("html").toString();
    }
    // Each search starts where the previous piece was found, so the pieces have to come in the
    // given order. indexOf() gives -1 for a missing piece, and the check then leaves before that
    // is used as a start.
    qsizetype at = 0;
    for (const QString &piece : inBlocks) {
        at = html.indexOf(piece, at);
        QVERIFY2(at >= 0, qPrintable(piece + QStringLiteral(" in ") + html));
    }
    QVERIFY(!html.contains("<img"));
    // Whatever the blocks, the bubble's text is the content.
    QCOMPARE(this->role(state, 0, Role::ShownTextRole).toString(), content);
}

void TestNimboAiScreen::layoutPaddings_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<qreal>("keyboard");
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("input");
    // An open keyboard decides before the width does: 480 and 1200 then both give 20 and 8.
    // Without it the width counts, with 120 and 90 at 480 but 20 and 16 at 800, which is already
    // wide.
    QTest::newRow("narrow") << 480.0 << 0.0 << 120 << 90;
    QTest::newRow("wide") << 800.0 << 0.0 << 20 << 16;
    QTest::newRow("narrow, keyboard open") << 480.0 << 300.0 << 20 << 8;
    QTest::newRow("wide, keyboard open") << 1200.0 << 300.0 << 20 << 8;
}

void TestNimboAiScreen::layoutPaddings()
{
    QFETCH(qreal, width);
    QFETCH(qreal, keyboard);
    QFETCH(int, list);
    QFETCH(int, input);
    NimboAiScreenState state;
    // Set by hand, as there is no window here to report its width or the height of the keyboard.
    state.setWindowWidth(width);
    state.setKeyboardInset(keyboard);
    QCOMPARE(state.listBottomPadding(), list);
    QCOMPARE(state.inputBottomPadding(), input);
}

// The variant with a GUI application is needed, because the copy test uses the clipboard.
QTEST_MAIN(TestNimboAiScreen)
#include "tst_nimbo_ai_screen.moc"
