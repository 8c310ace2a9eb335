/*
 * Drives CreateChannelDialogState without a window and checks a channel creation from both ends:
 * the request that leaves the client and the channel the server then holds. The first two tests
 * start their own ScriptedHttpServer to look at the raw requests, while the others share one
 * ReferenceServer started in initTestCase. Each test builds a TestProfile with the URL of its
 * server, fills in the state, starts the creation and counts the finished signal with a spy. Tests
 * on the shared server first make a user and sign in, so each works with an account of its own.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/repositories/chat_repository.h"
#include "core/token_service.h"
#include "features/chat/create_channel_dialog.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The channel dialog: what a creation sends, what the server makes of it, and
// what stays when it fails or is cancelled.
class TestCreateChannelDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void onlyANameSendsEmptyOptionalValues();
    void emptyNameSendsNothing();
    void trimmedNameAndLinkMakeAResolvableChannel();
    void refusedLinkKeepsTheEntries_data();
    void refusedLinkKeepsTheEntries();
    void pickedPictureGoesUpAsJpg();
    void cancelDuringCreationDropsTheResult();

private:
    // The member order matters: makeUser() fills this aggregate by position, token first and then
    // id. Both are strings, so swapping them would compile and fail only at the server.
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(const QString &name);
    // The token goes to two places, the stored session and the running ApiClient. QVERIFY in a
    // helper returns from the helper alone: a failed save marks the test as failed, but the
    // calling test still goes on.
    static void signIn(const User &user)
    {
        QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id)));
        ApiClient::instance().setToken(user.token);
    }

    ReferenceServer m_server;
};

// Registers a user through the server's test endpoint. A missing field in the answer gives an
// empty string here and not a failure, so a broken sign-up shows up later, in the test that uses
// the user.
TestCreateChannelDialog::User TestCreateChannelDialog::makeUser(const QString &name)
{
    const QJsonObject answer
        = m_server.request("POST", QStringLiteral("/test/users"), {{QStringLiteral("name"), name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

void TestCreateChannelDialog::onlyANameSendsEmptyOptionalValues()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // The answer has to be in place before the creation starts. 201 with an id is what lets the
    // dialog finish with true.
    scripted.setAnswer("POST /chats/channel", {201, R"({"id":"ch1","type":"CHANNEL"})"});
    TestProfile profile(QUrl(scripted.url()));
    CreateChannelDialogState state;
    state.setCurrentUserId(QStringLiteral("me"));
    state.setName(QStringLiteral("Новости"));
    QSignalSpy finished(&state, &CreateChannelDialogState::finished);
    // Awaiting the task itself, and not calling create(), means the request and its answer are
    // over before the checks below run.
    awaitTask(state._create());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(scripted.requests.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(scripted.requests.first().body).object();
    QCOMPARE(body.value(QStringLiteral("creatorId")).toString(), QStringLiteral("me"));
    QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Новости"));
    // Compared as JSON values and not as text: toString() would turn a missing key or a null into
    // an empty string as well, while this comparison accepts nothing but a real empty string.
    QCOMPARE(body.value(QStringLiteral("description")), QJsonValue(QString()));
    QCOMPARE(body.value(QStringLiteral("link")), QJsonValue(QString()));
    // An absent key reads as undefined, for which isNull() is false, so the next check would fail
    // too. Testing for the key first tells "not sent" apart from "sent with a value".
    QVERIFY(body.contains(QStringLiteral("avatarUrl")));
    QVERIFY(body.value(QStringLiteral("avatarUrl")).isNull());
    QCOMPARE(body.value(QStringLiteral("isCommentsEnabled")), QJsonValue(false));
}

void TestCreateChannelDialog::emptyNameSendsNothing()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    TestProfile profile(QUrl(scripted.url()));
    CreateChannelDialogState state;
    // Three spaces are a name that is empty once trimmed. The link is filled in so that the name
    // alone can be the reason for sending nothing.
    state.setName(QStringLiteral("   "));
    state.setLink(QStringLiteral("somewhere"));
    QSignalSpy finished(&state, &CreateChannelDialogState::finished);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state.create();
    // Something that must not happen cannot be waited for, so the event loop runs for 200 ms to
    // give a wrongly started request time to arrive.
    QTest::qWait(200);
    QVERIFY(scripted.requests.isEmpty());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(notices.count(), 0);
    QVERIFY(!state.loading());
}

void TestCreateChannelDialog::trimmedNameAndLinkMakeAResolvableChannel()
{
    const User owner = makeUser(QStringLiteral("Владелец"));
    TestProfile profile(m_server.url());
    signIn(owner);
    CreateChannelDialogState state;
    state.setCurrentUserId(owner.id);
    // The name, description and link all carry outer spaces. " MyChan " must be stored as
    // "MyChan", otherwise the lookup under /auth/resolve/MyChan below finds no channel.
    state.setName(QStringLiteral(" MyChan "));
    state.setDescription(QStringLiteral("  Про всё  "));
    state.setLink(QStringLiteral(" MyChan "));
    state.setCommentsEnabled(true);
    QSignalSpy finished(&state, &CreateChannelDialogState::finished);
    awaitTask(state._create());
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished.first().at(0).toBool());
    QVERIFY(!state.loading());

    // The result is read back from the server and not from the dialog, first by link and then by
    // the id which that lookup returned.
    const QJsonObject resolved
        = m_server.request("GET", QStringLiteral("/auth/resolve/MyChan"), {}, owner.token);
    QCOMPARE(resolved.value(QStringLiteral("targetType")).toString(), QStringLiteral("CHANNEL"));
    QCOMPARE(resolved.value(QStringLiteral("name")).toString(), QStringLiteral("MyChan"));
    const QJsonObject details = m_server.request(
        "GET", QStringLiteral("/chats/detail/") + resolved.value(QStringLiteral("id")).toString(),
        {}, owner.token);
    QCOMPARE(details.value(QStringLiteral("link")).toString(), QStringLiteral("MyChan"));
    QCOMPARE(details.value(QStringLiteral("description")).toString(), QStringLiteral("Про всё"));
}

void TestCreateChannelDialog::refusedLinkKeepsTheEntries_data()
{
    // "no spaces please" has 16 characters, within the 3 to 32 of the message, so its spaces are
    // what gets it refused.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("reason");
    QTest::newRow("taken") << "taken_link"
                           << "Эта ссылка уже занята";
    QTest::newRow("malformed") << "no spaces please"
                               << "Ссылка: 3-32 символа, буквы, цифры или _";
}

void TestCreateChannelDialog::refusedLinkKeepsTheEntries()
{
    QFETCH(QString, link);
    QFETCH(QString, reason);
    // The answer to the channel request that follows is not checked. The server outlives the data
    // rows, so on the second row "taken_link" may already belong to the first row's owner, and it
    // is taken either way.
    const User owner = makeUser(QStringLiteral("Второй"));
    // The link is somebody's already.
    m_server.request("POST", QStringLiteral("/chats/channel"),
                     {{QStringLiteral("creatorId"), owner.id},
                      {QStringLiteral("name"), QStringLiteral("Первый")},
                      {QStringLiteral("link"), QStringLiteral("taken_link")}},
                     owner.token);
    TestProfile profile(m_server.url());
    signIn(owner);
    CreateChannelDialogState state;
    state.setCurrentUserId(owner.id);
    state.setName(QStringLiteral("Копия"));
    state.setDescription(QStringLiteral("Описание"));
    state.setLink(link);
    QSignalSpy finished(&state, &CreateChannelDialogState::finished);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    awaitTask(state._create());
    // A refusal must not emit finished at all, not even with false, because false is what cancel()
    // reports.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Error: ") + reason);
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Failure));
    QVERIFY(!state.loading());
    QCOMPARE(state.name(), QStringLiteral("Копия"));
    QCOMPARE(state.description(), QStringLiteral("Описание"));
    // The entries must come back exactly as typed, so that the user can correct the link and try
    // again.
    QCOMPARE(state.link(), link);
}

void TestCreateChannelDialog::pickedPictureGoesUpAsJpg()
{
    const User owner = makeUser(QStringLiteral("С аватаром"));
    TestProfile profile(m_server.url());
    signIn(owner);
    QTemporaryDir folder;
    const QString png = folder.path() + QStringLiteral("/logo.png");
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(png, "PNG"));

    CreateChannelDialogState state;
    state.setCurrentUserId(owner.id);
    state.setName(QStringLiteral("Канал с лицом"));
    QSignalSpy picker(&state, &CreateChannelDialogState::avatarPickRequested);
    state.pickAvatar();
    QCOMPARE(picker.count(), 1);
    // An empty URL is a picker closed without a choice, and it must leave the avatar unset.
    state.finishAvatarPick(QUrl());
    QVERIFY(state.avatarFile().isEmpty());
    state.finishAvatarPick(QUrl::fromLocalFile(png));
    QCOMPARE(state.avatarFile(), QUrl::fromLocalFile(png));

    // Cleared right before the creation, so that the lines searched below come from this upload.
    LogCapture log;
    log.clear();
    QSignalSpy finished(&state, &CreateChannelDialogState::finished);
    awaitTask(state._create());
    QCOMPARE(finished.count(), 1);
    // The picked file is logo.png, yet the name sent must be avatar_, thirteen digits and .jpg.
    // The space that ends the pattern rules out a further extension after .jpg.
    const QRegularExpression sentName(QStringLiteral("Отправка файла: avatar_\\d{13}\\.jpg "));
    QVERIFY(!log.lines().filter(sentName).isEmpty());
    // The channel carries the uploaded key.
    const ChatRepository repository;
    const QJsonArray chats = awaitTask(repository.getChats(owner.id));
    QCOMPARE(chats.size(), 1);
    const QString avatar = chats.first().toObject().value(QStringLiteral("avatarUrl")).toString();
    QVERIFY2(avatar.endsWith(QStringLiteral(".jpg")), qPrintable(avatar));
}

void TestCreateChannelDialog::cancelDuringCreationDropsTheResult()
{
    const User owner = makeUser(QStringLiteral("Передумал"));
    TestProfile profile(m_server.url());
    signIn(owner);
    CreateChannelDialogState state;
    state.setCurrentUserId(owner.id);
    state.setName(QStringLiteral("Недолгий"));
    QSignalSpy finished(&state, &CreateChannelDialogState::finished);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);

    // The server holds the answer while "Отмена" is pressed.
    m_server.pause();
    state.create();
    // Checked without running the event loop: loading has to be set by the time create() returns,
    // since that is what makes the second call do nothing.
    QVERIFY(state.loading());
    state.create(); // disabled while loading
    state.cancel();
    // cancel() reports false at once, while the server is still paused and no answer can have
    // come.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    m_server.resume();
    // The channel is made, but the closed dialog reports nothing more.
    const ChatRepository repository;
    // The list is fetched anew on each try until the channel appears, which proves that the
    // request was carried out despite the cancel.
    QTRY_COMPARE_WITH_TIMEOUT(awaitTask(repository.getChats(owner.id)).size(), 1, 10000);
    // Leaves time for a late finished signal or notice, so that the two counts below mean
    // something.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(notices.count(), 0);
}

// No window or clipboard is used, so a core application is enough; QImage can write the PNG
// without a GUI application.
QTEST_GUILESS_MAIN(TestCreateChannelDialog)
#include "tst_create_channel_dialog.moc"
