/*
 * Checks the body and headers the AI client sends, and how it turns a streamed answer into updates
 * or a typed error. Most tests run a completion through collect against one reference server
 * started for the whole run, then look at both the outcome and the requests the server recorded.
 * Two tests use a scripted server instead, to see raw header values or to give an exact body, and
 * the reader tests feed bytes to CompletionStreamReader with no network at all. Since tests change
 * the environment, init restores it and builds a new profile before each of them.
 */
#include "ai_test_support.h"
#include "core/api_client.h"
#include "core/config.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QJsonDocument>
#include <QtTest>

using AiTest::collect;
using AiTest::question;

// The completion client against the server's stand-in of the service: the
// request exactly as built, and the streamed answer read through every
// shape the stand-in can give it.
class TestAiCompletionClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each data row, so a row may
    // change the environment without restoring it.
    void init();

    void requestBody_data();
    void requestBody();
    void headersCarryTheServiceKeyOnly();

    void reading_data();
    void reading();
    void reasoningPiecesKeepTheAnswer();
    void anAnswerClosedWithoutDoneBrokeOff();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();

    void reader_data();
    void reader();

private:
    // The undisturbed answer of a mode, as its updates.
    QList<CompletionUpdate> baseline(AiMode mode);

    // Declared before the profile and therefore destroyed after it. One server serves all tests,
    // so its record of requests carries over from one to the next.
    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    // Filled on demand by baseline() and kept across init(), keyed by the mode's integer value.
    QHash<int, QList<CompletionUpdate>> m_baselines;
};

namespace {

// The baselines and the disturbed runs have to ask the same thing, or their updates could not be
// compared one by one.
const QString kPrompt = QStringLiteral("Расскажи про **Markdown** 👋");

QJsonArray oneQuestion()
{
    return {question(kPrompt)};
}

} // namespace

void TestAiCompletionClient::initTestCase()
{
    // The server has to be running before its addresses are read for the environment and the
    // profiles.
    QVERIFY(m_server.start());
    AiTest::pointClientAt(m_server);
}

void TestAiCompletionClient::init()
{
    // Every test starts from the configuration the server's stand-ins need.
    AiTest::pointClientAt(m_server);
    // Comes after the variables are set, because the configuration is loaded with the profile and
    // a later change would not reach it without another load.
    m_profile = std::make_unique<TestProfile>(m_server.url());
}

// Runs the completion once per mode and answers later calls from the cache. A failed run is stored
// as an empty list, which the callers' size checks turn into a test failure. It must be called
// before shapeNext: it may send a completion itself, and would then use up the shape meant for the
// run under test.
QList<CompletionUpdate> TestAiCompletionClient::baseline(AiMode mode)
{
    const int key = int(mode);
    if (!m_baselines.contains(key)) {
        AiCompletionClient client;
        const AiTest::Outcome outcome = awaitTask(collect(client, mode, oneQuestion(), kPrompt));
        m_baselines.insert(key, outcome.error ? QList<CompletionUpdate>() : outcome.updates);
    }
    return m_baselines.value(key);
}

// The history column holds the entries as the chat keeps them, with ids, reasoning and flags, and
// the body column the exact bytes expected from them. Adjacent raw literals are joined without a
// blank, so a stray space inside one would break the comparison. In the row with streaming
// entries, six entries shrink to four messages after the system one, because the two marked
// isStreaming are left out.
void TestAiCompletionClient::requestBody_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("image"); // empty: none
    QTest::addColumn<QByteArray>("body");

    // The prompt is already the last entry of the history, so it must show up once in the body and
    // not twice. The id and the null imageUrl are dropped.
    QTest::newRow("fast") << int(AiMode::fast)
                          << QByteArray(R"([{"id":"temp_1","role":"user","content":"Привет",
                                          "imageUrl":null}])")
                          << "Привет" << QString()
                          << QByteArray(R"({"model":"qwen/qwen-turbo","messages":[)"
                                        R"({"role":"system","content":"Ты Nimbo AI."},)"
                                        R"({"role":"user","content":"Привет"}],"stream":true})");
    // The smart mode differs in two places: another model, and include_reasoning added after
    // stream.
    QTest::newRow("smart") << int(AiMode::smart)
                           << QByteArray(R"([{"role":"user","content":"Почему?"}])") << "Почему?"
                           << QString()
                           << QByteArray(R"({"model":"deepseek/deepseek-v4-flash","messages":[)"
                                         R"({"role":"system","content":"Ты Nimbo AI."},)"
                                         R"({"role":"user","content":"Почему?"}],)"
                                         R"("stream":true,"include_reasoning":true})");
    // With no prompt, the text sent with the picture is "Опиши это", and the placeholder that the
    // chat displays is not sent. The picture goes with the newest user entry; the earlier one,
    // which had its own imageUrl, is sent as plain text.
    QTest::newRow("picture without text")
        << int(AiMode::fast) << QByteArray(R"([{"role":"user","content":"раньше","imageUrl":"b2xk"},
                         {"role":"assistant","content":"ответ","reasoning":"","model":"m"},
                         {"role":"user","content":"🖼️ Изображение","imageUrl":"aGk="}])")
        << QString() << "aGk="
        << QByteArray(
               R"({"model":"qwen/qwen-turbo","messages":[)"
               R"({"role":"system","content":"Ты Nimbo AI."},)"
               R"({"role":"user","content":"раньше"},)"
               R"({"role":"assistant","content":"ответ"},)"
               R"({"role":"user","content":[{"type":"text","text":"Опиши это"},)"
               R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,aGk="}}]}],)"
               R"("stream":true})");
    // The picture belongs to the last user entry even when that is not the last of the history.
    // Here an empty streaming answer follows it and is left out.
    QTest::newRow("picture with text, a newer answer after it")
        << int(AiMode::fast)
        << QByteArray(R"([{"role":"user","content":"Что это?","imageUrl":"aGk="},
                         {"role":"assistant","content":"","isStreaming":true}])")
        << "Что это?"
        << "aGk="
        << QByteArray(
               R"({"model":"qwen/qwen-turbo","messages":[)"
               R"({"role":"system","content":"Ты Nimbo AI."},)"
               R"({"role":"user","content":[{"type":"text","text":"Что это?"},)"
               R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,aGk="}}]}],)"
               R"("stream":true})");
    // Answers still arriving (or left over from a failure) are not sent.
    QTest::newRow("history with a streaming entry")
        << int(AiMode::fast) << QByteArray(R"([{"id":"1","role":"user","content":"a\n\"b\""},
                         {"id":"ai_1","role":"assistant","content":"обрыв","reasoning":"r",
                          "isStreaming":true},
                         {"id":"2","role":"user","content":"c"},
                         {"id":"3","role":"assistant","content":"d","reasoning":"x","model":"m"},
                         {"id":"4","role":"user","content":"e"},
                         {"id":"ai_2","role":"assistant","content":"","reasoning":"",
                          "isStreaming":true}])")
        << "e" << QString()
        << QByteArray(R"({"model":"qwen/qwen-turbo","messages":[)"
                      R"({"role":"system","content":"Ты Nimbo AI."},)"
                      R"({"role":"user","content":"a\n\"b\""},)"
                      R"({"role":"user","content":"c"},)"
                      R"({"role":"assistant","content":"d"},)"
                      R"({"role":"user","content":"e"}],"stream":true})");
}

// Checks the body twice: first as the static function builds it, then as it reaches the service
// when a completion is really run.
void TestAiCompletionClient::requestBody()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, history);
    QFETCH(QString, prompt);
    QFETCH(QString, image);
    QFETCH(QByteArray, body);
    const QJsonArray entries = QJsonDocument::fromJson(history).array();
    // A typing error in a row's JSON would parse to an empty array; this stops the test before it
    // compares anything.
    QVERIFY(!entries.isEmpty());
    // The table cannot hold a missing value conveniently, so an empty string stands for no
    // picture.
    const std::optional<QString> picture
        = image.isEmpty() ? std::nullopt : std::optional<QString>(image);

    // Byte for byte, keys in their order.
    QCOMPARE(AiCompletionClient::requestBody(AiMode(mode), entries, prompt, picture), body);

    // And as the service received it.
    const int before = int(AiTest::recordedRequests(m_server).size());
    AiCompletionClient client;
    const AiTest::Outcome outcome
        = awaitTask(collect(client, AiMode(mode), entries, prompt, picture));
    // The message may be evaluated even when the check passes, so what() is called only if there
    // is an error to ask.
    QVERIFY2(!outcome.error, outcome.error ? outcome.error->what() : "");
    QVERIFY(!outcome.updates.isEmpty());
    const QJsonArray requests = AiTest::recordedRequests(m_server);
    // Exactly one more request: with 4 recorded before, there must be 5 now, so a silent retry
    // would fail here.
    QCOMPARE(requests.size(), before + 1);
    const QJsonObject received = requests.last().toObject();
    // Compared as parsed objects, where the order of keys does not count; the order was settled by
    // the byte comparison above.
    QCOMPARE(received.value("body").toObject(), QJsonDocument::fromJson(body).object());
    QVERIFY(received.value("keyMatched").toBool());
    if (picture)
        QVERIFY(outcome.last().answer.contains(QStringLiteral("Вижу изображение: 2 байт")));
}

void TestAiCompletionClient::headersCarryTheServiceKeyOnly()
{
    // Signed in to the messaging server: its token must not travel to the service.
    ApiClient::instance().setToken(QStringLiteral("session-token-of-the-user"));
    AiCompletionClient client;
    const AiTest::Outcome outcome
        = awaitTask(collect(client, AiMode::fast, oneQuestion(), kPrompt));
    QVERIFY(!outcome.error);
    const QJsonObject received = AiTest::recordedRequests(m_server).last().toObject();
    QVERIFY(received.value("keyMatched").toBool());
    // The reference server reports which headers came, by name; their values are checked further
    // down.
    QStringList names;
    for (const QJsonValue &name : received.value("headers").toArray())
        names << name.toString();
    QVERIFY2(names.contains("x-title") && names.contains("authorization")
                 && names.contains("content-type"),
             qPrintable(names.join(',')));
    QVERIFY(!names.contains("cookie"));

    // The header values, where a plain endpoint shows them.
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // The base address set below ends in "/v/", and the client has to append its path without
    // doubling the slash: "/v/" becomes "/v/api/v1/chat/completions".
    scripted.setAnswer("POST /v/api/v1/chat/completions",
                       {200, "data: [DONE]\n\n", "text/event-stream", false});
    qputenv("NIMBO_AI_BASE_URL", (scripted.url() + QStringLiteral("/v/")).toUtf8());
    // Changing the variable is not enough; the configuration has to be loaded again, with the same
    // profile. The client made earlier is used on purpose of the next check: it has to follow the
    // new address.
    Config::instance().load({QStringLiteral("--profile"), m_profile->path()});
    const AiTest::Outcome scriptedOutcome
        = awaitTask(collect(client, AiMode::fast, oneQuestion(), kPrompt));
    QVERIFY(!scriptedOutcome.error);
    // A stream holding nothing but [DONE] is a proper end: no update and no error.
    QVERIFY(scriptedOutcome.updates.isEmpty());
    QCOMPARE(scripted.requests.size(), 1);
    const auto &headers = scripted.requests.first().headers;
    // The whole value is compared, so the session token set above can be neither in place of the
    // service key nor beside it.
    QCOMPARE(headers.value("authorization"), "Bearer " + m_server.aiKey().toUtf8());
    QCOMPARE(headers.value("x-title"), QByteArray("Nimbo AI"));
    QCOMPARE(headers.value("content-type"), QByteArray("application/json"));
    // ApiClient is a single shared instance, so the token would otherwise stay set for the tests
    // that follow.
    ApiClient::instance().clearToken();
}

// Each row pairs a way of disturbing the stream with what must survive of it. An errorKind of -1
// asks for the full undisturbed answer; otherwise kept gives the number of updates that arrive
// before the failure.
void TestAiCompletionClient::reading_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("shape"); // the stand-in's hook; empty: none
    // -1: the stream ends well; else the error kind.
    QTest::addColumn<int>("errorKind");
    // The updates that arrive: -1 for every one of the undisturbed answer.
    QTest::addColumn<int>("kept");

    const int ok = -1;
    const int all = -1;
    QTest::newRow("fast") << int(AiMode::fast) << QByteArray() << ok << all;
    QTest::newRow("smart") << int(AiMode::smart) << QByteArray() << ok << all;
    // An error object, a line that is not JSON, an empty delta, a comment,
    // and lines after [DONE]: nothing changes, nothing ends.
    QTest::newRow("noise") << int(AiMode::fast) << QByteArray(R"({"noise":true})") << ok << all;
    QTest::newRow("noise, smart") << int(AiMode::smart) << QByteArray(R"({"noise":true})") << ok
                                  << all;
    // Lines and characters split between received pieces.
    QTest::newRow("chunkBytes 1") << int(AiMode::fast) << QByteArray(R"({"chunkBytes":1})") << ok
                                  << all;
    // Pieces of seven bytes end without regard to lines or to characters of several bytes, so the
    // client has to hold back the incomplete rest until more arrives.
    QTest::newRow("chunkBytes 7") << int(AiMode::fast) << QByteArray(R"({"chunkBytes":7})") << ok
                                  << all;
    QTest::newRow("chunkBytes 7, smart")
        << int(AiMode::smart) << QByteArray(R"({"chunkBytes":7})") << ok << all;
    // One update is complete before the malformed bytes come, and it has to be delivered before
    // the error.
    QTest::newRow("invalid UTF-8") << int(AiMode::fast) << QByteArray(R"({"invalidUtf8":true})")
                                   << int(AiCompletionError::Kind::Encoding) << 1;
    QTest::newRow("invalid UTF-8, split")
        << int(AiMode::fast) << QByteArray(R"({"invalidUtf8":true,"chunkBytes":5})")
        << int(AiCompletionError::Kind::Encoding) << 1;
    // An error status yields no update, whatever body comes with it.
    QTest::newRow("status 500") << int(AiMode::fast) << QByteArray(R"({"fail":500})")
                                << int(AiCompletionError::Kind::Status) << 0;
    QTest::newRow("status 429") << int(AiMode::smart) << QByteArray(R"({"fail":429})")
                                << int(AiCompletionError::Kind::Status) << 0;
    // The connection breaks after three pieces: three updates are kept, followed by a transport
    // error.
    QTest::newRow("cut after 3") << int(AiMode::fast) << QByteArray(R"({"cutAfter":3})")
                                 << int(AiCompletionError::Kind::Transport) << 3;
    QTest::newRow("cut after 3, smart") << int(AiMode::smart) << QByteArray(R"({"cutAfter":3})")
                                        << int(AiCompletionError::Kind::Transport) << 3;
}

void TestAiCompletionClient::reading()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, shape);
    QFETCH(int, errorKind);
    QFETCH(int, kept);
    // Fetched before the shape is set, so that the shape is left for the run below.
    const QList<CompletionUpdate> undisturbed = baseline(AiMode(mode));
    // Enough updates that a cut after 3 is clearly shorter than the whole answer.
    QVERIFY(undisturbed.size() > 10);
    // Both sides are booleans: the fast mode must end with no reasoning, the smart mode with some.
    QCOMPARE(undisturbed.last().reasoning.isEmpty(), AiMode(mode) == AiMode::fast);

    if (!shape.isEmpty())
        AiTest::shapeNext(m_server, QJsonDocument::fromJson(shape).object());
    AiCompletionClient client;
    const AiTest::Outcome outcome
        = awaitTask(collect(client, AiMode(mode), oneQuestion(), kPrompt));

    if (errorKind < 0) {
        QVERIFY2(!outcome.error, outcome.error ? outcome.error->what() : "");
        // One update per piece, each with both texts from the start.
        QCOMPARE(outcome.updates.size(), undisturbed.size());
        // Relies on the operator== of the support header, which compares the answer and reasoning
        // of each pair.
        QVERIFY(outcome.updates == undisturbed);
        // This text would come from the lines sent after [DONE], which have to be ignored.
        QVERIFY(!outcome.last().answer.contains(QStringLiteral("после конца")));
        return;
    }
    QVERIFY(outcome.error);
    QCOMPARE(int(outcome.error->kind()), errorKind);
    if (outcome.error->kind() == AiCompletionError::Kind::Status)
        QCOMPARE(outcome.error->status(), QJsonDocument::fromJson(shape)["fail"].toInt());
    // What arrived before the failure stays as it was.
    QCOMPARE(outcome.updates.size(), kept);
    // With kept at 3 the first three updates must match the undisturbed ones; with 0 both lists
    // are empty.
    QVERIFY(outcome.updates == undisturbed.mid(0, kept));
}

// Walks through the smart baseline and compares each update with the one before. Updates are
// cumulative: after "a" and a further piece "b" the text is "ab", so each new text must start with
// the old one.
void TestAiCompletionClient::reasoningPiecesKeepTheAnswer()
{
    const QList<CompletionUpdate> updates = baseline(AiMode::smart);
    QVERIFY(!updates.isEmpty());
    // Reasoning first, the answer after it; a piece of one leaves the other as it was.
    qsizetype reasoningOnly = 0;
    for (qsizetype i = 0; i < updates.size(); ++i) {
        // The first update has no predecessor and is compared with an empty one.
        const CompletionUpdate before = i > 0 ? updates.at(i - 1) : CompletionUpdate();
        const CompletionUpdate &now = updates.at(i);
        const bool reasoningGrew = now.reasoning != before.reasoning;
        const bool answerGrew = now.answer != before.answer;
        // For booleans != means exactly one of the two: an update that changes both texts, or
        // neither, fails.
        QVERIFY(reasoningGrew != answerGrew);
        if (reasoningGrew) {
            QCOMPARE(now.answer, before.answer);
            QVERIFY(now.reasoning.startsWith(before.reasoning));
            ++reasoningOnly;
        } else {
            QVERIFY(now.answer.startsWith(before.answer));
        }
    }
    QVERIFY(reasoningOnly > 3);
    // By the check in the loop the first update has to add something; as its answer is empty, it
    // adds reasoning.
    QVERIFY(updates.first().answer.isEmpty());
    QVERIFY(
        updates.last().answer.startsWith(QStringLiteral("**Nimbo Smart 🧠** на связи!")));
}

void TestAiCompletionClient::anAnswerClosedWithoutDoneBrokeOff()
{
    // A body that ends well by its length but before "[DONE]": what arrived
    // stays, and the answer counts as broken off.
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // The base address has no path of its own here, so the request goes straight to
    // /api/v1/chat/completions.
    scripted.setAnswer("POST /api/v1/chat/completions",
                       {200, "data: {\"choices\":[{\"delta\":{\"content\":\"Нача\"}}]}\n\n",
                        "text/event-stream", false});
    qputenv("NIMBO_AI_BASE_URL", scripted.url().toUtf8());
    Config::instance().load({QStringLiteral("--profile"), m_profile->path()});
    AiCompletionClient client;
    const AiTest::Outcome outcome
        = awaitTask(collect(client, AiMode::fast, oneQuestion(), kPrompt));
    QVERIFY(outcome.error);
    // The missing end marker alone makes the difference: a body with [DONE] and no text ends
    // without an error, while this one delivers its single update and then reports a transport
    // failure.
    QCOMPARE(outcome.error->kind(), AiCompletionError::Kind::Transport);
    QCOMPARE(outcome.updates.size(), 1);
    QCOMPARE(outcome.last().answer, QStringLiteral("Нача"));
}

// The sent column separates failures the client finds by itself, which must leave no trace at the
// server, from the one the service reports.
void TestAiCompletionClient::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("baseUrl"); // empty: the stand-in
    QTest::addColumn<int>("errorKind");
    QTest::addColumn<bool>("sent");

    QTest::newRow("no key") << QByteArray() << QByteArray() << int(AiCompletionError::Kind::NoKey)
                            << false;
    // A line break inside the key would end the Authorization header and start another one, so
    // such a key is treated like a missing one.
    QTest::newRow("key that would split the header")
        << QByteArray("sk-abc\r\nX-Evil: 1") << QByteArray() << int(AiCompletionError::Kind::NoKey)
        << false;
    // The key itself is well formed here, so the error has to come from the address.
    QTest::newRow("plain http to another machine")
        << QByteArray("sk-abc") << QByteArray("http://ai.example.com")
        << int(AiCompletionError::Kind::UnsafeAddress) << false;
    // The service refuses a key it does not know.
    QTest::newRow("wrong key") << QByteArray("sk-nimbo-wrong") << QByteArray()
                               << int(AiCompletionError::Kind::Status) << true;
}

void TestAiCompletionClient::refusedBeforeAnyRequest()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, baseUrl);
    QFETCH(int, errorKind);
    QFETCH(bool, sent);
    qputenv("NIMBO_AI_API_KEY", key);
    if (!baseUrl.isEmpty())
        qputenv("NIMBO_AI_BASE_URL", baseUrl);
    Config::instance().load({QStringLiteral("--profile"), m_profile->path()});

    const int before = int(AiTest::recordedRequests(m_server).size());
    AiCompletionClient client;
    const AiTest::Outcome outcome
        = awaitTask(collect(client, AiMode::fast, oneQuestion(), kPrompt));
    QVERIFY(outcome.error);
    QCOMPARE(int(outcome.error->kind()), errorKind);
    QVERIFY(outcome.updates.isEmpty());
    const QJsonArray requests = AiTest::recordedRequests(m_server);
    // With 5 requests recorded before, the refusals by the client leave 5 and the wrong key makes
    // 6.
    QCOMPARE(requests.size(), before + (sent ? 1 : 0));
    if (sent) {
        QCOMPARE(outcome.error->status(), 401);
        QVERIFY(!requests.last().toObject().value("keyMatched").toBool());
    }
    // The message names the failure only.
    if (!key.isEmpty())
        QVERIFY(!outcome.error->message().contains(QString::fromUtf8(key)));
}

// The pieces are what the network might hand over at one time, and answers lists the cumulative
// answer after each update, so two pieces "a" would give "a" and "aa".
void TestAiCompletionClient::reader_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("answers"); // the answer of each update
    QTest::addColumn<bool>("failed");

    // Has no line break of its own; the rows add one, or leave it out to test the end of the
    // stream.
    const QByteArray a = R"(data: {"choices":[{"delta":{"content":"a"}}]})";
    QTest::newRow("CRLF lines and comments")
        << QList<QByteArray>{": hello\r\n\r\n" + a + "\r\n\r\n"} << QStringList{"a"} << false;
    // Were the first line accepted, the answers would be "x" and "xa" instead of a single "a".
    QTest::newRow("\"data:\" without its blank is not data")
        << QList<QByteArray>{R"(data:{"choices":[{"delta":{"content":"x"}}]})"
                             "\n"
                             + a + "\n"}
        << QStringList{"a"} << false;
    // The two characters take two and four bytes, and the cuts fall inside both. One update is
    // expected, once the line is complete.
    QTest::newRow("a character split between pieces")
        << QList<QByteArray>{"data: {\"choices\":[{\"delta\":{\"content\":\"\xd0", "\x9f\xf0\x9f",
                             "\x91\x8b\"}}]}\n"}
        << QStringList{QStringLiteral("П👋")} << false;
    // Without a line break the line is still pending after feed(), and finish() has to deliver it.
    QTest::newRow("the last line without a break")
        << QList<QByteArray>{a} << QStringList{"a"} << false;
    // The good line is delivered, but the byte left over begins a character that never completes,
    // so the stream counts as failed.
    QTest::newRow("a character cut at the end")
        << QList<QByteArray>{a + "\n", "\xd0"} << QStringList{"a"} << true;
    // The line before the malformed bytes counts, the one after them does not: reading on would
    // add a second answer, "aa".
    QTest::newRow("malformed bytes after a good line in the same piece")
        << QList<QByteArray>{a + "\ndata: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}\n" + a
                             + "\n"}
        << QStringList{"a"} << true;
    QTest::newRow("[DONE] with blanks ends the data")
        << QList<QByteArray>{"data:   [DONE]  \n" + a + "\n"} << QStringList{} << false;
    // Valid JSON of an unexpected shape is passed over, without an update and without marking the
    // stream as failed.
    QTest::newRow("no delta, null pieces, a number")
        << QList<QByteArray>{R"(data: {"choices":[{}]})"
                             "\n"
                             R"(data: {"choices":[{"delta":{"content":null,"reasoning":null}}]})"
                             "\n"
                             R"(data: {"choices":[{"delta":{"content":5}}]})"
                             "\n"
                             R"(data: {"choices":[]})"
                             "\n"
                             R"(data: [1,2])"
                             "\n"}
        << QStringList{} << false;
    // An empty string gives an update of its own, unlike the null in the row above.
    QTest::newRow("an empty piece is still a piece")
        << QList<QByteArray>{R"(data: {"choices":[{"delta":{"content":""}}]})"
                             "\n"
                             + a + "\n"}
        << QStringList{"", "a"} << false;
}

void TestAiCompletionClient::reader()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, answers);
    QFETCH(bool, failed);
    CompletionStreamReader reader;
    QStringList seen;
    // One reader takes all pieces in order, since it carries incomplete lines and the answer so
    // far from one call to the next.
    for (const QByteArray &piece : pieces) {
        for (const CompletionUpdate &update : reader.feed(piece))
            seen << update.answer;
    }
    for (const CompletionUpdate &update : reader.finish())
        seen << update.answer;
    QCOMPARE(seen, answers);
    // Asked after finish(), because a character cut at the end shows up only when no more bytes
    // can follow.
    QCOMPARE(reader.failed(), failed);
}

// Provides a main with a core application and no window system, which is enough for the event loop
// that the network requests need.
QTEST_GUILESS_MAIN(TestAiCompletionClient)
#include "tst_ai_completion_client.moc"
