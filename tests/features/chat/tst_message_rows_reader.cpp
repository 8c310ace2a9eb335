/*
 * Runs sample JSON texts through MessageListModel::readRows and through the longer way of
 * decodeBody, Records::withPlainContent and MessageListModel::decode, then compares the two lists
 * of rows field by field. Texts that readRows declines must come back as no value at all, which
 * differs from an empty list. Two more tests write their expected values out, since they look at
 * decryption with the chat id and at rows sharing one string buffer. One TestProfile, made before
 * the first test, serves the whole run.
 */
#include "core/api_client.h"
#include "core/encryption_service.h"
#include "core/records.h"
#include "features/chat/message_list_model.h"
#include "test_profile.h"

#include <QtTest>
#include <memory>

// The history read straight from the answer's text into rows, against the
// rows made from the same text parsed whole.
class TestMessageRowsReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsAsTheWholeParse_data();
    void readsAsTheWholeParse();
    void decryptsContentForTheChat();
    void rowsShareTheirSendersTexts();

private:
    // The rows of the whole parse (content decrypted), as the screen made them
    // before reading straight into rows.
    QList<MessageRow> parsedRows(MessageListModel &model, const QByteArray &json);
    // A failed QCOMPARE returns from this helper by default, not from its caller, so the caller's
    // loop goes on with the next row.
    static void compareRows(const MessageRow &actual, const MessageRow &expected);

    std::unique_ptr<TestProfile> m_profile;
    // Both ways must get the same id, because content is decrypted with it; content encrypted
    // under another id does not come out as text.
    const QString m_chatId = QStringLiteral("c1");
};

void TestMessageRowsReader::initTestCase()
{
    m_profile = std::make_unique<TestProfile>();
}

QList<MessageRow> TestMessageRowsReader::parsedRows(MessageListModel &model, const QByteArray &json)
{
    QList<MessageRow> rows;
    const QJsonArray list = decodeBody(json, QStringLiteral("application/json")).toArray();
    // Elements that are not objects are kept: toObject() turns 1 or "two" into an empty record,
    // which still becomes a row. So [1,"two",null,[3],{"id":"a"}] gives five rows, and readRows
    // must give five as well.
    for (const QJsonValue &value : list)
        rows.append(model.decode(Records::withPlainContent(value.toObject(), m_chatId)));
    return rows;
}

void TestMessageRowsReader::compareRows(const MessageRow &actual, const MessageRow &expected)
{
    // The single fields are compared besides record(), so a row with the right record but a wrong
    // id, time or flag still fails.
    QCOMPARE(actual.record(), expected.record());
    QCOMPARE(actual.keys, expected.keys);
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.senderId, expected.senderId);
    QCOMPARE(actual.tempId, expected.tempId);
    QCOMPARE(actual.createdAtMs, expected.createdAtMs);
    QCOMPARE(actual.timeParsed, expected.timeParsed);
    QCOMPARE(actual.deleted, expected.deleted);
    QCOMPARE(actual.uploading, expected.uploading);
    QCOMPARE(actual.uploadError, expected.uploadError);
}

// The rows hold no expected values beyond the flag; for a true row the whole parse of the same
// text supplies them. A new text therefore needs only its JSON and whether readRows takes it.
void TestMessageRowsReader::readsAsTheWholeParse_data()
{
    QTest::addColumn<QByteArray>("json");
    // false: the reader leaves the text to the whole parse.
    QTest::addColumn<bool>("read");

    const QByteArray record = R"({"id":"m1","chatId":"c1","senderId":"u1","type":"TEXT",)"
                              R"("content":"plain text","caption":null,)"
                              R"("createdAt":"2026-12-01T10:00:00.000Z","isDeleted":false,)"
                              R"("sender":{"id":"u1","name":"Мария","avatarUrl":null}})";
    QTest::newRow("server shape") << "[" + record + "," + record + "]" << true;
    QTest::newRow("empty list") << QByteArray(" [ ] \n") << true;
    QTest::newRow("blanks everywhere")
        << QByteArray("\n[ {\t\"id\" : \"a\" , \"isDeleted\" :\r\ntrue } ]\n") << true;
    QTest::newRow("numeric ids and sender id")
        << QByteArray(R"([{"id":42,"senderId":7.5,"tempId":1e3,"content":"x"}])") << true;
    QTest::newRow("deleted by flag 1 or by text")
        << QByteArray(R"([{"id":"a","isDeleted":1},{"id":"b","content":"Сообщение удалено"}])")
        << true;
    QTest::newRow("uploading with error")
        << QByteArray(R"([{"id":"a","isUploading":true,"error":true}])") << true;
    QTest::newRow("escapes and unicode")
        << QByteArray(R"([{"id":"a\"b\\c\/d\n\t\u00e9\u4e2d","caption":"ёлка 🎄","x":"\u0000"}])")
        << true;
    QTest::newRow("text keys of other types")
        << QByteArray(R"([{"id":null,"type":5,"content":{"a":1},"caption":[1,2],"createdAt":0}])")
        << true;
    QTest::newRow("sender not an object")
        << QByteArray(R"([{"id":"a","sender":"u1"},{"id":"b","sender":null}])") << true;
    // Both orders matter. In {"id":"a","id":5} the text "a" was already read when 5 replaces it,
    // so it must not linger as the id; {"id":5,"id":"b"} goes the other way. The sender pairs do
    // the same with an object and a string.
    QTest::newRow("a key twice: the last counts")
        << QByteArray(R"([{"id":"a","id":5},{"id":5,"id":"b"},{"x":1,"x":"y","x":[]},)"
                      R"({"sender":{"id":"u"},"sender":"u"},{"sender":"u","sender":{"id":"u"}}])")
        << true;
    // Both records end with the same two keys, yet the first has id "a" and the second 5, so they
    // must not be taken for the same shape.
    QTest::newRow("rows alike but for a repeated key")
        << QByteArray(R"([{"id":5,"id":"a","isDeleted":false},{"id":5,"isDeleted":false}])")
        << true;
    QTest::newRow("elements that are not records")
        << QByteArray(R"([1,"two",null,[3],{"id":"a"}])") << true;
    // The second number is above the signed 64-bit maximum of 9223372036854775807. The forms .5
    // and 1. lie outside the JSON grammar, yet they are to be read here, with the same result as
    // the whole parse.
    QTest::newRow("numbers as the whole parse reads them")
        << QByteArray(R"([{"n":-0,"m":12345678901234567890,"f":1.5e-3,"g":.5,"h":1.}])") << true;
    QTest::newRow("time without a colon")
        << QByteArray(R"([{"id":"a","createdAt":"2026-12-01"}])") << true;
    QTest::newRow("deep value")
        << QByteArray(R"([{"id":"a","meta":{"b":[{"c":{"d":[true,false,null]}}]}}])") << true;

    // Left to the whole parse, which may take them or not.
    QTest::newRow("control character in a string")
        << QByteArray("[{\"id\":\"a\x01\"}]") << false;
    QTest::newRow("escaped key") << QByteArray(R"([{"\u0069d":"a"}])") << false;
    QTest::newRow("escaped surrogate pair")
        << QByteArray(R"([{"content":"\ud83d\ude00"}])") << false;
    // These three bytes would encode U+D800, a lone surrogate, which UTF-8 does not allow.
    QTest::newRow("broken utf-8") << QByteArray("[{\"id\":\"\xed\xa0\x80\"}]") << false;
    QTest::newRow("trailing comma") << QByteArray(R"([{"id":"a"},])") << false;
    QTest::newRow("missing comma") << QByteArray(R"([{"id":"a" "b":1}])") << false;
    QTest::newRow("cut short") << QByteArray(R"([{"id":"a")") << false;
    QTest::newRow("text after the list") << QByteArray(R"([] x)") << false;
    QTest::newRow("an object, not a list") << QByteArray(R"({"id":"a"})") << false;
    QTest::newRow("bad number") << QByteArray(R"([{"n":01}])") << false;
    QTest::newRow("bad literal") << QByteArray(R"([{"n":tru}])") << false;
    QTest::newRow("unbalanced value") << QByteArray(R"([{"n":[}]}])") << false;
    QTest::newRow("empty answer") << QByteArray() << false;
    QTest::newRow("html") << QByteArray("<html>502</html>") << false;
}

void TestMessageRowsReader::readsAsTheWholeParse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, read);
    MessageListModel model;
    const auto rows = model.readRows(json, m_chatId);
    QCOMPARE(rows.has_value(), read);
    if (!rows)
        return;
    const QList<MessageRow> expected = parsedRows(model, json);
    // Sizes are settled first, because the loop uses one index for both lists and at() needs it in
    // range.
    QCOMPARE(rows->size(), expected.size());
    for (qsizetype i = 0; i < rows->size(); ++i)
        compareRows(rows->at(i), expected.at(i));
}

void TestMessageRowsReader::decryptsContentForTheChat()
{
    const QString text = QStringLiteral("12:30, «ёлка» 🎄 \"quoted\"");
    const QString stored = EncryptionService::encryptMessage(text, m_chatId);
    const QString foreign = EncryptionService::encryptMessage(text, QStringLiteral("other"));
    QJsonArray list;
    list.append(QJsonObject{{"id", "a"}, {"content", stored}});
    list.append(QJsonObject{{"id", "b"}, {"content", foreign}});
    list.append(QJsonObject{{"id", "c"}, {"content", "not:base64"}});
    list.append(QJsonObject{{"id", "d"}, {"content", "no colon at all"}});
    // toJson() indents by default, so the reader also meets line breaks and blanks between the
    // tokens here.
    const QByteArray json = QJsonDocument(list).toJson();

    MessageListModel model;
    const auto rows = model.readRows(json, m_chatId);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 4);
    QCOMPARE(rows->at(0).content, text);
    const QString marker = EncryptionService::kUnreadableMarker.toString();
    // Content with a colon is treated as encrypted, so a text made for another chat and one that
    // cannot be decoded both end as the marker. Without a colon the content stays as it came.
    QCOMPARE(rows->at(1).content, marker);
    QCOMPARE(rows->at(2).content, marker);
    QCOMPARE(rows->at(3).content, QStringLiteral("no colon at all"));
}

void TestMessageRowsReader::rowsShareTheirSendersTexts()
{
    QByteArray json = "[";
    // arg() fills the lowest marker in all its places: i goes into %1, then i % 2 into the three
    // %2. So 98 gives m98 from u0, and 99 gives m99 from u1.
    for (int i = 0; i < 100; ++i) {
        json += QStringLiteral(R"({"id":"m%1","senderId":"u%2","isDeleted":false,)"
                               R"("sender":{"id":"u%2","name":"Name %2"}},)")
                    .arg(i)
                    .arg(i % 2)
                    .toUtf8();
    }
    // Drops the comma after the last record; with it the reader would decline the list.
    json.chop(1);
    json += "]";
    MessageListModel model;
    const auto rows = model.readRows(json, m_chatId);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 100);
    // One text per sender id for all its rows; each row keeps its sender.
    QCOMPARE(rows->at(0).senderId.constData(), rows->at(98).senderId.constData());
    // constData() gives the address of the letters, so these checks tell shared buffers from equal
    // texts. Rows 0 and 98 are both from u0, row 99 is from u1.
    QVERIFY(rows->at(0).senderId.constData() != rows->at(99).senderId.constData());
    QCOMPARE(rows->at(98).sender.value("name").toString(), QStringLiteral("Name 0"));
    QCOMPARE(rows->at(99).sender.value("name").toString(), QStringLiteral("Name 1"));
    // id, senderId and sender have fields of their own in the row, which leaves isDeleted alone in
    // rest.
    QCOMPARE(rows->at(99).rest, QJsonObject({{"isDeleted", false}}));
}

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestMessageRowsReader)
#include "tst_message_rows_reader.moc"
