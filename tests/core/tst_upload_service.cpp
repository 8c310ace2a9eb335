/*
 * Checks UploadService against two local servers: a reference server that stores and serves files,
 * and a scripted one that returns a prepared answer and records the request. Data goes from a
 * temporary file through the upload to a returned key, then back through the public address with a
 * plain GET. The tests share one profile, one temporary folder and the token held by the ApiClient
 * singleton. init() restores the server address and empties the recorded requests, but not the
 * token, so the uploads to the reference server run before the tests that replace it.
 */
#include "core/api_client.h"
#include "core/upload_service.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>
#include <algorithm>

namespace {

// The result of fetch(). A status of 0 with empty arrays means that no HTTP answer came in time.
struct Fetched
{
    int status = 0;
    QByteArray body;
    QByteArray contentRange;
};

// A plain GET of a public address, without the client's token.
Fetched fetch(const QString &url, const QByteArray &range = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    // An empty range sends no Range header, so the server answers with the whole file.
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply *reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The reply needs a running event loop, which the spy's wait() provides for up to 30 seconds.
    // On a timeout the reply is left to its parent, the local access manager.
    if (!reply->isFinished() && !finished.wait(30000))
        return {};
    // A failed connection carries no status attribute, and toInt() then gives 0, the same as the
    // timeout case.
    Fetched result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                   reply->readAll(), reply->rawHeader("Content-Range")};
    delete reply;
    return result;
}

// Resident and peak memory of this process in KiB, from /proc.
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon belongs to the match, so a field name cannot match a longer one. For "VmRSS:
        // 1234 kB" the rest is trimmed to "1234 kB", and its first word gives 1234.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    // A field that is not listed gives -1 as well, which the caller's check for values above zero
    // catches.
    return -1;
}

// Starts a new peak-memory measurement; false where the kernel refuses.
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 here sets the peak value VmHWM back to the current resident size, so a
    // later reading covers just what happened in between.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The range is filled in 32-bit words, so size has to be a multiple of four: 300 * 1024 =
    // 307200 bytes are 76800 words.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class TestUploadService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void realUploadServesTheSameBytes();
    void emptyFileIsSent();
    void largeFileIsStreamedFromDisk();
    void answers_data();
    void answers();
    void partCarriesNameTypeAndToken_data();
    void partCarriesNameTypeAndToken();
    void logLines_data();
    void logLines();
    void publicUrl_data();
    void publicUrl();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    ReferenceServer m_server;
    ScriptedHttpServer m_scripted;
    // Held by pointer because it is built from the server's address, after the server has started.
    std::unique_ptr<TestProfile> m_profile;
    QTemporaryDir m_files;
};

void TestUploadService::initTestCase()
{
    // A failed QVERIFY here makes Qt Test skip the test functions, so they can count on both
    // servers and the folder.
    QVERIFY(m_server.start());
    QVERIFY(m_scripted.listen());
    QVERIFY(m_files.isValid());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    const auto account = m_server.signUp(QStringLiteral("+79990002001"));
    QVERIFY(!account.token.isEmpty());
    // The token goes into a process-wide singleton and stays there until a later test sets another
    // one.
    ApiClient::instance().setToken(account.token);
}

// Qt Test calls this before each test function and also before each data row. The rows therefore
// start with an empty request list, and a check for exactly one request holds for the row alone.
void TestUploadService::init()
{
    m_profile->pointAt(m_server.url());
    m_scripted.requests.clear();
}

// Returns the full path, or an empty string if the file could not be opened or fully written. A
// name used twice overwrites the earlier file, so the rows of a table can share one name. The file
// is closed on return, before the upload reads it.
QString TestUploadService::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void TestUploadService::realUploadServesTheSameBytes()
{
    const QByteArray bytes = randomBytes(300 * 1024);
    const QString path = writeFile(QStringLiteral("photo.jpg"), bytes);

    const auto key = awaitTask(UploadService::uploadFile(path, QStringLiteral("photo.jpg")));
    QVERIFY(key.has_value());
    // The key is chosen by the server, so the test can fix just its ending: the extension of the
    // uploaded name is kept.
    QVERIFY2(key->endsWith(QLatin1String(".jpg")), qPrintable(*key));

    const QString url = UploadService::getPublicUrl(*key);
    QCOMPARE(url, m_server.url().toString() + QStringLiteral("/files/") + *key);
    const Fetched served = fetch(url);
    QCOMPARE(served.status, 200);
    // Comparing the sizes first reports a cut-off body as two numbers; the comparison of the
    // contents below tells merely whether they differ.
    QCOMPARE(served.body.size(), bytes.size());
    QVERIFY(served.body == bytes);
}

// An upload of zero bytes is valid: it must be announced with its size 0, yield a key and be
// served again as an empty body with status 200, not be refused as a missing file.
void TestUploadService::emptyFileIsSent()
{
    LogCapture log;
    log.clear();
    const QString path = writeFile(QStringLiteral("empty.txt"), {});
    const auto key = awaitTask(UploadService::uploadFile(path, QStringLiteral("empty.txt")));
    QVERIFY(key.has_value());
    QVERIFY(log.contains(QStringLiteral(
        "📸 [UPLOAD] Отправка файла: empty.txt (Размер: 0 байт)")));
    const Fetched served = fetch(UploadService::getPublicUrl(*key));
    QCOMPARE(served.status, 200);
    QVERIFY(served.body.isEmpty());
}

// Uploads 50 MiB and bounds the growth of the process memory meanwhile. A client that read the
// file into one buffer would grow by about 51200 KiB, twice the limit of 25600 KiB, while one that
// sends it in pieces stays below.
void TestUploadService::largeFileIsStreamedFromDisk()
{
    constexpr qint64 size = 50 * 1024 * 1024;
    const QString path = m_files.filePath(QStringLiteral("big.mp4"));
    {
        // The inner block closes the file, so the last four bytes are on disk before the upload
        // opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size)); // sparse: no 50 MB of writes
        // The marker starts at 52428800 - 4 = 52428796, the offset that the Content-Range check
        // below expects.
        file.seek(size - 4);
        file.write("tail");
    }
    // Warm up the client's code paths, so the measurement sees only the file.
    QVERIFY(awaitTask(UploadService::uploadFile(writeFile("warm.bin", "x"), "warm.bin")));

    // The order counts: first the baseline, then the reset of the peak, then the upload. Without
    // the reset the peak could stem from an earlier moment of the process.
    const qint64 before = statusKiB("VmRSS");
    const bool peak = resetPeakMemory();
    const auto key = awaitTask(UploadService::uploadFile(path, QStringLiteral("big.mp4")));
    // Without a resettable peak the resident size after the upload has to do, which misses memory
    // that was already given back.
    const qint64 after = statusKiB(peak ? "VmHWM" : "VmRSS");
    QVERIFY(key.has_value());
    QVERIFY(before > 0 && after > 0);
    const qint64 growthKiB = after - before;
    qInfo() << "memory growth during a 50 MB upload:" << growthKiB << "KiB"
            << (peak ? "(peak)" : "(resident after)");
    QVERIFY2(growthKiB < 25 * 1024, qPrintable(QString::number(growthKiB)));

    // The server holds the whole file: check its size and last bytes.
    const Fetched tail = fetch(UploadService::getPublicUrl(*key), "bytes=-4");
    // A suffix range of four bytes is a partial answer, hence 206 and not 200. The total after the
    // slash proves that the full 52428800 bytes arrived without downloading them.
    QCOMPARE(tail.status, 206);
    QCOMPARE(tail.body, QByteArray("tail"));
    QCOMPARE(tail.contentRange, QByteArray("bytes 52428796-52428799/52428800"));
}

// Pairs a server answer with the key that the upload must return. A key is accepted with status
// 200 or 201 and a JSON object that holds it as a non-empty string; the other rows break one of
// these conditions.
void TestUploadService::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("key"); // null: absent

    QTest::newRow("201 with key") << 201 << QByteArray(R"({"key":"abc.jpg"})") << "abc.jpg";
    QTest::newRow("200 with key") << 200 << QByteArray(R"({"key":"k1.png","x":1})") << "k1.png";
    // The body alone is not enough: the same JSON that succeeds with 201 yields no key with 202.
    QTest::newRow("202") << 202 << QByteArray(R"({"key":"abc.jpg"})") << QString();
    QTest::newRow("204") << 204 << QByteArray() << QString();
    QTest::newRow("key is a number") << 201 << QByteArray(R"({"key":5})") << QString();
    QTest::newRow("key missing") << 201 << QByteArray(R"({"ok":true})") << QString();
    // The expected value is a null QString, not an empty one: an empty key from the server counts
    // as no key.
    QTest::newRow("key empty") << 201 << QByteArray(R"({"key":""})") << QString();
    QTest::newRow("body is text") << 201 << QByteArray("abc.jpg") << QString();
    QTest::newRow("body is a list") << 201 << QByteArray(R"(["abc.jpg"])") << QString();
    QTest::newRow("413") << 413 << QByteArray(R"({"message":"Файл слишком большой"})") << QString();
    QTest::newRow("500") << 500 << QByteArray("oops") << QString();
}

void TestUploadService::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, key);
    m_profile->pointAt(QUrl(m_scripted.url()));
    // The two plain-text bodies, "abc.jpg" and "oops", are sent as text and the others as JSON.
    // The list row starts with a bracket, so it does go out as JSON and tests the shape of the
    // body, not its type.
    m_scripted.setAnswer("POST /files/upload",
                         {status, body,
                          body.startsWith("abc") || body == "oops"
                              ? QByteArray("text/plain")
                              : QByteArray("application/json")});
    const auto result
        = awaitTask(UploadService::uploadFile(writeFile("a.jpg", "abc"), QStringLiteral("a.jpg")));
    // One request per upload, also after a 500: a failed upload is not repeated.
    QCOMPARE(m_scripted.requests.size(), 1);
    // Null, not empty, is the mark for "no key expected", so this must stay isNull().
    QCOMPARE(result.has_value(), !key.isNull());
    if (result)
        QCOMPARE(*result, key);
}

// The file on disk is called local.bin in each row, so the expected name and media type can come
// only from the name passed to uploadFile(). The bytes do not decide either: the text "png" under
// the name IMG.PNG is expected as image/png.
void TestUploadService::partCarriesNameTypeAndToken_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("contentType");

    // The length is given explicitly so that the array holds exactly these three bytes.
    QTest::newRow("jpeg") << "photo.jpg" << QByteArray("\xFF\xD8\xFF", 3)
                          << QByteArray(R"(form-data; name="file"; filename="photo.jpg")")
                          << QByteArray("image/jpeg");
    QTest::newRow("upper-case extension")
        << "IMG.PNG" << QByteArray("png")
        << QByteArray(R"(form-data; name="file"; filename="IMG.PNG")") << QByteArray("image/png");
    QTest::newRow("video") << "clip.mp4" << QByteArray("mp4")
                           << QByteArray(R"(form-data; name="file"; filename="clip.mp4")")
                           << QByteArray("video/mp4");
    QTest::newRow("unknown extension")
        << "data.zzqx" << QByteArray("?")
        << QByteArray(R"(form-data; name="file"; filename="data.zzqx")")
        << QByteArray("application/octet-stream");
    QTest::newRow("no extension") << "README" << QByteArray("r")
                                  << QByteArray(R"(form-data; name="file"; filename="README")")
                                  << QByteArray("application/octet-stream");
    QTest::newRow("empty file") << "empty.pdf" << QByteArray()
                                << QByteArray(R"(form-data; name="file"; filename="empty.pdf")")
                                << QByteArray("application/pdf");
    // A double quote would end the quoted file name early, so it is expected as %22, while the
    // Cyrillic letters stay as raw UTF-8.
    QTest::newRow("quote and Cyrillic in the name")
        << "фото \"1\".png" << QByteArray("q")
        << (QByteArray(R"(form-data; name="file"; filename=")")
            + QString("фото %221%22.png").toUtf8() + '"')
        << QByteArray("image/png");
}

void TestUploadService::partCarriesNameTypeAndToken()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, contentType);
    m_profile->pointAt(QUrl(m_scripted.url()));
    m_scripted.setAnswer("POST /files/upload", {201, R"({"key":"k.bin"})"});
    // Replaces the signed-up account's token; the scripted server answers without looking at it
    // and merely records the header.
    ApiClient::instance().setToken(QStringLiteral("upload-token-1"));

    const auto key = awaitTask(UploadService::uploadFile(writeFile("local.bin", bytes), fileName));
    QVERIFY(key.has_value());
    QCOMPARE(*key, QStringLiteral("k.bin"));
    QCOMPARE(m_scripted.requests.size(), 1);
    const ScriptedHttpServer::Request &request = m_scripted.requests.first();
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer upload-token-1"));
    const QByteArray type = request.headers.value("content-type");
    QVERIFY2(type.startsWith("multipart/form-data; boundary="), type.constData());
    // The boundary may come with or without quotes in the header, but in the body it stands bare,
    // so the quotes are removed before comparing.
    QByteArray boundary = type.mid(type.indexOf('=') + 1);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // In the body each delimiter is the boundary with two leading dashes; from here on the
    // variable holds that longer form, and the lengths below count it so.
    boundary.prepend("--");

    // One part: its headers, a blank line, the bytes, the closing boundary.
    QVERIFY(request.body.startsWith(boundary + "\r\n"));
    QVERIFY(request.body.endsWith(boundary + "--\r\n"));
    // The first blank line ends the part's headers, even if the content itself contains such a
    // sequence.
    const qsizetype headersEnd = request.body.indexOf("\r\n\r\n");
    const QByteArray headers
        = request.body.mid(boundary.size() + 2, headersEnd - boundary.size() - 2);
    QVERIFY2(headers.contains("Content-Disposition: " + disposition), headers.constData());
    QVERIFY2(headers.contains("Content-Type: " + contentType), headers.constData());
    // Skips the four bytes of the blank line and cuts the tail: a line break (2), the delimiter,
    // its closing dashes (2) and a last line break (2), which makes boundary.size() + 6. For the
    // empty file the length comes out as 0.
    const QByteArray content = request.body.mid(
        headersEnd + 4, request.body.size() - headersEnd - 4 - boundary.size() - 6);
    QCOMPARE(content, bytes);
}

// Lists the log lines that must appear for an outcome. The number of lines carries meaning too:
// logLines() takes a row with four lines as a success and a shorter one as a failure, so a new row
// has to follow that.
void TestUploadService::logLines_data()
{
    QTest::addColumn<QString>("target"); // "scripted", "closed" or "missing file"
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected"); // "{url}" stands for the server address

    QTest::newRow("201")
        << "scripted" << 201 << QByteArray(R"({"key":"abc.jpg"})")
        << QStringList{
               "📸 [UPLOAD] Отправка файла: a.jpg (Размер: 3 байт)",
               "🌐 [UPLOAD] URL: {url}/files/upload",
               R"(📥 [UPLOAD] Получен ответ: 201 | Data: {"key":"abc.jpg"})",
               "✅ [UPLOAD OK] Ключ: abc.jpg"};
    // The odd case: the upload gives no key, yet no failure line may be logged, since the row
    // lists none.
    QTest::newRow("202") << "scripted" << 202 << QByteArray(R"({"key":"abc.jpg"})")
                         << QStringList{
                                R"(📥 [UPLOAD] Получен ответ: 202 | Data: {"key":"abc.jpg"})"};
    QTest::newRow("no key") << "scripted" << 201 << QByteArray(R"({})")
                            << QStringList{"📥 [UPLOAD] Получен ответ: 201 | Data: {}",
                                           "❌ [UPLOAD FAIL] Ошибка: "};
    QTest::newRow("500")
        << "scripted" << 500 << QByteArray(R"({"message":"boom"})")
        << QStringList{"❌ [UPLOAD FAIL] ApiError(badResponse): 500 | The request failed with "
                       "status code 500",
                       R"(❌ [UPLOAD FAIL] Response Data: {"message":"boom"})"};
    // Status and body are unused here, because the request goes to a port where nobody listens.
    QTest::newRow("no server") << "closed" << 0 << QByteArray()
                               << QStringList{"❌ [UPLOAD FAIL] ApiError(connectionError): null | ",
                                              "❌ [UPLOAD FAIL] Response Data: null"};
    QTest::newRow("missing file") << "missing file" << 0 << QByteArray()
                                  << QStringList{"❌ [UPLOAD FAIL] Ошибка: "};
}

void TestUploadService::logLines()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    QString url = m_scripted.url();
    // Listening on port 0 lets the system pick a free port; closing the probe leaves an address
    // that refuses connections.
    if (target == QLatin1String("closed")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
    }
    m_profile->pointAt(QUrl(url));
    m_scripted.setAnswer("POST /files/upload", {status, body});
    ApiClient::instance().setToken(QStringLiteral("upload-secret-token"));
    const QString path = target == QLatin1String("missing file")
        ? m_files.filePath(QStringLiteral("nothing-here.jpg"))
        : writeFile("a.jpg", "abc");

    // The capture starts after the preparations, so that the lines come from the upload.
    LogCapture log;
    log.clear();
    const auto key = awaitTask(UploadService::uploadFile(path, QStringLiteral("a.jpg")));
    QCOMPARE(key.has_value(), expected.size() == 4);

    const QStringList lines = log.lines();
    for (QString line : expected) {
        line.replace(QLatin1String("{url}"), url);
        // Whole lines, except those that end in a free-form reason.
        const bool prefix
            = line.endsWith(QLatin1String(": ")) || line.endsWith(QLatin1String("| "));
        // The order of the lines is not checked, just that each expected one is present.
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
            return prefix ? l.startsWith(line) : l == line;
        });
        QVERIFY2(found, qPrintable(line + QStringLiteral("\nlog:\n") + lines.join('\n')));
    }
    // The counts must match in both directions: an unexpected failure line breaks the test as
    // surely as a lacking one.
    const qsizetype failLines = std::count_if(lines.begin(), lines.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("❌ [UPLOAD FAIL] "));
    });
    QCOMPARE(failLines, std::count_if(expected.begin(), expected.end(), [](const QString &l) {
                 return l.startsWith(QLatin1String("❌ [UPLOAD FAIL] "));
             }));
    // A file that cannot be read must fail before the line that announces the sending.
    if (target == QLatin1String("missing file"))
        QVERIFY(!log.contains(QStringLiteral("📸 [UPLOAD]")));
    // The bearer token must not reach the log, whatever the outcome of the row.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QLatin1String("upload-secret-token")), qPrintable(line));
}

// A key is appended to the base under /files/, full http and https addresses pass through
// unchanged, and a slash at the end of the base is not doubled. An empty reference still gives the
// bare folder address.
void TestUploadService::publicUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expected");
    const QString base = QStringLiteral("https://nimbo.example:8443");
    QTest::newRow("key") << base << "abc.jpg" << base + "/files/abc.jpg";
    QTest::newRow("empty") << base << "" << base + "/files/";
    QTest::newRow("https address") << base << "https://x/y"
                                   << "https://x/y";
    QTest::newRow("http address") << base << "http://cdn.example/a.png"
                                  << "http://cdn.example/a.png";
    QTest::newRow("base with slash") << base + "/"
                                     << "k.wav" << base + "/files/k.wav";
}

void TestUploadService::publicUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    m_profile->pointAt(QUrl(base));
    QCOMPARE(UploadService::getPublicUrl(reference), expected);
}

// An application without a GUI is enough: the tests need an event loop for the network, but no
// window.
QTEST_GUILESS_MAIN(TestUploadService)
#include "tst_upload_service.moc"
