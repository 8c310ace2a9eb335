/*
 * Tests the onboarding poll at the level of its C++ state objects, without any QML.
 * SocialPollDialogState is walked through its questions by repeated choose() calls, and its
 * complete signal marks the end, whether by answers, skip or failed request. Tests that check
 * stored data talk to one shared ReferenceServer, while those that count requests or force a reply
 * use a ScriptedHttpServer of their own. The last two tests move to FeedScreenState, where a delay
 * timer brings the poll up and the poll_completed setting holds it back.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/token_service.h"
#include "features/feed/feed_screen.h"
#include "features/feed/social_poll_dialog.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

// The onboarding poll: its counter and bar, the one request it sends, skipping,
// and the flag that keeps it from coming back.
class TestSocialPoll : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void counterAndBar_data();
    void counterAndBar();
    void fiveAnswersSendOneBatchInOrder();
    void skipSendsNothingAndCompletesOnce_data();
    void skipSendsNothingAndCompletesOnce();
    void failedSendStillCompletes();
    void withoutUserIdTheIdIsUnknown();
    void shownAfterTheDelayUntilCompleted();
    void completedFlagKeepsItAway();

private:
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(const QString &name);
    QJsonArray storedAnswers(const QString &userId);

    // Started once in initTestCase and kept for the whole run, so tests that need stored data
    // create a user of their own instead of expecting an empty server.
    ReferenceServer m_server;
};

void TestSocialPoll::initTestCase()
{
    QVERIFY(m_server.start());
}

TestSocialPoll::User TestSocialPoll::makeUser(const QString &name)
{
    const QJsonObject answer
        = m_server.request("POST", QStringLiteral("/test/users"), {{"name", name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// Reads the answers back from the server, so a test checks what arrived and not what the dialog
// believes it sent.
QJsonArray TestSocialPoll::storedAnswers(const QString &userId)
{
    return m_server.request("GET", QStringLiteral("/test/poll/") + userId)
        .value(QStringLiteral("items"))
        .toArray();
}

void TestSocialPoll::counterAndBar_data()
{
    QTest::addColumn<int>("answered");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<qreal>("progress");
    QTest::addColumn<QString>("question");
    // The bar counts the question on screen, not the finished ones: after 0 answers it is 1/5 =
    // 0.2, after 2 answers 3/5 = 0.6, and after 4 answers it is already full although one answer
    // is missing.
    QTest::newRow("first") << 0 << "Вопрос 1 из 5" << 0.2 << "Что ты любишь больше всего?";
    QTest::newRow("third") << 2 << "Вопрос 3 из 5" << 0.6 << "Твой любимый жанр новостей?";
    QTest::newRow("last, full bar") << 4 << "Вопрос 5 из 5" << 1.0 << "Что нам добавить в ленту?";
}

void TestSocialPoll::counterAndBar()
{
    QFETCH(int, answered);
    QFETCH(QString, counter);
    QFETCH(qreal, progress);
    QFETCH(QString, question);
    SocialPollDialogState poll;
    // The options are read again on each pass because they belong to the current question, and
    // choose() ignores a text that this question does not offer.
    for (int i = 0; i < answered; ++i)
        poll.choose(poll.answers().first());
    QCOMPARE(poll.index(), answered);
    QCOMPARE(poll.counterText(), counter);
    // QCOMPARE compares floating-point values with a tolerance, so a computed 3/5 still matches
    // the literal 0.6.
    QCOMPARE(poll.progress(), progress);
    QCOMPARE(poll.question(), question);
    QVERIFY(!poll.sending());
    // An answer the question does not offer changes nothing.
    poll.choose(QStringLiteral("Вертолёт"));
    QCOMPARE(poll.index(), answered);
}

void TestSocialPoll::fiveAnswersSendOneBatchInOrder()
{
    const User user = makeUser(QStringLiteral("Опросный"));
    TestProfile profile(m_server.url());
    ApiClient::instance().setToken(user.token);
    SocialPollDialogState poll;
    poll.setUserId(user.id);
    // The spy has to be connected before the answers are given, as a signal emitted earlier would
    // not be counted.
    QSignalSpy complete(&poll, &SocialPollDialogState::complete);
    const QStringList chosen{QStringLiteral("Кино"), QStringLiteral("26-35"),
                             QStringLiteral("Наука"), QStringLiteral("Редко"),
                             QStringLiteral("Магазин")};
    for (const QString &answer : chosen)
        poll.choose(answer);
    // The fifth answer starts the request, and its reply can't be handled until the event loop
    // runs in the QTRY below, so the sending state is still visible here.
    QVERIFY(poll.sending()); // the spinner replaces the answers
    QTRY_COMPARE(complete.count(), 1);
    QVERIFY(!poll.sending());

    // The position in the stored array is compared too: entry i must hold the text of question i
    // and the i-th chosen answer.
    const QJsonArray stored = storedAnswers(user.id);
    QCOMPARE(stored.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QJsonObject entry = stored.at(i).toObject();
        QCOMPARE(entry.value("question").toString(), SocialPollDialogState::questions().at(i).text);
        QCOMPARE(entry.value("answer").toString(), chosen.at(i));
    }
    // Nothing more happens after the end.
    poll.choose(QStringLiteral("Кино"));
    poll._skip();
    // Runs the event loop for a while, so that a late second completion would reach the spy.
    QTest::qWait(100);
    QCOMPARE(complete.count(), 1);
}

void TestSocialPoll::skipSendsNothingAndCompletesOnce_data()
{
    QTest::addColumn<int>("answered");
    QTest::newRow("on the first question") << 0;
    // Four answers leave the fifth question open. This is the furthest point at which a skip can
    // still hold back the whole batch, since the next answer would send it.
    QTest::newRow("on the last question") << 4;
}

void TestSocialPoll::skipSendsNothingAndCompletesOnce()
{
    QFETCH(int, answered);
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setFallback({200, R"({"success":true})"});
    TestProfile profile(QUrl(scripted.url()));
    SocialPollDialogState poll;
    poll.setUserId(QStringLiteral("u1"));
    QSignalSpy complete(&poll, &SocialPollDialogState::complete);
    for (int i = 0; i < answered; ++i)
        poll.choose(poll.answers().last());
    poll._skip();
    poll._skip();
    // Checked without waiting, so the first skip must emit the signal synchronously and the second
    // must add nothing.
    QCOMPARE(complete.count(), 1);
    QVERIFY(poll.completed());
    QTest::qWait(100);
    QCOMPARE(scripted.requests.size(), 0);
}

void TestSocialPoll::failedSendStillCompletes()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // The batch is refused with a 500, yet the poll has to finish as if it had been accepted. The
    // error is only logged, and the single recorded request shows that it is not repeated.
    scripted.setAnswer("POST /social/poll/batch", {500, R"({"message":"nope"})"});
    TestProfile profile(QUrl(scripted.url()));
    LogCapture log;
    log.clear();
    SocialPollDialogState poll;
    poll.setUserId(QStringLiteral("u1"));
    QSignalSpy complete(&poll, &SocialPollDialogState::complete);
    for (int i = 0; i < poll.total(); ++i)
        poll.choose(poll.answers().first());
    QTRY_COMPARE(complete.count(), 1);
    QCOMPARE(scripted.requests.size(), 1);
    QVERIFY(log.contains(QStringLiteral("Poll error: ")));
}

void TestSocialPoll::withoutUserIdTheIdIsUnknown()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("POST /social/poll/batch", {200, R"({"success":true})"});
    scripted.setFallback({200, "[]"});
    TestProfile profile(QUrl(scripted.url()));
    // The feed has no stored user: it gives the poll "unknown".
    FeedScreenState feed;
    awaitTask(feed._initUserId());
    QCOMPARE(feed.userId(), QString());
    QCOMPARE(feed.pollUserId(), QStringLiteral("unknown"));
    SocialPollDialogState poll;
    poll.setUserId(feed.pollUserId());
    QSignalSpy complete(&poll, &SocialPollDialogState::complete);
    for (int i = 0; i < poll.total(); ++i)
        poll.choose(poll.answers().first());
    QTRY_COMPARE(complete.count(), 1);
    // The batch is looked up by path because the feed shares this server and may have sent
    // requests of its own.
    const auto sent = std::find_if(scripted.requests.cbegin(), scripted.requests.cend(),
                                   [](const auto &r) { return r.path == "/social/poll/batch"; });
    QVERIFY(sent != scripted.requests.cend());
    const QJsonObject body = QJsonDocument::fromJson(sent->body).object();
    QCOMPARE(body.value("userId").toString(), QStringLiteral("unknown"));
    QCOMPARE(body.value("answers").toArray().size(), 5);
}

void TestSocialPoll::shownAfterTheDelayUntilCompleted()
{
    const User user = makeUser(QStringLiteral("Новичок"));
    TestProfile profile(m_server.url());
    // The user id has to be in storage before the feed starts, as the feed takes it from there for
    // pollUserId().
    QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id)));
    ApiClient::instance().setToken(user.token);
    {
        FeedScreenState feed;
        feed.setPollDelayMs(300);
        QElapsedTimer clock;
        clock.start();
        feed.start();
        QVERIFY(!feed.showPoll());
        QTRY_VERIFY(feed.showPoll());
        // Leaves 10 ms of slack below the 300 ms delay for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= 290);
        QCOMPARE(feed.pollUserId(), user.id);
        feed._completePoll();
        QVERIFY(!feed.showPoll());
    }
    QVERIFY(Config::instance().settings().value(QStringLiteral("poll_completed")).toBool());
    // A fresh feed on the same profile: no poll, ever.
    FeedScreenState again;
    again.setPollDelayMs(50);
    again.start();
    // With the flag set, start() must not even arm the timer. The wait below then covers six times
    // the 50 ms delay.
    QVERIFY(!again.pollTimer()->isActive());
    QTest::qWait(300);
    QVERIFY(!again.showPoll());
}

void TestSocialPoll::completedFlagKeepsItAway()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setFallback({200, "[]"});
    TestProfile profile(QUrl(scripted.url()));
    // Set by hand before start(), so this checks the reading of the flag apart from the code that
    // writes it.
    Config::instance().settings().setValue(QStringLiteral("poll_completed"), true);
    FeedScreenState feed;
    feed.setPollDelayMs(50);
    feed.start();
    QVERIFY(!feed.pollTimer()->isActive());
    QTest::qWait(300);
    QVERIFY(!feed.showPoll());
}

QTEST_MAIN(TestSocialPoll)
#include "tst_social_poll.moc"
