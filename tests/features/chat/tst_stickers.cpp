/*
 * Runs the sticker features of a chat screen against a live local server, with a second client
 * reading what really arrives. One server, two signed-up accounts and the peer serve the whole
 * suite, while each test function or data row gets its own chat set up before it and has its packs
 * and open pages removed after it. A typical test writes a sample file, drives the screen's state
 * object or its sheets, and then compares three views: signals and notices in the client, the
 * server's own pack list, and the messages or bytes the peer fetched. The login token, the
 * navigator and the notices are process-wide, so a test that changes the token has to put Alice's
 * back.
 */
#include "chat_peer.h"
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/network_images.h"
#include "core/upload_service.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "core/repositories/sticker_repository.h"
#include "core/widgets/image_editor.h"
#include "features/chat/chat_screen.h"
#include "features/chat/sticker_media.h"
#include "features/chat/sticker_sheets.h"
#include "log_capture.h"
#include "media_chat.h"
#include "media_samples.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
constexpr auto kSalt = "StickerSuiteSalt_0001";
// The server refuses uploads above this; the "huge" files are above it.
constexpr qint64 kUploadLimit = 2'000'000;
} // namespace

// Stickers in a conversation against the real server: the saved sheet,
// stickers made from files (a foreign peer reads what arrived), packs made,
// listed, previewed, deleted and installed by another user.
class TestStickers : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name: initTestCase runs once, init and cleanup run around each
    // test function and each of its data rows, and a slot ending in _data fills the table for the
    // slot of the same name without that ending.
    void initTestCase();
    void init();
    void cleanup();
    void wholeSeconds_data();
    void wholeSeconds();
    void fileKinds_data();
    void fileKinds();
    void formattingEntriesRunTheirActions_data();
    void formattingEntriesRunTheirActions();
    void savedFromAMessageShowsInTheSheet();
    void sentStickerHasExactlyItsKeys();
    void pictureGoesThroughTheEditor();
    void stickerFromFile_data();
    void stickerFromFile();
    void packOfPicturesAndVideos();
    void packWhoseUploadsAllFail();
    void blankNameOrReadingCannotCreate();
    void failedPackCreationIsShown();
    void packLabels_data();
    void packLabels();
    void deletingAPackReopensTheSheetWithoutIt();
    void packsRequestFailingOpensNoSheet();
    void anotherUserInstallsAPack();

private:
    // The caller owns the screen, so a test's local state is destroyed when the test function
    // returns, which is before cleanup() runs.
    std::unique_ptr<ChatScreenState> openChat() const { return m_chat.open(); }
    // Waits until the peer has received n messages in the chat.
    QList<QJsonObject> awaitReceived(int n);
    // Gives the path of the new file, and the tests treat an empty path as a failure to make the
    // video.
    QString video(const QString &name, int frames);
    // Writes the same kind of sample under any name. The extension in the name is what makes it a
    // PNG, JPEG or WebP to the code under test.
    QString picture(const QString &name);
    QString huge(const QString &name);
    // The packs the server holds for the account, as its own list says.
    QJsonArray packsOf(const ReferenceServer::Account &account);
    // Creates a pack as Alice by a direct request, without the dialog or uploads. The keys are
    // plain strings here, so "k1.png" needs no stored file behind it.
    QString makePack(const QString &name, const QStringList &keys);
    // Changes whom the app's own requests speak for. Calls through m_server are not affected,
    // since they pass an account or its token themselves.
    void actAs(const ReferenceServer::Account &account);

    // Members are destroyed in reverse order, so the peer and the chat are gone before the server
    // they talk to.
    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_boris;
    std::unique_ptr<ChatPeer> m_peer;
    MediaChat m_chat;
    // Set anew by init(). The peer's messages are looked up by this id, so a test that expects
    // exactly one message relies on a chat with no earlier traffic.
    QString m_chatId;
    // Shared by all tests, and file names repeat with different contents: "short.mp4" has 109
    // frames in one test and 60 in another. A test therefore writes its own files and doesn't
    // count on those left by an earlier one.
    QTemporaryDir m_files;
};

void TestStickers::initTestCase()
{
    // Set before the server and the peer start, so that whatever reads the environment from here
    // on finds the same salt.
    qputenv("NIMBO_ENCRYPTION_SALT", kSalt);
    ReferenceServer::Options options;
    // The constant that sizes the huge files also sets the server's limit, so changing it moves
    // both: now 2,100,000 bytes are sent against a limit of 2,000,000.
    options.environment.insert(QStringLiteral("NIMBO_UPLOAD_LIMIT"), QString::number(kUploadLimit));
    QVERIFY(m_server.start(options));
    m_alice = m_server.signUp(QStringLiteral("+79007790001"), QStringLiteral("alice_stk"));
    m_boris = m_server.signUp(QStringLiteral("+79007790003"), QStringLiteral("boris_stk"));
    // Created only after the server is up, because start() needs its URL. init() then needs the
    // peer's user id to make it a member of the chat.
    m_peer = std::make_unique<ChatPeer>();
    QVERIFY(m_peer->start(m_server.url(), QStringLiteral("+79007790002")));
}

void TestStickers::init()
{
    // Alice is the account the chat is opened for, the peer and Boris are the other members. The
    // test's name is the same for all rows of a data-driven test.
    QVERIFY(m_chat.begin(m_server, m_alice, {m_peer->userId, m_boris.userId},
                         QString::fromLatin1(QTest::currentTestFunction())));
    m_chatId = m_chat.chatId;
}

void TestStickers::cleanup()
{
    // A failed check returns from the test at once and can leave pages open in the shared
    // navigator, where the next test would count them. Events are processed after each pop so that
    // code waiting for that page can finish before the count is read again.
    while (Navigator::instance().openPages() > 0) {
        Navigator::instance().pop();
        QCoreApplication::processEvents();
    }
    // Every test starts without packs of its own.
    for (const ReferenceServer::Account &account : {m_alice, m_boris}) {
        // The list is fetched once per account before the loop, so deleting packs doesn't disturb
        // the iteration. Each request carries that account's token, whoever the app is logged in
        // as at this point.
        for (const QJsonValue &pack : packsOf(account)) {
            m_server.request("DELETE",
                             QStringLiteral("/stickers/pack/")
                                 + pack.toObject().value("id").toString(),
                             {}, account.token);
        }
    }
    m_chat.end();
}

// A timeout is not reported here: after 20 seconds the list simply comes back shorter than n. It
// can also be longer, because it is read again in full, so a caller that compares the size catches
// a missing message as well as a doubled one.
QList<QJsonObject> TestStickers::awaitReceived(int n)
{
    // The callers compare what arrived.
    (void)QTest::qWaitFor([&] { return m_peer->received(m_chatId).size() >= n; }, 20000);
    return m_peer->received(m_chatId);
}

// The tests choose lengths near the limit through the frame count: 109 frames last 10.9 s and are
// accepted as 10 whole seconds, 115 last 11.5 s and are refused as 11.
QString TestStickers::video(const QString &name, int frames)
{
    // 10 frames a second: the length is frames / 10 exactly.
    return MediaSamples::makeVideo(m_files.path(), name, 64, 64, frames, QStringLiteral("smpte"),
                                   10);
}

QString TestStickers::picture(const QString &name)
{
    const QString path = m_files.filePath(name);
    MediaSamples::writeFile(path, MediaSamples::encoded(MediaSamples::sticker(120)));
    return path;
}

QString TestStickers::huge(const QString &name)
{
    const QString path = m_files.filePath(name);
    // Left uninitialized because the next step overwrites all of it: 2,100,000 bytes are exactly
    // 525,000 words of four bytes. A size that isn't a multiple of four would leave the last bytes
    // unfilled.
    QByteArray bytes(kUploadLimit + 100'000, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / sizeof(quint32));
    MediaSamples::writeFile(path, bytes);
    return path;
}

// A reply without "items" reads as an empty array. The result covers installed packs as well as
// the account's own, since it is the same list a user's sheet is checked against.
QJsonArray TestStickers::packsOf(const ReferenceServer::Account &account)
{
    const QString path = QStringLiteral("/stickers/packs");
    // The blocking helper wraps a list in {"items"}.
    return m_server.request("GET", path, {}, account.token)
        .value(QStringLiteral("items"))
        .toArray();
}

QString TestStickers::makePack(const QString &name, const QStringList &keys)
{
    QJsonArray stickers;
    for (const QString &key : keys)
        stickers.append(QJsonObject{{"s3Key", key}});
    // The first key doubles as the cover. value(0) gives an empty string for an empty list, where
    // first() would not be allowed.
    const QJsonObject pack = m_server.request(
        "POST", QStringLiteral("/stickers/pack"),
        {{"name", name}, {"avatarUrl", keys.value(0)}, {"stickers", stickers}}, m_alice.token);
    // Empty when the reply has no id, which is why the callers check the id before they go on.
    return pack.value(QStringLiteral("id")).toString();
}

void TestStickers::actAs(const ReferenceServer::Account &account)
{
    ApiClient::instance().setToken(account.token);
}

namespace {

// The smallest GIF: one white pixel (Qt writes no GIF of its own).
QByteArray tinyGif()
{
    // Unsigned, because a value such as 0xFF in braces doesn't fit a signed char and would not
    // compile. As this is a true array, sizeof gives the number of bytes, with no closing zero
    // added.
    static const unsigned char bytes[]
        = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
           0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
           0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

} // namespace

// Rules without the server ----------------------------------------------------

void TestStickers::wholeSeconds_data()
{
    // The fraction is cut off, not rounded, and the limit applies to what is left: 10,999 ms
    // counts as 10 and fits, 11,000 ms counts as 11 and does not.
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("fits");
    // The casts are needed: Qt Test checks each value's type against its column, and a plain 500
    // would be an int in a qint64 column.
    QTest::newRow("0.5 s") << qint64(500) << qint64(0) << true;
    QTest::newRow("10 s") << qint64(10'000) << qint64(10) << true;
    QTest::newRow("10.9 s") << qint64(10'900) << qint64(10) << true;
    QTest::newRow("10.999 s") << qint64(10'999) << qint64(10) << true;
    QTest::newRow("11 s") << qint64(11'000) << qint64(11) << false;
    QTest::newRow("11.5 s") << qint64(11'500) << qint64(11) << false;
    QTest::newRow("a minute") << qint64(60'000) << qint64(60) << false;
}

void TestStickers::wholeSeconds()
{
    QFETCH(qint64, milliseconds);
    QFETCH(qint64, seconds);
    QFETCH(bool, fits);
    QCOMPARE(StickerMedia::wholeSeconds(milliseconds), seconds);
    QCOMPARE(StickerMedia::fitsVideoLength(milliseconds), fits);
}

void TestStickers::fileKinds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("inPacks");
    QTest::addColumn<bool>("previewPlays");
    // The table keeps kinds as int, so the enum needs no meta-type handling of its own, and the
    // test casts the result the same way.
    const auto kind = [](StickerMedia::Kind k) { return int(k); };
    using K = StickerMedia::Kind;
    // Only the extension decides, in either case of letters. None of these paths exists on disk,
    // so nothing here can depend on a file's contents.
    QTest::newRow("PNG in capitals") << "/p/A.PNG" << kind(K::Picture) << true << false;
    QTest::newRow("jpeg") << "/p/b.jpeg" << kind(K::Picture) << true << false;
    QTest::newRow("webp") << "C:\\p\\c.webp" << kind(K::Picture) << true << false;
    QTest::newRow("gif") << "/p/d.gif" << kind(K::Animation) << true << false;
    QTest::newRow("mp4") << "/p/e.Mp4" << kind(K::Video) << true << true;
    // The three answers are independent: a .mov is a video, its preview plays, and it may be sent
    // as a single sticker, yet a pack does not take it.
    QTest::newRow("mov: a sticker, not a pack file")
        << "/p/f.mov" << kind(K::Video) << false << true;
    QTest::newRow("avi") << "/p/g.avi" << kind(K::Video) << false << true;
    QTest::newRow("txt") << "/p/h.txt" << kind(K::Other) << false << false;
    QTest::newRow("no extension") << "/p/noext" << kind(K::Other) << false << false;
    // The dot belongs to the folder, so the file itself has no extension. In the next row only the
    // part after the last dot counts, which makes "x.png.txt" a text file.
    QTest::newRow("dot in the folder only") << "/p.png/file" << kind(K::Other) << false << false;
    QTest::newRow("two dots") << "/p/x.png.txt" << kind(K::Other) << false << false;
}

void TestStickers::fileKinds()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(bool, inPacks);
    QFETCH(bool, previewPlays);
    QCOMPARE(int(StickerMedia::kindOf(path)), kind);
    QCOMPARE(StickerMedia::isPackFile(path), inPacks);
    QCOMPARE(StickerMedia::isPreviewVideo(path), previewPlays);
}

void TestStickers::formattingEntriesRunTheirActions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("action");
    // The visible menu text is the lookup key and the action is the stable name behind it, so
    // rewording an entry means changing its row here too.
    QTest::newRow("saved") << "Сохраненные стикеры"
                           << "savedStickers";
    QTest::newRow("sticker") << "Создать стикер"
                             << "createSticker";
    QTest::newRow("pack") << "Создать стикерпак"
                          << "createStickerPack";
    QTest::newRow("packs") << "Мои стикерпаки"
                           << "stickerPacks";
}

void TestStickers::formattingEntriesRunTheirActions()
{
    QFETCH(QString, text);
    QFETCH(QString, action);
    // Stays empty if no entry has the text, and the action comparison below then fails against an
    // empty string.
    QVariantMap found;
    for (const QVariant &entry : ChatScreenState::formattingEntries()) {
        if (entry.toMap().value("text").toString() == text)
            found = entry.toMap();
    }
    QCOMPARE(found.value("action").toString(), action);
    QVERIFY(found.value("enabled").toBool());

    auto state = openChat();
    QVERIFY(state);
    // Connected before the entry runs, because the request for a file is expected during the call
    // itself.
    QSignalSpy picker(state.get(), &ChatScreenState::stickerFileRequested);
    QVERIFY(state->runStickerEntry(action));
    // Asking for a file and opening the pack dialog happen at once and are checked directly. The
    // two sheets need the server's answer first, hence the retrying check in the last branch.
    if (action == QLatin1String("createSticker"))
        QCOMPARE(picker.count(), 1);
    else if (action == QLatin1String("createStickerPack"))
        QVERIFY(state->stickers()->packCreation());
    else
        QTRY_VERIFY(state->stickers()->openSheet() != StickerSheets::NoSheet);
    // The wrapping entries are not the stickers' business.
    QVERIFY(!state->runStickerEntry(QStringLiteral("bold")));
}

// Saved stickers and sending ----------------------------------------------------

void TestStickers::savedFromAMessageShowsInTheSheet()
{
    // The picture is really uploaded, and its key then travels the whole way: into Boris's
    // message, out of Alice's message list, into her saved stickers and back through the sheet.
    const QString key
        = MediaSamples::upload(picture(QStringLiteral("face.png")), QStringLiteral("face.png"));
    QVERIFY(!key.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    // Boris sends a sticker; Alice keeps it from the message as it arrived.
    QVERIFY(!m_server.sendMessage(m_boris, m_chatId, key, QStringLiteral("STICKER")).isEmpty());
    // Row 0 is the newest message. The count is tested first so that an empty list is never asked
    // for a row.
    QTRY_VERIFY(state->messages()->rowCount() > 0
                && state->messages()->row(0).record().value("type") == QStringLiteral("STICKER"));
    const QString content = state->messages()->row(0).record().value("content").toString();
    QCOMPARE(content, key);
    const ChatRepository repository;
    awaitTask(repository.saveSticker(m_alice.userId, content));

    StickerSheets *sheets = state->stickers();
    // Awaiting the task means the server has answered and the sheet has its final content, so the
    // checks need no retries.
    awaitTask(state->_showSavedStickers());
    QCOMPARE(sheets->openSheet(), int(StickerSheets::SavedSheet));
    QCOMPARE(sheets->savedKeys(), QStringList{key});

    // Removing the only one leaves the sheet empty.
    sheets->close();
    awaitTask(repository.unsaveSticker(m_alice.userId, key));
    // The sheet still opens when nothing is saved. An empty list is a valid result and not the
    // same as no sheet.
    awaitTask(state->_showSavedStickers());
    QCOMPARE(sheets->openSheet(), int(StickerSheets::SavedSheet));
    QVERIFY(sheets->savedKeys().isEmpty());
}

void TestStickers::sentStickerHasExactlyItsKeys()
{
    const QString key
        = MediaSamples::upload(picture(QStringLiteral("sent.png")), QStringLiteral("sent.png"));
    auto state = openChat();
    QVERIFY(state);
    // The sheet is filled by hand, without saving anything on the server, just so that there is an
    // open sheet for sendSticker() to close.
    state->stickers()->showSaved({key});
    // Counted before sending. The checks down to awaitReceived() don't return to the event loop,
    // so a row added by then could only be a local placeholder.
    const int rows = state->messages()->rowCount();
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    state->sendSticker(key);
    // The sheet closes; no temporary row stands in for the sticker.
    QCOMPARE(state->stickers()->openSheet(), int(StickerSheets::NoSheet));
    QCOMPARE(state->messages()->rowCount(), rows);
    QCOMPARE(sent.count(), 1);
    const QJsonObject payload = sent.first().first().toJsonObject();
    QStringList keys = payload.keys();
    keys.sort();
    // An exact comparison: a field added to or dropped from the outgoing sticker message fails
    // here, not just a wrong value.
    QCOMPARE(keys, QStringList({"chatId", "content", "senderId", "type"}));
    QCOMPARE(payload.value("type").toString(), QStringLiteral("STICKER"));
    QCOMPARE(payload.value("senderId").toString(), m_alice.userId);
    // The payload carries something other than the key, while the peer below ends up with the key
    // itself. Together the two checks show that the content is encrypted on the way and can be
    // read at the far end.
    QVERIFY(payload.value("content").toString() != key); // encrypted

    const QList<QJsonObject> arrived = awaitReceived(1);
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(arrived.first().value("type").toString(), QStringLiteral("STICKER"));
    QCOMPARE(arrived.first().value("received").toString(), key);
    // The server's copy is the row.
    QTRY_COMPARE(state->messages()->rowCount(), rows + 1);
    QCOMPARE(state->messages()->row(0).record().value("content").toString(), key);
}

// Stickers from files ---------------------------------------------------------

void TestStickers::pictureGoesThroughTheEditor()
{
    // No editor is shown. The spy tells which page was asked for and with what arguments, and the
    // test plays the user by calling pop() with or without a result.
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    const QString file = picture(QStringLiteral("photo.jpg"));
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    LogCapture log;
    log.clear();
    state->finishStickerFile(QUrl::fromLocalFile(file));
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::ImageEditor);
    QCOMPARE(pushed.first().at(1).toMap().value("filePath").toString(), file);
    // The source is named .jpg, yet PNG is requested, and the key that arrives below ends in "png"
    // to match.
    QCOMPARE(pushed.first().at(1).toMap().value("outputFormat").toInt(),
             int(ImageEditorState::Png));

    // "Готово": the edited PNG goes out as a sticker, not into the queue.
    const QByteArray edited = MediaSamples::encoded(MediaSamples::picture(90, 90));
    // Hands the bytes to the code waiting for the page. Encryption, upload and sending follow
    // asynchronously, and finishStickerFile() returns no task to await, so the test waits for the
    // signal.
    Navigator::instance().pop(edited);
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 10000);
    QVERIFY(state->pendingAttachments().isEmpty());
    const QList<QJsonObject> arrived = awaitReceived(1);
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(arrived.first().value("type").toString(), QStringLiteral("STICKER"));
    const QString key = arrived.first().value("received").toString();
    QCOMPARE(Records::extensionOf(key), QStringLiteral("png"));
    // The peer gets byte for byte what the editor returned. The edited picture is 90 by 90 and the
    // source was made with size 120, so sending the source by mistake would show.
    QCOMPARE(
        m_peer->fetchedSha256(key),
        QString::fromLatin1(QCryptographicHash::hash(edited, QCryptographicHash::Sha256).toHex()));
    // The 13 digits are a time in milliseconds, and the closing space pins the end of the name, as
    // in "sticker_1700000000000.png ".
    const QRegularExpression uploaded(
        QStringLiteral("\\[UPLOAD\\] Отправка файла: sticker_\\d{13}\\.png "));
    QVERIFY(!log.lines().filter(uploaded).isEmpty());

    // Closed without "Готово": nothing goes out.
    QCoro::Task<> closed = state->_stickerFromFile(file);
    // The task has already run up to the editor and is paused there. Awaiting it before the pop
    // would never end, because only the pop lets it go on.
    QCOMPARE(pushed.count(), 2);
    Navigator::instance().pop();
    awaitTask(std::move(closed));
    QCOMPARE(sent.count(), 1);
}

void TestStickers::stickerFromFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sentExtension"); // empty: nothing is sent
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("noticeKind");

    // Where no notice is expected the kind is -1. It is never compared, since the test returns
    // before it gets that far.
    QTest::newRow("gif as it is") << "gif"
                                  << "gif" << QString() << -1;
    QTest::newRow("mp4 of 10.9 s") << "short"
                                   << "mp4" << QString() << -1;
    QTest::newRow("mp4 of 11.5 s")
        << "long" << QString() << "Стикер-видео должен быть не длиннее 10 сек"
        << int(Notices::Warning);
    // Only the start of the text is fixed. The test also requires something after the colon, so
    // that the reason reaches the user.
    QTest::newRow("broken mp4") << "broken" << QString() << "Ошибка: " << int(Notices::Failure);
    QTest::newRow("txt: nothing") << "txt" << QString() << QString() << -1;
}

void TestStickers::stickerFromFile()
{
    QFETCH(QString, file);
    QFETCH(QString, sentExtension);
    QFETCH(QString, notice);
    QFETCH(int, noticeKind);
    QString path;
    if (file == QLatin1String("gif")) {
        path = m_files.filePath(QStringLiteral("dot.gif"));
        QVERIFY(MediaSamples::writeFile(path, tinyGif()));
    } else if (file == QLatin1String("short")) {
        path = video(QStringLiteral("short.mp4"), 109);
    } else if (file == QLatin1String("long")) {
        path = video(QStringLiteral("long.mp4"), 115);
    } else if (file == QLatin1String("broken")) {
        path = m_files.filePath(QStringLiteral("broken.mp4"));
        // The name makes it a video, so it is taken as one and fails only when its length is read.
        QVERIFY(MediaSamples::writeFile(path, QByteArray(4000, 'x')));
    } else {
        path = m_files.filePath(QStringLiteral("notes.txt"));
        QVERIFY(MediaSamples::writeFile(path, "just text"));
    }
    QVERIFY(!path.isEmpty());

    Navigator::instance().setAttached(true);
    // Must stay empty for every row: only still pictures go through the editor, while GIFs and
    // videos are sent as they are.
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    LogCapture log;
    log.clear();
    // When the task ends, the file has been either sent or refused, so the counts below are final
    // without waiting.
    awaitTask(state->_stickerFromFile(path));
    QCOMPARE(pushed.count(), 0);

    if (!sentExtension.isEmpty()) {
        QCOMPARE(sent.count(), 1);
        QCOMPARE(notices.count(), 0);
        const QList<QJsonObject> arrived = awaitReceived(1);
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().value("type").toString(), QStringLiteral("STICKER"));
        const QString key = arrived.first().value("received").toString();
        QCOMPARE(Records::extensionOf(key), sentExtension);
        // The fetched bytes have the hash of the file on disk, which rules out any conversion on
        // the way.
        QCOMPARE(m_peer->fetchedSha256(key), MediaChat::sha256Of(path));
        const QRegularExpression uploaded(QStringLiteral("\\[UPLOAD\\] Отправка файла: "
                                                         "sticker_\\d{13}\\.")
                                          + sentExtension + QLatin1Char(' '));
        QVERIFY(!log.lines().filter(uploaded).isEmpty());
        return;
    }
    QCOMPARE(sent.count(), 0);
    // Refusal comes before the upload starts: not even the line that announces an upload may be in
    // the log.
    QVERIFY(!log.contains(QStringLiteral("[UPLOAD] Отправка файла")));
    if (notice.isEmpty()) {
        QCOMPARE(notices.count(), 0);
        return;
    }
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.first().at(0).toString().startsWith(notice),
             qPrintable(notices.first().at(0).toString()));
    QCOMPARE(notices.first().at(1).toInt(), noticeKind);
    if (noticeKind == Notices::Failure)
        QVERIFY(notices.first().at(0).toString().size() > notice.size());
}

// Packs -------------------------------------------------------------------------

void TestStickers::packOfPicturesAndVideos()
{
    // The four files cover each outcome: two stills, a 6-second video that fits and a 12-second
    // one that does not.
    const QString one = picture(QStringLiteral("one.png"));
    const QString two = picture(QStringLiteral("two.webp"));
    const QString shortVideo = video(QStringLiteral("short.mp4"), 60);
    const QString longVideo = video(QStringLiteral("long.mp4"), 120);
    QVERIFY(!shortVideo.isEmpty() && !longVideo.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    state->_showCreateStickerPackDialog();
    PackCreationState *dialog = state->stickers()->packCreation();
    QVERIFY(dialog);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // The long video is second on purpose. Videos have to be read first and stills do not, so the
    // final list shows both that the order chosen survives and that a refused file leaves no gap.
    dialog->addFiles({QUrl::fromLocalFile(one), QUrl::fromLocalFile(longVideo),
                      QUrl::fromLocalFile(two), QUrl::fromLocalFile(shortVideo)});
    QVERIFY(dialog->isReading());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isReading(), 20000);
    // In the order chosen, without the long video, which got its notice.
    QCOMPARE(dialog->files(), QStringList({one, two, shortVideo}));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(),
             QStringLiteral("Видео \"long.mp4\" слишком длинное (>10с)"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Warning));
    const QVariantList tiles = dialog->tiles();
    QCOMPARE(tiles.size(), 3);
    QCOMPARE(tiles.at(2).toMap().value("isVideo").toBool(), true);
    QCOMPARE(tiles.at(0).toMap().value("isVideo").toBool(), false);

    // Files alone are not enough, a name is needed as well. Spaces around the name don't count
    // against it, and they are kept, as the server's copy shows further down.
    QVERIFY(!dialog->canCreate());
    dialog->setName(QStringLiteral("  Котики "));
    QVERIFY(dialog->canCreate());
    LogCapture log;
    log.clear();
    // The dialog's state is dropped at once while the uploads go on, so the dialog pointer taken
    // earlier is not used past this call.
    state->createStickerPack();
    QVERIFY(!state->stickers()->packCreation());
    // The first notice was the one about the long video, so the second is the outcome of the
    // creation.
    QTRY_VERIFY_WITH_TIMEOUT(notices.count() == 2, 20000);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Стикерпак создан!"));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Success));
    // One upload after another, each named "s_<ms>.<extension>".
    QStringList uploads;
    // The log keeps the order of the uploads. Taking just the extension of each matching name
    // gives png, webp, mp4, the order of the files in the dialog.
    for (const QString &line : log.lines()) {
        const auto match
            = QRegularExpression(QStringLiteral("Отправка файла: (s_\\d{13}\\.\\w+) ")).match(line);
        if (match.hasMatch())
            uploads << Records::extensionOf(match.captured(1));
    }
    QCOMPARE(uploads, QStringList({"png", "webp", "mp4"}));

    // The server holds it as sent: the name as typed, the first key as cover.
    const QJsonArray packs = packsOf(m_alice);
    QCOMPARE(packs.size(), 1);
    const QJsonObject pack = packs.first().toObject();
    QCOMPARE(pack.value("name").toString(), QStringLiteral("  Котики "));
    const QStringList keys = StickerSheets::stickerKeysOf(pack);
    QCOMPARE(keys.size(), 3);
    QCOMPARE(pack.value("avatarUrl").toString(), keys.first());
    // The first and the last key are checked against their files, so keys stored in a different
    // order than the uploads would be noticed.
    QCOMPARE(m_peer->fetchedSha256(keys.at(0)), MediaChat::sha256Of(one));
    QCOMPARE(m_peer->fetchedSha256(keys.at(2)), MediaChat::sha256Of(shortVideo));

    // And the packs sheet lists it.
    awaitTask(state->_showStickerPacks());
    QCOMPARE(state->stickers()->openSheet(), int(StickerSheets::PacksSheet));
    const QVariantMap row = state->stickers()->packRows().first().toMap();
    QCOMPARE(row.value("name").toString(), QStringLiteral("  Котики "));
    // The word after the number is fixed and doesn't follow Russian plural rules. The label table
    // below expects the same word after 1, 0 and 2.
    QCOMPARE(row.value("countText").toString(), QStringLiteral("3 стикеров"));
    QCOMPARE(row.value("cover").toUrl(),
             NetworkImages::source(UploadService::getPublicUrl(keys.first())));
}

void TestStickers::packWhoseUploadsAllFail()
{
    // The dialog accepts both by their extensions, though the contents are random bytes. They go
    // as far as the upload, where the server's limit stops them.
    const QString a = huge(QStringLiteral("huge.png"));
    const QString b = huge(QStringLiteral("huge.gif"));
    auto state = openChat();
    QVERIFY(state);
    state->_showCreateStickerPackDialog();
    PackCreationState *dialog = state->stickers()->packCreation();
    dialog->addFiles({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QTRY_VERIFY(!dialog->isReading());
    dialog->setName(QStringLiteral("Пусто"));
    // Connected after the files are read, so it counts only what the creation itself reports.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state->createStickerPack();
    QTRY_VERIFY_WITH_TIMEOUT(notices.count() == 1, 20000);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Стикерпак создан!"));
    const QJsonArray packs = packsOf(m_alice);
    QCOMPARE(packs.size(), 1);
    QCOMPARE(packs.first().toObject().value("stickers").toArray(), QJsonArray());
    // The cover is an empty string, which this comparison tells apart from null and from a missing
    // field.
    QCOMPARE(packs.first().toObject().value("avatarUrl"), QJsonValue(QString()));
}

void TestStickers::blankNameOrReadingCannotCreate()
{
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // "СОЗДАТЬ" without a file or without a name does nothing.
    state->_showCreateStickerPackDialog();
    PackCreationState *dialog = state->stickers()->packCreation();
    dialog->setName(QStringLiteral("Имя"));
    state->createStickerPack();
    // The same object as before, not merely some open dialog: a refused creation keeps what the
    // user has entered.
    QCOMPARE(state->stickers()->packCreation(), dialog);
    dialog->addFiles({QUrl::fromLocalFile(picture(QStringLiteral("a.png"))),
                      QUrl::fromLocalFile(m_files.filePath(QStringLiteral("skip.txt")))});
    // "skip.txt" is never written to disk. It is left out by its extension and without a notice,
    // as the single notice counted at the end confirms.
    QCOMPARE(dialog->files().size(), 1);
    dialog->setName(QStringLiteral("   "));
    state->createStickerPack();
    QCOMPARE(state->stickers()->packCreation(), dialog);
    // While a video is read, the files are not all known yet.
    dialog->setName(QStringLiteral("Имя"));
    // 20 frames are 2 seconds, well within the limit, so the only thing holding creation back is
    // the reading.
    dialog->addFiles({QUrl::fromLocalFile(video(QStringLiteral("wait.mp4"), 20))});
    QVERIFY(dialog->isReading());
    QVERIFY(!dialog->canCreate());
    QTRY_VERIFY(dialog->canCreate());
    QCOMPARE(dialog->files().size(), 2);
    // A video whose length cannot be read is not added, and the user hears why.
    const QString broken = m_files.filePath(QStringLiteral("broken.mp4"));
    QVERIFY(MediaSamples::writeFile(broken, QByteArray(3000, 'z')));
    dialog->addFiles({QUrl::fromLocalFile(broken)});
    QTRY_VERIFY(!dialog->isReading());
    // Still the picture and the first video. The dialog stays usable after a file that could not
    // be read.
    QCOMPARE(dialog->files().size(), 2);
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.first().at(0).toString().startsWith(QStringLiteral("Ошибка: ")));
    // Closing drops the dialog's state; nothing was made.
    state->closeCreateStickerPackDialog();
    QVERIFY(!state->stickers()->packCreation());
    QVERIFY(packsOf(m_alice).isEmpty());
}

void TestStickers::failedPackCreationIsShown()
{
    auto state = openChat();
    QVERIFY(state);
    state->_showCreateStickerPackDialog();
    PackCreationState *dialog = state->stickers()->packCreation();
    dialog->addFiles({QUrl::fromLocalFile(picture(QStringLiteral("b.png")))});
    // Longer than the server keeps (the dialog's field stops at its length).
    dialog->setName(QString(PackCreationState::kMaxNameLength + 1, QLatin1Char('x')));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state->createStickerPack();
    // setName() doesn't shorten the text, so the request goes out and the refusal comes back as a
    // notice.
    QTRY_VERIFY_WITH_TIMEOUT(notices.count() == 1, 20000);
    QCOMPARE(notices.first().at(0).toString(),
             QStringLiteral("Ошибка: Название пака: от 1 до 64 символов"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QVERIFY(packsOf(m_alice).isEmpty());
}

void TestStickers::packLabels_data()
{
    // Name fallbacks differ by place: a missing, null or empty name reads "Без названия" in the
    // list and "Стикерпак" as the preview's title.
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<QString>("listName");
    QTest::addColumn<QString>("previewTitle");
    QTest::addColumn<QString>("countText");
    QTest::addColumn<bool>("hasCover");
    // A pack without "avatarUrl" has no cover even when it has stickers. The first sticker is not
    // used in its place.
    QTest::newRow("no name") << QByteArray(R"({"id":"1","stickers":[{"s3Key":"a.png"}]})")
                             << "Без названия"
                             << "Стикерпак"
                             << "1 стикеров" << false;
    // This id is a number, while the other rows use strings. Both are turned into text before they
    // are compared.
    QTest::newRow("null name") << QByteArray(R"({"id":2,"name":null,"avatarUrl":null})")
                               << "Без названия"
                               << "Стикерпак"
                               << "0 стикеров" << false;
    QTest::newRow("empty name") << QByteArray(R"({"id":"3","name":"","avatarUrl":""})")
                                << "Без названия"
                                << "Стикерпак"
                                << "0 стикеров" << false;
    QTest::newRow("named, with a cover") << QByteArray(
        R"({"id":"4","name":"Коты","avatarUrl":"c.png","stickers":[{"s3Key":"c.png"},{"s3Key":"d.mp4"}]})")
                                         << "Коты"
                                         << "Коты"
                                         << "2 стикеров" << true;
    // An object where the list should be counts as no stickers, and the pack is still shown.
    QTest::newRow("stickers not a list")
        << QByteArray(R"({"id":"5","name":"X","stickers":{}})") << "X"
        << "X"
        << "0 стикеров" << false;
}

void TestStickers::packLabels()
{
    QFETCH(QByteArray, pack);
    QFETCH(QString, listName);
    QFETCH(QString, previewTitle);
    QFETCH(QString, countText);
    QFETCH(bool, hasCover);
    const QJsonObject record = QJsonDocument::fromJson(pack).object();
    StickerSheets sheets;
    // Items that are not packs are left out of the list.
    sheets.showPacks(QJsonArray{record, 42, QJsonValue::Null});
    // Three items went in and one row comes out, so row 0 is the record under test.
    QCOMPARE(sheets.packRows().size(), 1);
    const QVariantMap row = sheets.packRows().first().toMap();
    QCOMPARE(row.value("name").toString(), listName);
    QCOMPARE(row.value("countText").toString(), countText);
    QCOMPARE(row.value("id").toString(), Records::idText(record.value("id")));
    QCOMPARE(!row.value("cover").toUrl().isEmpty(), hasCover);
    // With one row the only valid index is 0. A refused index returns false and opens nothing.
    QVERIFY(!sheets.showPreview(1));
    QVERIFY(sheets.showPreview(0));
    QCOMPARE(sheets.openSheet(), int(StickerSheets::PreviewSheet));
    QCOMPARE(sheets.previewTitle(), previewTitle);
    QCOMPARE(sheets.previewKeys(), StickerSheets::stickerKeysOf(record));
    QCOMPARE(sheets.previewPackId(), Records::idText(record.value("id")));
}

void TestStickers::deletingAPackReopensTheSheetWithoutIt()
{
    const QString keep = makePack(QStringLiteral("Оставить"), {QStringLiteral("k1.png")});
    const QString drop = makePack(QStringLiteral("Удалить"), {QStringLiteral("k2.png")});
    QVERIFY(!keep.isEmpty() && !drop.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    StickerSheets *sheets = state->stickers();
    awaitTask(state->_showStickerPacks());
    QCOMPARE(sheets->packRows().size(), 2);

    // Records which sheet is open at each change. It is connected after the first opening, so the
    // list holds only what the deletion causes, and the exact comparison below also fails on an
    // extra change.
    QList<int> seen;
    connect(sheets, &StickerSheets::changed, this, [&] { seen << sheets->openSheet(); });
    awaitTask(state->_deleteStickerPack(drop));
    // Closed, then open again with the list fetched anew.
    QCOMPARE(seen, QList<int>({StickerSheets::NoSheet, StickerSheets::PacksSheet}));
    QCOMPARE(sheets->packRows().size(), 1);
    QCOMPARE(sheets->packRows().first().toMap().value("id").toString(), keep);

    // A pack that is not there: the sheet opens again and the user is told.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // The failed deletion still closes and reopens the sheet, and the list fetched again has the
    // one remaining pack.
    awaitTask(state->_deleteStickerPack(QStringLiteral("no-such-pack")));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Ошибка: Стикерпак не найден"));
    QCOMPARE(sheets->openSheet(), int(StickerSheets::PacksSheet));
    QCOMPARE(sheets->packRows().size(), 1);
}

void TestStickers::packsRequestFailingOpensNoSheet()
{
    auto state = openChat();
    QVERIFY(state);
    // Without a token the request for packs is refused. The token has to come back right after,
    // since all requests of the app share it.
    ApiClient::instance().clearToken();
    awaitTask(state->_showStickerPacks());
    actAs(m_alice);
    // A failed request leaves the sheet closed, while an account without packs gets an open, empty
    // one. The two cases must stay distinguishable.
    QCOMPARE(state->stickers()->openSheet(), int(StickerSheets::NoSheet));
    // Without packs the sheet opens empty.
    awaitTask(state->_showStickerPacks());
    QCOMPARE(state->stickers()->openSheet(), int(StickerSheets::PacksSheet));
    QVERIFY(state->stickers()->packRows().isEmpty());
}

void TestStickers::anotherUserInstallsAPack()
{
    // The key "x.png" is what Boris later finds the pack by, so no other pack may hold it at that
    // time.
    const QString packId = makePack(QStringLiteral("Общий"), {QStringLiteral("x.png")});
    QVERIFY(!packId.isEmpty());
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    {
        // Alice's own pack from its preview: "ДОБАВИТЬ" closes the sheet.
        auto state = openChat();
        // The block ends Alice's screen before the token changes, so none of her requests can go
        // out under Boris's name.
        QVERIFY(state);
        awaitTask(state->_showStickerPacks());
        state->_showPackPreview(0);
        QCOMPARE(state->stickers()->previewPackId(), packId);
        state->installPreviewedPack();
        QCOMPARE(state->stickers()->openSheet(), int(StickerSheets::NoSheet));
        // The sheet closes at once, but the notice waits for the server's answer, hence the
        // retrying check.
        QTRY_COMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Стикерпак добавлен!"));
    }
    // Emptied so that the counts for Boris start from zero.
    notices.clear();

    actAs(m_boris);
    // Built by hand instead of through openChat(), so that the screen gets Boris's id as its user.
    // It has to match the token set just above.
    ChatScreenState boris;
    boris.setArguments(m_chatId, QStringLiteral("group"), QStringLiteral("GROUP"), m_boris.userId);
    awaitTask(boris._showStickerPacks());
    // Alice's adding the pack to her own list changes nothing for Boris.
    QVERIFY(boris.stickers()->packRows().isEmpty());
    // Closed so that the next check means something: with the packs sheet still open, "no sheet"
    // could not hold.
    boris.closeStickerSheet();
    // Boris reaches the pack through a sticker of it that a message brought: a
    // sticker no pack holds opens nothing, one of Alice's pack its preview.
    awaitTask(boris._showPackOfSticker(QStringLiteral("sticker_0.png")));
    QCOMPARE(boris.stickers()->openSheet(), int(StickerSheets::NoSheet));
    awaitTask(boris._showPackOfSticker(QStringLiteral("x.png")));
    QCOMPARE(boris.stickers()->openSheet(), int(StickerSheets::PreviewSheet));
    QCOMPARE(boris.stickers()->previewPackId(), packId);
    QCOMPARE(boris.stickers()->previewTitle(), QStringLiteral("Общий"));
    QCOMPARE(boris.stickers()->previewKeys(), QStringList{QStringLiteral("x.png")});
    boris.installPreviewedPack();
    QTRY_COMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Стикерпак добавлен!"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Success));
    awaitTask(boris._showStickerPacks());
    QCOMPARE(boris.stickers()->packRows().size(), 1);
    QCOMPARE(boris.stickers()->packRows().first().toMap().value("name").toString(),
             QStringLiteral("Общий"));

    // An unknown pack.
    awaitTask(boris._installPack(QStringLiteral("no-such-pack")));
    QCOMPARE(notices.count(), 2);
    // A fixed text without a reason, unlike the deletion notice, which carries one after the
    // colon.
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Ошибка при добавлении"));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Failure));

    // Deleting it from Boris's sheet only uninstalls it.
    awaitTask(boris._deleteStickerPack(packId));
    QVERIFY(boris.stickers()->packRows().isEmpty());
    // Puts the shared token back for the tests that follow. The check after it passes Alice's
    // token itself and finds the pack still on her list.
    actAs(m_alice);
    QCOMPARE(packsOf(m_alice).size(), 1);
}

// Supplies main() with an application object, which the waits and asynchronous tasks need for
// their event loop. The moc output is included below because the Q_OBJECT class is declared in a
// source file, not a header.
QTEST_MAIN(TestStickers)
#include "tst_stickers.moc"
