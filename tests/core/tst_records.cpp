/*
 * Pins down how the Records helpers read loosely typed JSON (ids, deletion flags, defaults,
 * members, times) and how they build the temporary records for messages not yet confirmed. The
 * tests hand in small JSON literals and compare the results, with no server involved. Where there
 * is a _data slot, it fills a table and the slot of the same name runs once for each row. The test
 * object has no fields, so a test can be run alone or moved.
 */
#include "core/encryption_service.h"
#include "core/records.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Text that is not valid JSON, or whose top level is not an object, gives an empty object and no
// error. A typo in a literal therefore shows up as missing keys.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void idsCompareAsText_data();
    void idsCompareAsText();
    void deletedMessages_data();
    void deletedMessages();
    void readerDefaults();
    void senderIdFallsBackToSender();
    void unknownKeysSurvive();
    void memberEntries_data();
    void memberEntries();
    void otherMemberOfPrivateChat();
    void parseTime_data();
    void parseTime();
    void temporaryIds();
    void temporaryMessages();
};

// Values that print alike must give the same id, so 5, 5.0 and "5" all become "5". Null, booleans
// and objects are no ids and give an empty text.
void TestRecords::idsCompareAsText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << QJsonValue(5) << QStringLiteral("5");
    QTest::newRow("integral double") << QJsonValue(5.0) << QStringLiteral("5");
    QTest::newRow("text") << QJsonValue(QStringLiteral("5")) << QStringLiteral("5");
    QTest::newRow("uuid") << QJsonValue(QStringLiteral("a1b2-c3")) << QStringLiteral("a1b2-c3");
    QTest::newRow("negative") << QJsonValue(-3) << QStringLiteral("-3");
    // 12345678901 is larger than 4294967295, the most that 32 bits hold, so a reader going through
    // int would lose digits.
    QTest::newRow("beyond 32 bits")
        << QJsonValue(qint64(12345678901)) << QStringLiteral("12345678901");
    QTest::newRow("fraction") << QJsonValue(1.5) << QStringLiteral("1.5");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
    // Undefined is what QJsonObject::value returns for a key that is not there.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
    QTest::newRow("bool") << QJsonValue(true) << QString();
    QTest::newRow("object") << QJsonValue(QJsonObject{{"id", 5}}) << QString();
}

void TestRecords::idsCompareAsText()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    QCOMPARE(Records::idText(value), text);
    // The same value read from the wire.
    const QJsonObject wire
        = QJsonDocument::fromJson(QJsonDocument(QJsonObject{{"id", value}}).toJson()).object();
    // An Undefined value is not stored in an object at all, so for the "missing" row this reads a
    // key that is really absent.
    QCOMPARE(Records::idText(wire.value("id")), text);
}

// A message counts as deleted when the flag is true or the number 1, or when the content is
// exactly the Russian notice. The number 2, the text "true" and the notice with one more character
// do not count.
void TestRecords::deletedMessages_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("flag true") << QByteArray(R"({"isDeleted":true,"content":"x"})") << true;
    QTest::newRow("flag 1") << QByteArray(R"({"isDeleted":1,"content":"x"})") << true;
    QTest::newRow("flag 1.0") << QByteArray(R"({"isDeleted":1.0})") << true;
    QTest::newRow("deleted text") << QByteArray(R"({"content":"Сообщение удалено"})") << true;
    QTest::newRow("flag false") << QByteArray(R"({"isDeleted":false,"content":"x"})") << false;
    QTest::newRow("flag 0") << QByteArray(R"({"isDeleted":0})") << false;
    QTest::newRow("flag 2") << QByteArray(R"({"isDeleted":2})") << false;
    QTest::newRow("flag as text") << QByteArray(R"({"isDeleted":"true"})") << false;
    QTest::newRow("nothing") << QByteArray(R"({"content":"привет"})") << false;
    QTest::newRow("text with more") << QByteArray(R"({"content":"Сообщение удалено!"})") << false;
}

void TestRecords::deletedMessages()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, deleted);
    QCOMPARE(Records::isDeleted(QJsonDocument::fromJson(json).object()), deleted);
}

// A key that is absent and a key that holds null must read the same, so one set of checks runs
// over an empty record and a record of nulls.
void TestRecords::readerDefaults()
{
    const QJsonObject empty;
    const QJsonObject nulls = parse(
        R"({"type":null,"content":null,"caption":null,"members":null,"status":null,"role":null})");
    for (const QJsonObject &record : {empty, nulls}) {
        QCOMPARE(Records::messageType(record), QStringLiteral("TEXT"));
        QCOMPARE(Records::content(record), QString());
        QVERIFY(!Records::caption(record).has_value());
        QVERIFY(!Records::createdAt(record).has_value());
        QCOMPARE(Records::chatType(record), QStringLiteral("PRIVATE"));
        QVERIFY(Records::members(record).isEmpty());
        QVERIFY(Records::messages(record).isEmpty());
        QCOMPARE(Records::unreadCount(record), 0);
        QCOMPARE(Records::memberRole(record), QStringLiteral("MEMBER"));
        QCOMPARE(Records::userStatus(record), QStringLiteral("offline"));
        QCOMPARE(Records::text(record, "phone"), QString());
        // A caller's own default is used for an absent key, where the call above without one gives
        // an empty text.
        QCOMPARE(Records::text(record, "name", "Чат"), QStringLiteral("Чат"));
        QVERIFY(!Records::optionalText(record, "phone").has_value());
    }
    const QJsonObject given = parse(
        R"({"type":"VOICE","content":"k.wav","caption":"","unreadCount":3,"role":"ADMIN","phone":79991234567})");
    QCOMPARE(Records::messageType(given), QStringLiteral("VOICE"));
    QCOMPARE(Records::content(given), QStringLiteral("k.wav"));
    // An empty caption counts as no caption, so callers need to test only for a value.
    QVERIFY(!Records::caption(given).has_value());
    QCOMPARE(Records::unreadCount(given), 3);
    QCOMPARE(Records::memberRole(given), QStringLiteral("ADMIN"));
    // The phone number came as a JSON number beyond 32 bits. It must come back digit for digit,
    // without an exponent.
    QCOMPARE(Records::text(given, "phone"), QStringLiteral("79991234567"));
}

// The record's own senderId wins over the nested sender: the first record gives 7, not 9. The
// nested id is used when senderId is missing, and with neither the result is empty.
void TestRecords::senderIdFallsBackToSender()
{
    QCOMPARE(Records::senderId(parse(R"({"senderId":7,"sender":{"id":"9"}})")),
             QStringLiteral("7"));
    QCOMPARE(Records::senderId(parse(R"({"sender":{"id":9}})")), QStringLiteral("9"));
    QCOMPARE(Records::senderId(parse(R"({})")), QString());
}

// Replacing the encrypted content by plain text must leave the rest of the record alone, including
// keys this program has no use for.
void TestRecords::unknownKeysSurvive()
{
    const QString chatId = QStringLiteral("c1");
    QJsonObject message = parse(R"({"id":1,"type":"TEXT","reactions":{"👍":2},"x-extra":[1,2]})");
    // Encrypted with the same chat id that withPlainContent gets below.
    message.insert("content", EncryptionService::encryptMessage(QStringLiteral("привет"), chatId));
    const QJsonObject plain = Records::withPlainContent(message, chatId);
    QCOMPARE(plain.value("content").toString(), QStringLiteral("привет"));
    QCOMPARE(plain.value("reactions"), message.value("reactions"));
    QCOMPARE(plain.value("x-extra"), message.value("x-extra"));
    QCOMPARE(plain.value("id"), QJsonValue(1));
    // No key is added or lost. QJsonObject returns its keys sorted, so the two lists can be
    // compared directly.
    QCOMPARE(plain.keys(), message.keys());

    // A record without content stays without it.
    const QJsonObject noContent
        = Records::withPlainContent(parse(R"({"id":"2","z":true})"), chatId);
    // Comparing the whole object also catches a content key added with an empty or null value.
    QCOMPARE(noContent, parse(R"({"id":"2","z":true})"));
}

// A member comes either as an entry with a nested user or as the user itself. Both userId and the
// nested user's id go before the entry's own id, which is used only when it is all there is.
void TestRecords::memberEntries_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("nested") << QByteArray(
        R"({"userId":"u1","role":"ADMIN","user":{"id":"u1","name":"Аня"}})")
                            << QStringLiteral("u1") << QStringLiteral("Аня");
    // row9 belongs to the entry and 5 to the person, so 5 must win.
    QTest::newRow("nested without userId")
        << QByteArray(R"({"id":"row9","user":{"id":5,"name":"Аня"}})") << QStringLiteral("5")
        << QStringLiteral("Аня");
    QTest::newRow("flat") << QByteArray(R"({"id":"u2","name":"Боря"})") << QStringLiteral("u2")
                          << QStringLiteral("Боря");
    QTest::newRow("flat, userId wins") << QByteArray(R"({"id":"row3","userId":7,"name":"Вера"})")
                                       << QStringLiteral("7") << QStringLiteral("Вера");
    // A null user is treated like a missing one: the name is read from the entry itself.
    QTest::newRow("user null") << QByteArray(R"({"userId":"u4","user":null,"name":"Гена"})")
                               << QStringLiteral("u4") << QStringLiteral("Гена");
}

void TestRecords::memberEntries()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, id);
    QFETCH(QString, name);
    const QJsonValue value = QJsonDocument::fromJson(entry).object();
    QCOMPARE(Records::memberId(value), id);
    QCOMPARE(Records::text(Records::memberUser(value), "name"), name);
}

void TestRecords::otherMemberOfPrivateChat()
{
    const QJsonObject chat = parse(R"({"members":[
        {"userId":5,"user":{"id":5,"name":"Я"}},
        {"userId":"6","user":{"id":"6","name":"Собеседник","extra":1}}]})");
    // My id as text equals the number 5 of the first entry.
    const QJsonObject other = Records::otherMember(chat, QStringLiteral("5"));
    QCOMPARE(Records::text(other, "name"), QStringLiteral("Собеседник"));
    // The user's object is returned with its extra keys, not cut down to the known ones.
    QCOMPARE(other.value("extra"), QJsonValue(1));
    // With only my own entry, or without members, there is nobody else, and the result is an empty
    // object.
    QVERIFY(Records::otherMember(parse(R"({"members":[{"userId":"5"}]})"), "5").isEmpty());
    QVERIFY(Records::otherMember(QJsonObject(), "5").isEmpty());
}

void TestRecords::parseTime_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QDateTime>("expected"); // invalid: absent

    const QDateTime utc(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("Z") << QJsonValue("2024-03-05T10:20:30Z") << utc;
    QTest::newRow("Z with ms") << QJsonValue("2024-03-05T10:20:30.123Z") << utc.addMSecs(123);
    // Of 123456 microseconds only 123 milliseconds remain, the finest step QDateTime holds.
    QTest::newRow("Z with µs") << QJsonValue("2024-03-05T10:20:30.123456Z") << utc.addMSecs(123);
    QTest::newRow("offset") << QJsonValue("2024-03-05T13:20:30+03:00") << utc;
    // 04:50:30.5 at five and a half hours behind UTC is 10:20:30.5 UTC. The single digit after the
    // point means 500 ms, not 5.
    QTest::newRow("negative offset")
        << QJsonValue("2024-03-05T04:50:30.5-05:30") << utc.addMSecs(500);
    // Without an offset the time is local, so which moment it means depends on the machine's zone.
    // The expected value is built in local time for that reason.
    QTest::newRow("local") << QJsonValue("2024-03-05T10:20:30.250000")
                           << QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 250), Qt::LocalTime);
    QTest::newRow("garbage") << QJsonValue("вчера") << QDateTime();
    QTest::newRow("empty") << QJsonValue("") << QDateTime();
    QTest::newRow("impossible date") << QJsonValue("2024-13-45T10:00:00Z") << QDateTime();
    QTest::newRow("date only") << QJsonValue("2024-03-05") << QDateTime();
    // The same moment as utc in Unix seconds, yet refused: a time has to come as text.
    QTest::newRow("number") << QJsonValue(1709634030) << QDateTime();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QDateTime();
}

void TestRecords::parseTime()
{
    QFETCH(QJsonValue, value);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> parsed = Records::parseTime(value);
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (parsed) {
        // Moments are compared, so it does not matter whether the parser returns UTC, an offset or
        // local time.
        QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(parsed->toLocalTime(), expected.toLocalTime());
    }
}

void TestRecords::temporaryIds()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    const qint64 micros = Records::nowMicros();
    // The lower bound is the millisecond clock times 1000; the upper one leaves five seconds for a
    // slow machine.
    QVERIFY(micros >= before && micros < before + 5'000'000);
    QCOMPARE(Records::tempId(1714556096123456), QStringLiteral("temp_1714556096123456"));
    // Index 0 still adds its suffix, so an id with index 0 differs from an id without an index.
    QCOMPARE(Records::tempId(1714556096123456, 0), QStringLiteral("temp_1714556096123456_0"));
    QCOMPARE(Records::tempId(1714556096123456, 3), QStringLiteral("temp_1714556096123456_3"));

    // Local time without an offset, microseconds kept, parsing back to the same
    // local time (to the millisecond Qt keeps).
    const QString local = Records::localIsoTime(micros);
    QVERIFY2(
        QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}$)").match(local).hasMatch(),
        qPrintable(local));
    // The last three digits are the microseconds below a millisecond, padded with zeros: a
    // remainder of 456 gives "456", a remainder of 7 gives "007".
    QCOMPARE(local.right(3), QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0')));
    const auto back = Records::parseTime(local);
    QVERIFY(back.has_value());
    QCOMPARE(back->timeSpec(), Qt::LocalTime);
    // Qt keeps milliseconds and rounds the rest.
    QVERIFY(qAbs(back->toMSecsSinceEpoch() - micros / 1000) <= 1);
    const qint64 fixed = 1714556096123456; // 2024-05-01T09:34:56.123456Z
    const QString fixedLocal = Records::localIsoTime(fixed);
    // Hours and minutes change with the machine's zone, so only the seconds and the fraction are
    // compared.
    QVERIFY(fixedLocal.endsWith(QLatin1String(":56.123456")));
    // Here the remainder is 456 microseconds, which rounds down to 1714556096123 ms. The
    // comparison can be exact, while the one above has to allow a millisecond either way.
    QCOMPARE(Records::parseTime(fixedLocal)->toMSecsSinceEpoch(), fixed / 1000);
}

void TestRecords::temporaryMessages()
{
    const QJsonObject text
        = Records::tempTextMessage("temp_1", "u1", "привет", "2024-05-01T12:00:00.000001");
    // The whole object is compared, so a missing or an additional key fails. The temporary id
    // stands under both id and tempId.
    QCOMPARE(text, parse(R"({"id":"temp_1","senderId":"u1","type":"TEXT","content":"привет",
                            "tempId":"temp_1","createdAt":"2024-05-01T12:00:00.000001"})"));

    // An attachment is marked as uploading and has the local path as its content. Unlike a text
    // message it gets no tempId key.
    const QJsonObject file
        = Records::tempAttachmentMessage("temp_1_0", "u1", "IMAGE", "/tmp/a.jpg",
                                         QStringLiteral("подпись"), "2024-05-01T12:00:00.000001");
    QCOMPARE(file.value("isUploading"), QJsonValue(true));
    QCOMPARE(file.value("content"), QJsonValue("/tmp/a.jpg"));
    QCOMPARE(file.value("caption"), QJsonValue("подпись"));
    QVERIFY(!file.contains("tempId"));
    QCOMPARE(Records::messageType(file), QStringLiteral("IMAGE"));

    const QJsonObject second
        = Records::tempAttachmentMessage("temp_1_1", "u1", "FILE", "/tmp/b.pdf", std::nullopt, "t");
    // isNull is false for an absent key, so this asks for a caption key that is present and holds
    // null. The reader below still reports no caption.
    QVERIFY(second.value("caption").isNull());
    QVERIFY(!Records::caption(second).has_value());
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
