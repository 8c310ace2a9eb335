/*
 * Drives the chat screen's attachment handling, from picked files to delivered messages. The
 * server and the peer process start once for the suite, while every test gets its own profile and
 * group chat. Tests about names, the queue and the editor work on a bare screen state; the sending
 * tests open the loaded chat, send, follow the temporary rows in the message model, and then
 * compare the SHA-256 of the local file with that of what the peer downloaded. The salt has to be
 * in the environment before the peer starts, and the peer has to be signed in before a chat can
 * name it as a member.
 */
#include "chat_peer.h"
#include "media_chat.h"
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "log_capture.h"
#include "media_samples.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

namespace {
// Both ends of the conversation take this value from the environment, so what one encrypts the
// other can read.
constexpr auto kSalt = "AttachmentSuiteSalt_0001";
// The server refuses uploads above this; the "large" file is above it.
constexpr qint64 kUploadLimit = 3'000'000;
} // namespace

// Queueing files, the picture editor's results, and batches that upload at
// once against the real server, checked by a foreign peer that fetches what
// arrived.
class TestAttachments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nameAndKind_data();
    void nameAndKind();
    void picking_data();
    void picking();
    void fullQueueShowsTheLimitAndOpensNoPicker();
    void picturesOpenOneEditorEach();
    void removingATileTakesItsFileOut();
    void batchUploadsAtOnceAndArrivesWhole();
    void failedUploadIsMarkedAndTheOtherArrives();
    void retryAfterTheFileCameBackSendsItOnce();
    void screenClosedMidBatchStillSends();

private:
    QString makeFile(const QString &name, qint64 size);
    static QString sha256Of(const QString &path) { return MediaChat::sha256Of(path); }
    // Null when the messages did not load within 10 seconds, so callers verify the result before
    // they use it.
    std::unique_ptr<ChatScreenState> openChat() const { return m_chat.open(); }
    // Waits until the peer has received n messages in the chat.
    QList<QJsonObject> awaitReceived(int n);

    // Members are destroyed in reverse order, so the peer, declared later, shuts down its process
    // while the server object still exists.
    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    std::unique_ptr<ChatPeer> m_peer;
    MediaChat m_chat;
    // The current test's chat, copied in init(); awaitReceived() filters by it, which keeps
    // messages of earlier tests out of the counts.
    QString m_chatId;
    // Shared by the whole suite and removed with its contents at the end, so tests should give
    // their files different names.
    QTemporaryDir m_files;
};

void TestAttachments::initTestCase()
{
    // Must come before the peer starts: a child process gets its copy of the environment at launch
    // and does not see later changes.
    qputenv("NIMBO_ENCRYPTION_SALT", kSalt);
    ReferenceServer::Options options;
    // Environment values are text, so the limit goes over as "3000000".
    options.environment.insert(QStringLiteral("NIMBO_UPLOAD_LIMIT"), QString::number(kUploadLimit));
    QVERIFY(m_server.start(options));
    m_alice = m_server.signUp(QStringLiteral("+79007770001"), QStringLiteral("alice_att"));
    m_peer = std::make_unique<ChatPeer>();
    // Returns once the peer has reported itself ready with a user id, which init() passes on as
    // the other member. The peer's user name is built from the last four digits of the phone, here
    // "peer_0002".
    QVERIFY(m_peer->start(m_server.url(), QStringLiteral("+79007770002")));
}

// QtTest calls this before every test function and again for each data row, so each row also
// starts with a new profile and a new chat.
void TestAttachments::init()
{
    // The chat is named after the running test function. Rows of one data-driven test therefore
    // share a name, and chats are told apart by id only.
    QVERIFY(m_chat.begin(m_server, m_alice, {m_peer->userId},
                         QString::fromLatin1(QTest::currentTestFunction())));
    m_chatId = m_chat.chatId;
}

void TestAttachments::cleanup()
{
    // By now the test function has returned and its local screen state is gone, so the profile is
    // not taken away from under an open screen.
    m_chat.end();
}

// Writes a file of random bytes that starts like a PDF whatever its extension. Random content
// makes every file's hash its own, so a matching hash shows that exactly this file arrived.
QString TestAttachments::makeFile(const QString &name, qint64 size)
{
    const QString path = m_files.filePath(name);
    QByteArray bytes(size, Qt::Uninitialized);
    // Fills whole 4-byte words: 1,500,000 bytes take 375,000 of them. A size that is not a
    // multiple of 4 would leave its last one to three bytes unset.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          size / sizeof(quint32));
    // Nine bytes replace nine bytes, so the file keeps the requested size as long as that is at
    // least 9.
    bytes.replace(0, 9, "%PDF-1.4\n");
    MediaSamples::writeFile(path, bytes);
    return path;
}

// A timeout is not reported here: after 20 seconds the list comes back as it is, possibly short,
// and the caller's size check fails with the real count. It returns as soon as n messages are
// there and does not wait for further ones.
QList<QJsonObject> TestAttachments::awaitReceived(int n)
{
    // The callers compare what arrived.
    (void)QTest::qWaitFor([&] { return m_peer->received(m_chatId).size() >= n; }, 20000);
    return m_peer->received(m_chatId);
}

namespace {

// Closes the top page as a user does, one close per turn of the event loop:
// each page's result reaches the one who opened it before the next closes.
void closeTopPage(const QVariant &result = {})
{
    // Without an argument the result is an invalid QVariant, which stands for a page closed
    // without handing anything back.
    Navigator::instance().pop(result);
    QCoreApplication::processEvents();
}

} // namespace

void TestAttachments::nameAndKind_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    // Backslashes separate folders on every platform, and the name keeps its capital letters.
    QTest::newRow("windows path") << "C:\\a\\Doc.PDF"
                                  << "Doc.PDF"
                                  << "FILE";
    QTest::newRow("two dots") << "/home/u/x.tar.gz"
                              << "x.tar.gz"
                              << "FILE";
    QTest::newRow("no extension") << "/tmp/noext"
                                  << "noext"
                                  << "FILE";
    QTest::newRow("gif is a picture") << "/tmp/cat.gif"
                                      << "cat.gif"
                                      << "IMAGE";
    QTest::newRow("capital JPG") << "/tmp/a.JPG"
                                 << "a.JPG"
                                 << "IMAGE";
    // The kind of a webp is FILE, yet picking() expects one to open the editor. The two decisions
    // are separate, so changing one list does not change the other.
    QTest::newRow("webp is a file") << "/tmp/a.webp"
                                    << "a.webp"
                                    << "FILE";
    QTest::newRow("mkv") << "/tmp/clip.mkv"
                         << "clip.mkv"
                         << "VIDEO";
    // The last separator of either sort counts: cutting at the last slash alone would leave
    // "b\c.mov".
    QTest::newRow("mixed separators") << "C:\\a/b\\c.mov"
                                      << "c.mov"
                                      << "VIDEO";
}

void TestAttachments::nameAndKind()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QCOMPARE(Records::localFileName(path), name);
    // The kind is worked out from the bare name, not from the full path.
    QCOMPARE(Records::attachmentKindOf(Records::localFileName(path)), kind);
}

// Each row gives the picked names, the names expected in the queue in the same order, and the
// number of editors expected to open.
void TestAttachments::picking_data()
{
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<int>("editors");
    // The queue holds five, so 6.csv and 7.mp4 are left out. The file "4" shows that a name
    // without an extension is accepted too.
    QTest::newRow("7 files, first 5 queued")
        << QStringList{"1.txt", "2.pdf", "3.zip", "4", "5.doc", "6.csv", "7.mp4"}
        << QStringList{"1.txt", "2.pdf", "3.zip", "4", "5.doc"} << 0;
    QTest::newRow("webp only through the editor") << QStringList{"a.webp"} << QStringList{} << 1;
    QTest::newRow("gif queued as it is") << QStringList{"a.gif"} << QStringList{"a.gif"} << 0;
    // a.JPG, c.png and d.jpeg each open an editor, which makes 3, and only b.pdf goes straight
    // into the queue.
    QTest::newRow("pictures to editors, others queued")
        << QStringList{"a.JPG", "b.pdf", "c.png", "d.jpeg"} << QStringList{"b.pdf"} << 3;
}

void TestAttachments::picking()
{
    QFETCH(QStringList, picked);
    QFETCH(QStringList, queued);
    QFETCH(int, editors);
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    ChatScreenState state;
    QSignalSpy picker(&state, &ChatScreenState::pickFilesRequested);
    // The screen only asks for a picker by signal. The test plays the picker's part and hands the
    // choice back through finishPickFiles().
    state._pickFiles();
    QCOMPARE(picker.count(), 1);
    QList<QUrl> urls;
    // The test does not create these files; the sorting is expected to follow from the names.
    for (const QString &name : picked)
        urls << QUrl::fromLocalFile(QStringLiteral("/tmp/picked/") + name);
    state.finishPickFiles(urls);
    QStringList names;
    for (const QString &path : state.pendingAttachments())
        names << Records::localFileName(path);
    QCOMPARE(names, queued);
    QCOMPARE(pushed.count(), editors);
    // The first argument of a push is the page, the second the map of its properties.
    for (const QList<QVariant> &push : std::as_const(pushed))
        QCOMPARE(push.at(0).value<Navigator::Page>(), Navigator::ImageEditor);
    // The navigator is one for the whole process, so pages left open here would still be there for
    // the next row. They are closed while the state that opened them is alive.
    while (Navigator::instance().openPages() > 0)
        closeTopPage();
}

void TestAttachments::fullQueueShowsTheLimitAndOpensNoPicker()
{
    ChatScreenState state;
    QList<QUrl> urls;
    for (int i = 0; i < 5; ++i)
        urls << QUrl::fromLocalFile(QStringLiteral("/tmp/f%1.txt").arg(i));
    state.finishPickFiles(urls);
    // The spies are made after the queue is full, so they count only what the sixth attempt
    // causes.
    QSignalSpy picker(&state, &ChatScreenState::pickFilesRequested);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state._pickFiles();
    QCOMPARE(picker.count(), 0);
    QCOMPARE(notices.count(), 1);
    // The notice says that the limit is 5 files.
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Лимит — 5 файлов"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Warning));
    QCOMPARE(state.pendingAttachments().size(), 5);
}

void TestAttachments::picturesOpenOneEditorEach()
{
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    ChatScreenState state;
    QStringList pictures;
    for (const char *name : {"one.jpg", "two.png", "three.webp"}) {
        pictures << m_files.filePath(QString::fromLatin1(name));
        // The format is given explicitly, so all three files hold PNG data whatever their
        // extension, and no JPEG or WebP writer is needed.
        QVERIFY(MediaSamples::picture(40, 30).save(pictures.last(), "PNG"));
    }
    state.finishPickFiles({QUrl::fromLocalFile(pictures[0]), QUrl::fromLocalFile(pictures[1]),
                           QUrl::fromLocalFile(pictures[2])});
    QCOMPARE(pushed.count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(pushed.at(i).at(1).toMap().value("filePath").toString(), pictures[i]);
    // A picture enters the queue only with the editor's result, so nothing is queued while the
    // editors are open.
    QVERIFY(state.pendingAttachments().isEmpty());

    // The top editor is the last picked: "Готово", then close, then "Готово".
    const QByteArray edited = MediaSamples::encoded(MediaSamples::picture(40, 30));
    // Pages close from the top: three.webp is finished, two.png is closed without a result,
    // one.jpg is finished. Two results make two queued files.
    closeTopPage(edited);
    closeTopPage();
    closeTopPage(edited);
    QTRY_COMPARE(state.pendingAttachments().size(), 2);
    for (const QString &path : state.pendingAttachments()) {
        QVERIFY2(QRegularExpression(QStringLiteral("^edited_\\d+\\.png$"))
                     .match(Records::localFileName(path))
                     .hasMatch(),
                 qPrintable(path));
        // The editor's result is written to a file of its own in the system's temporary folder, so
        // the picked original is not what gets sent.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), edited);
    }
    QCOMPARE(state.attachmentTiles().first().toMap().value("isPicture").toBool(), true);
}

void TestAttachments::removingATileTakesItsFileOut()
{
    ChatScreenState state;
    QVERIFY(state.addEditedPicture(MediaSamples::encoded(MediaSamples::picture(40, 30))));
    const QString own = m_files.filePath(QStringLiteral("keep.txt"));
    QVERIFY(MediaSamples::writeFile(own, "mine"));
    state.finishPickFiles({QUrl::fromLocalFile(own)});
    // The path is read before the removal, since afterwards the queue no longer tells where the
    // copy was.
    const QString edited = state.pendingAttachments().first();
    QCOMPARE(state.attachmentTiles().at(1).toMap().value("isPicture").toBool(), false);
    // The higher index goes first: removing tile 0 would move keep.txt from 1 to 0.
    state.removeAttachment(1);
    state.removeAttachment(0);
    QVERIFY(state.pendingAttachments().isEmpty());
    // The editor's copy goes; the user's own file stays.
    QVERIFY(!QFile::exists(edited));
    QVERIFY(QFile::exists(own));
}

namespace {

// A PNG of noise: it does not compress, so it goes out in many pieces.
QByteArray noisePng(int width, int height)
{
    // This format takes 4 bytes a pixel, so one row is exactly width 32-bit words. At 700 by 600
    // the raw picture is 1,680,000 bytes, well below the upload limit.
    QImage noise(width, height, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)),
                                              noise.width());
    }
    return MediaSamples::encoded(noise);
}

// Gives an invalid value when no row has the id, which reads as false through toBool(). A
// temporary id stops being found once the server's copy takes over the row.
QVariant roleOf(MessageListModel *model, const QString &id, int role)
{
    const int row = model->indexOfId(id);
    return row < 0 ? QVariant() : model->data(model->index(row), role);
}

} // namespace

// Follows one picture and one PDF from the queue to the peer: the temporary rows, the progress of
// each upload, the payloads sent, and the bytes the peer fetched.
void TestAttachments::batchUploadsAtOnceAndArrivesWhole()
{
    // Large enough to go out in several steps, so that partial progress can be seen; the Cyrillic
    // name is checked again on the receiving side.
    const QString pdf = makeFile(QStringLiteral("Отчёт.pdf"), 1'500'000);
    auto state = openChat();
    QVERIFY(state);
    MessageListModel *model = state->messages();
    // Checks the model's signals and indexes on each change and fails the test when they do not
    // agree.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // As a user does it: a picture through the editor, then a PDF.
    QVERIFY(state->addEditedPicture(noisePng(700, 600)));
    state->finishPickFiles({QUrl::fromLocalFile(pdf)});
    // The picture's file name is generated, and sending empties the queue, so the path is kept now
    // for the later comparisons.
    const QString picture = state->pendingAttachments().first();
    QCOMPARE(state->pendingAttachments(), QStringList({picture, pdf}));

    // The share sent of every row, as the view would see it.
    QHash<QString, QList<float>> progress;
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    QStringList progressedBeforeFirstSend;
    connect(model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                if (!roles.contains(MessageListModel::UploadProgressRole))
                    return;
                for (int row = from.row(); row <= to.row(); ++row) {
                    // Progress is kept by id rather than by row number, because a row's number
                    // changes when newer rows are added.
                    progress[model->row(row).id].append(model->row(row).uploadProgress);
                    // An empty spy means that no message has gone out yet, so this list ends up
                    // with the uploads that moved before the first send.
                    if (sent.isEmpty())
                        progressedBeforeFirstSend << model->row(row).id;
                }
            });

    const int before = model->rowCount();
    // The outer spaces are expected to be trimmed, while the asterisks stay in the caption as
    // typed.
    QVERIFY(state->_sendMessage(QStringLiteral("  Подпись **жирная**  ")));
    QVERIFY(state->pendingAttachments().isEmpty());
    // Both temporary rows at once: the PDF is the newest, the picture above it
    // carries the caption.
    QCOMPARE(model->rowCount(), before + 2);
    // The newest row is row 0. The picture was queued first, so it sits at row 1 and its temporary
    // id ends in "_0"; the PDF at row 0 ends in "_1".
    const QJsonObject pictureRow = model->row(1).record();
    const QJsonObject pdfRow = model->row(0).record();
    const QString pictureTemp = model->row(1).id;
    const QString pdfTemp = model->row(0).id;
    QVERIFY(pictureTemp.startsWith(QLatin1String("temp_"))
            && pictureTemp.endsWith(QLatin1String("_0")));
    QVERIFY(pdfTemp.startsWith(QLatin1String("temp_")) && pdfTemp.endsWith(QLatin1String("_1")));
    QCOMPARE(pictureRow.value("caption").toString(), QStringLiteral("Подпись **жирная**"));
    // isNull() is false for a missing key, so the record must carry the caption key with a null
    // value.
    QVERIFY(pdfRow.value("caption").isNull());
    QCOMPARE(pictureRow.value("type").toString(), QStringLiteral("IMAGE"));
    QCOMPARE(pdfRow.value("type").toString(), QStringLiteral("FILE"));
    QCOMPARE(pictureRow.value("content").toString(), picture);
    QCOMPARE(pictureRow.value("isUploading").toBool(), true);
    QCOMPARE(roleOf(model, pictureTemp, MessageListModel::UploadingRole).toBool(), true);

    // Each turns into the server's copy in its place.
    QTRY_VERIFY_WITH_TIMEOUT(model->indexOfId(pictureTemp) < 0 && model->indexOfId(pdfTemp) < 0,
                             20000);
    QCOMPARE(model->rowCount(), before + 2);
    // The row's id is now the server's, but tempId still links it to what was queued. Sets are
    // compared because this check does not depend on the order of the rows.
    QSet<QString> copies{model->row(0).tempId, model->row(1).tempId};
    QCOMPARE(copies, QSet<QString>({pictureTemp, pdfTemp}));
    QVERIFY(!model->row(0).uploading && !model->row(1).uploading);

    // Both uploads were under way before the first message went out.
    QVERIFY2(progressedBeforeFirstSend.contains(pictureTemp)
                 && progressedBeforeFirstSend.contains(pdfTemp),
             qPrintable(progressedBeforeFirstSend.join(',')));
    for (const QString &id : {pictureTemp, pdfTemp}) {
        // The shares of one upload must never go down, must end at exactly 1 and must include at
        // least one value in between: 0.3, 0.7, 1 passes, a single 1 does not.
        const QList<float> &shares = progress.value(id);
        QVERIFY2(std::is_sorted(shares.cbegin(), shares.cend()), qPrintable(id));
        QVERIFY(!shares.isEmpty() && shares.last() == 1.0f);
        QVERIFY2(
            std::any_of(shares.cbegin(), shares.cend(), [](float f) { return f > 0 && f < 1; }),
            qPrintable(id));
    }

    // The payloads have exactly the attachment keys.
    QCOMPARE(sent.count(), 2);
    // Payloads are matched to files by tempId, so the check holds whichever upload finished first.
    for (const QList<QVariant> &args : std::as_const(sent)) {
        const QJsonObject payload = args.first().toJsonObject();
        QStringList keys = payload.keys();
        keys.sort();
        QCOMPARE(keys, QStringList({"caption", "chatId", "content", "senderId", "tempId", "type"}));
        const bool isPicture = payload.value("tempId").toString() == pictureTemp;
        QCOMPARE(payload.value("caption"),
                 isPicture ? QJsonValue("Подпись **жирная**") : QJsonValue(QJsonValue::Null));
    }

    // The peer gets both and fetches the very bytes that were queued.
    const QList<QJsonObject> arrived = awaitReceived(2);
    QCOMPARE(arrived.size(), 2);
    for (const QJsonObject &message : arrived) {
        const bool isPicture = message.value("type").toString() == QLatin1String("IMAGE");
        QCOMPARE(message.value("caption"),
                 isPicture ? QJsonValue("Подпись **жирная**") : QJsonValue(QJsonValue::Null));
        const QString key = message.value("received").toString();
        QCOMPARE(Records::extensionOf(key),
                 isPicture ? QStringLiteral("png") : QStringLiteral("pdf"));
        // fetchedSha256() is empty unless the download answered with status 200, so a match with
        // the hash of the local file also shows that the download worked.
        QCOMPARE(m_peer->fetchedSha256(key), sha256Of(isPicture ? picture : pdf));
        // The receiver's file card names the file as it was sent.
        if (!isPicture)
            QCOMPARE(Records::fileNameOf(key), QStringLiteral("Отчёт.pdf"));
    }
}

// One file over the limit must not hold up the rest of its batch: the big one stays as a marked
// row while the small one is delivered.
void TestAttachments::failedUploadIsMarkedAndTheOtherArrives()
{
    // 3,500,000 bytes against a limit of 3,000,000, while the small file has 2,000.
    const QString big = makeFile(QStringLiteral("big.zip"), kUploadLimit + 500'000);
    const QString small = makeFile(QStringLiteral("small.txt"), 2000);
    auto state = openChat();
    QVERIFY(state);
    MessageListModel *model = state->messages();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    state->finishPickFiles({QUrl::fromLocalFile(big), QUrl::fromLocalFile(small)});
    // The capture and the spy are in place before sending, so that nothing reported on the way is
    // missed.
    LogCapture log;
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // An empty text is accepted here because files are queued.
    QVERIFY(state->_sendMessage(QString()));
    // The big file was queued first, so it is the older of the two rows.
    const QString bigTemp = model->row(1).id;

    QTRY_VERIFY_WITH_TIMEOUT(roleOf(model, bigTemp, MessageListModel::UploadErrorRole).toBool(),
                             20000);
    // The failure is announced once, and the small file adds no notice of its own.
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Ошибка загрузки файла"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QVERIFY(log.contains(QStringLiteral("❌ [IMAGE_LOG] Ошибка: UploadService вернул null для ")
                         + bigTemp));
    // The row stays, marked, still holding its local file.
    const QJsonObject failed = model->row(model->indexOfId(bigTemp)).record();
    QCOMPARE(failed.value("error").toBool(), true);
    QCOMPARE(failed.value("content").toString(), big);

    const QList<QJsonObject> arrived = awaitReceived(1);
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(Records::extensionOf(arrived.first().value("received").toString()),
             QStringLiteral("txt"));
    // The surviving message is checked by content as well as by its extension.
    QCOMPARE(m_peer->fetchedSha256(arrived.first().value("received").toString()), sha256Of(small));
}

// The file is missing when the upload begins, which marks the row; once the file is back, a retry
// has to deliver it under the same temporary id and without a duplicate.
void TestAttachments::retryAfterTheFileCameBackSendsItOnce()
{
    const QString file = makeFile(QStringLiteral("later.txt"), 4000);
    auto state = openChat();
    QVERIFY(state);
    MessageListModel *model = state->messages();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    state->finishPickFiles({QUrl::fromLocalFile(file)});
    // The file goes away between queueing and sending.
    QVERIFY(QFile::rename(file, file + QStringLiteral(".away")));
    QVERIFY(state->_sendMessage(QStringLiteral("потом")));
    // Kept because the row is looked up by this id through the failure, the retry and the
    // replacement.
    const QString tempId = model->row(0).id;
    QTRY_VERIFY(roleOf(model, tempId, MessageListModel::UploadErrorRole).toBool());

    QVERIFY(QFile::rename(file + QStringLiteral(".away"), file));
    state->retrySend(tempId);
    // Checked before the event loop runs again, so the mark has to be cleared by the retry call
    // itself and not by the later upload.
    QVERIFY(!roleOf(model, tempId, MessageListModel::UploadErrorRole).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(model->indexOfId(tempId) < 0, 20000);
    // The server's copy took the place of the retried row and still has the caption typed before
    // the failure.
    QCOMPARE(model->row(0).tempId, tempId);
    QCOMPARE(model->row(0).caption, QStringLiteral("потом"));
    // A mark pressed again after it arrived sends nothing more.
    state->retrySend(tempId);
    const QList<QJsonObject> arrived = awaitReceived(1);
    QCOMPARE(m_peer->fetchedSha256(arrived.first().value("received").toString()), sha256Of(file));
    // The server holds it once: a fresh load of this new chat has one message.
    awaitTask(state->_loadMessages(true));
    // The count can be exact because init() made this chat for this test alone.
    QCOMPARE(model->rowCount(), 1);
    QTRY_COMPARE(m_peer->received(m_chatId).size(), 1);
}

void TestAttachments::screenClosedMidBatchStillSends()
{
    const QString first = makeFile(QStringLiteral("first.bin"), 1'500'000);
    const QString second = makeFile(QStringLiteral("second.bin"), 1'500'000);
    auto state = openChat();
    QVERIFY(state);
    state->finishPickFiles({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QVERIFY(state->_sendMessage(QStringLiteral("уходя")));
    // The screen is destroyed before the test goes back to waiting, so whatever is left of the
    // batch has to finish without it.
    state.reset();
    const QList<QJsonObject> arrived = awaitReceived(2);
    QCOMPARE(arrived.size(), 2);
    QStringList hashes;
    for (const QJsonObject &message : arrived)
        hashes << m_peer->fetchedSha256(message.value("received").toString());
    // The two messages may arrive in either order, so both lists of hashes are sorted before they
    // are compared.
    hashes.sort();
    QStringList expected{sha256Of(first), sha256Of(second)};
    expected.sort();
    QCOMPARE(hashes, expected);
}

// The generated moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
