/*
 * Tests the in-chat search filter and the message translation at several levels. The first tests
 * load records into a bare MessageListModel and compare the rows it shows, their day headers,
 * divider and translate flag with expected values. answersArriveInAnyOrder then drives a
 * ChatScreenState against an endpoint whose answers the test releases by hand. The last two tests
 * share one QML window and a signed-in chat: searchFromTheAppBar opens the window and stores it,
 * and translateInTheConversation goes on in it, so their order matters.
 */
#include "core/config.h"
#include "core/records.h"
#include "core/translation_service.h"
#include "features/chat/chat_screen.h"
#include "media_chat.h"
#include "quick_ui.h"
#include "reference_server.h"

#include <QAbstractItemModelTester>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A translation endpoint that holds every request until the test answers it,
// so answers can arrive in the order a test needs.
class HeldEndpoint : public QObject
{
public:
    // Listens on a free loopback port that url() then reports. Bytes are gathered per socket
    // because a request may come in several pieces, and the socket is held once its head is
    // complete.
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_buffers[socket] += socket->readAll();
                    const QByteArray &buffer = m_buffers[socket];
                    // An empty line ends the head of an HTTP request. The second condition keeps a
                    // socket from being listed twice when more bytes follow, which would shift the
                    // request numbers.
                    if (buffer.contains("\r\n\r\n") && !held.contains(socket))
                        held.append(socket);
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // The text a held request asks to translate.
    QString textOf(int request) const
    {
        const QByteArray head = m_buffers.value(held.at(request));
        // For "GET /?q=two HTTP/1.1" the search from position 4 finds the blank at 11, so seven
        // characters, "/?q=two", are cut out. The 4 is the length of "GET ", so the request has to
        // be a GET.
        const QByteArray target = head.mid(4, head.indexOf(' ', 4) - 4);
        return QUrlQuery(QUrl(QString::fromLatin1(target)).query(QUrl::FullyEncoded))
            .queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    }
    // Sends one complete response and closes the connection. The socket stays in the held list, so
    // the numbers of later requests do not change.
    void answer(int request, const QString &translation)
    {
        // The text sits three arrays deep, as in [[["TWO"]]]. toJson() gives UTF-8, so body.size()
        // is the byte count that Content-Length needs, even for Cyrillic.
        const QByteArray body = QJsonDocument(QJsonArray{QJsonArray{QJsonArray{translation}}})
                                    .toJson(QJsonDocument::Compact);
        QTcpSocket *socket = held.at(request);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QList<QTcpSocket *> held;

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Builds a record for the model. An empty type or caption and an undefined content leave their
// keys out, so a missing content can be told from an empty one.
QJsonObject message(const QString &id, const QString &type, const QJsonValue &content,
                    const QDateTime &time, const QString &caption = {})
{
    QJsonObject record{{"id", id},
                       {"chatId", "c1"},
                       {"senderId", "u2"},
                       {"createdAt", time.toUTC().toString(Qt::ISODateWithMs)}};
    if (!type.isEmpty())
        record.insert("type", type);
    if (!content.isUndefined())
        record.insert("content", content);
    if (!caption.isEmpty())
        record.insert("caption", caption);
    return record;
}

// The translation endpoint the client uses from now on (the profile and the
// server stay).
void pointTranslationAt(const QString &url)
{
    // The variable has to be set before load() for the reload to pick it up, and the server
    // address is read before load() and set again after it.
    qputenv("NIMBO_TRANSLATE_URL", url.toUtf8());
    const QString profile = Config::instance().profile();
    const QUrl server = Config::instance().serverUrl();
    Config::instance().load({QStringLiteral("--profile"), profile});
    Config::instance().setServerUrlForTesting(server);
}

// Counts from local midnight and not from the current time, so the day a record falls on does not
// depend on the hour of the run: daysAgo(1, 43000) is yesterday at 11:56:40.
QDateTime daysAgo(int days, int seconds)
{
    return QDateTime(QDate::currentDate().addDays(-days), QTime(0, 0)).addSecs(seconds);
}

// The conversation every search case runs on, newest first: today, yesterday
// and five days ago.
QList<QJsonObject> searchFixture()
{
    return {
        message("t2", "TEXT", "say hello again", daysAgo(0, 600)),
        message("t1", "TEXT", "Встреча в ПЯТНИЦУ", daysAgo(0, 300)),
        message("i1", "IMAGE", "uploads/ab12_Report.PDF", daysAgo(1, 43000), "hello caption"),
        message("t3", "TEXT", "hello there", daysAgo(1, 42000)),
        message("e1", "TEXT", "", daysAgo(1, 41000)),
        message("n1", "TEXT", QJsonValue::Undefined, daysAgo(1, 40000)),
        message("t4", "TEXT", "Bonjour", daysAgo(5, 500)),
        message("t5", "", "HELLO!", daysAgo(5, 400)),
    };
}

QStringList shownIds(const MessageListModel &model)
{
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids.append(model.data(model.index(i), MessageListModel::IdRole).toString());
    return ids;
}

// The ids a search should show, worked out from all rows directly.
QStringList expectedIds(const MessageListModel &model, const QString &query)
{
    QStringList ids;
    for (const QJsonObject &record : model.messages()) {
        const QString content = Records::idText(record.value("content"));
        // Trimming only decides whether the query filters at all; the match itself uses the query
        // with its blanks.
        if (query.trimmed().isEmpty() || content.toLower().contains(query.toLower()))
            ids.append(Records::idText(record.value("id")));
    }
    return ids;
}

} // namespace

// The conversation's in-chat search and message translation: the model's
// filter on its own, then the screen against the reference server and its
// translation stand-in, drawn for real.
class TestChatSearch : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase() first, the other slots in the order declared here and
    // cleanupTestCase() last; a slot ending in _data fills the rows for its namesake.
    void initTestCase();
    void cleanupTestCase();

    void search_data();
    void search();
    void headersAndDividerWithinResults();
    void lowerCaseIsToLower();
    void editsWhileSearching();
    void translateButtonRule_data();
    void translateButtonRule();
    void answersArriveInAnyOrder();
    void searchFromTheAppBar();
    void translateInTheConversation();

private:
    QString shot(const QString &name) const;
    QQuickItem *item(const QString &name) const { return QuickUi::find(m_window, name); }

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_bob;
    MediaChat m_chat;
    // Owns the loaded window; m_window and m_state point into its object tree and are not valid
    // once it is reset.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    ChatScreenState *m_state = nullptr;
};

void TestChatSearch::initTestCase()
{
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007720001"), QStringLiteral("alice_search"));
    m_bob = m_server.signUp(QStringLiteral("+79007720002"), QStringLiteral("bob_search"));
    qputenv("NIMBO_TRANSLATE_URL", m_server.translateUrl().toString().toUtf8());
    QVERIFY(m_chat.begin(m_server, m_alice, {m_bob.userId}, QStringLiteral("Bob")));
    TranslationService::instance().setTargetLanguage(QStringLiteral("ru"));
}

void TestChatSearch::cleanupTestCase()
{
    // The window and its state go first, while the chat session they use is still there.
    m_engine.reset();
    m_chat.end();
    qunsetenv("NIMBO_TRANSLATE_URL");
}

QString TestChatSearch::shot(const QString &name) const
{
    const QString dir = QStringLiteral(NIMBO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    m_window->grabWindow().save(path);
    qInfo().noquote() << "screenshot:" << path;
    return path;
}

void TestChatSearch::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("ids");

    const QStringList all{"t2", "t1", "i1", "t3", "e1", "n1", "t4", "t5"};
    QTest::newRow("capitals find lower case") << "HELLO" << QStringList{"t2", "t3", "t5"};
    QTest::newRow("lower case finds capitals") << "hello" << QStringList{"t2", "t3", "t5"};
    QTest::newRow("Cyrillic in any case") << "пятницу" << QStringList{"t1"};
    QTest::newRow("a file key") << "report.pdf" << QStringList{"i1"};
    // The query is matched as typed: its leading blank must be there too.
    QTest::newRow("a leading blank is kept") << " hello" << QStringList{"t2"};
    QTest::newRow("blank filters nothing") << "   " << all;
    QTest::newRow("empty filters nothing") << "" << all;
    QTest::newRow("captions are not searched") << "caption" << QStringList{};
    // search() gives t4 and t3 translations with this word, so a filter that looked at them would
    // return rows here.
    QTest::newRow("translations are not searched") << "привет" << QStringList{};
    QTest::newRow("a miss") << "zzz" << QStringList{};
}

// Each query is checked on a fresh model, and again after the filter has been changed and put
// back. The model tester fails the test when the row signals and the row data disagree.
void TestChatSearch::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, ids);
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // "t4" shows a translation holding the query of the translations row.
    const QHash<QString, QString> translations{{"t4", "Привет"}, {"t3", "привет там"}};
    model.setTranslations(&translations);
    model.setMessages(searchFixture());
    model.setFilter(query);
    QCOMPARE(shownIds(model), ids);
    // count() is the number of loaded messages whatever the filter; rowCount() is the number
    // shown.
    QCOMPARE(model.count(), 8);
    // Narrowing, widening and clearing from there give the same as fresh.
    model.setFilter(query + QStringLiteral("x"));
    // For "HELLO" the step through "HELLOx" empties the list and this one must bring three rows
    // back. For the blank query it goes from a miss to no filter at all.
    model.setFilter(query);
    QCOMPARE(shownIds(model), ids);
    model.setFilter(QString());
    QCOMPARE(model.rowCount(), 8);
}

// The header sits on the oldest shown row of a day, which is the day's last one in this
// newest-first list, so filtering can move it to another row.
void TestChatSearch::headersAndDividerWithinResults()
{
    MessageListModel model;
    model.setMessages(searchFixture());
    model.setFirstUnreadId(QStringLiteral("t1"));
    const auto headers = [&] {
        QStringList found;
        for (int i = 0; i < model.rowCount(); ++i)
            found.append(model.data(model.index(i), MessageListModel::DayHeaderRole).toString());
        return found;
    };
    const auto dividers = [&] {
        int count = 0;
        for (int i = 0; i < model.rowCount(); ++i)
            count += model.data(model.index(i), MessageListModel::DividerRole).toBool();
        return count;
    };
    const QString older
        = MessageListModel::dayHeaderText(QDate::currentDate().addDays(-5), QDate::currentDate());
    // All rows: "t2" shares today with the older "t1", which carries the header.
    QCOMPARE(headers().first(), QString());
    QCOMPARE(headers().at(1), QStringLiteral("Сегодня"));
    QCOMPARE(dividers(), 1);

    model.setFilter(QStringLiteral("hello"));
    QCOMPARE(shownIds(model), (QStringList{"t2", "t3", "t5"}));
    // Each day now has one row left, which takes the header over. Today's goes from the hidden t1
    // to t2, and yesterday's is on t3 because the older e1 and n1 are hidden.
    QCOMPARE(headers(), (QStringList{"Сегодня", "Вчера", older}));
    // The divider's message is not among the results.
    QCOMPARE(dividers(), 0);
    // This matches t1 alone, the first unread message, so the divider is back.
    model.setFilter(QStringLiteral("в пятницу"));
    QCOMPARE(dividers(), 1);
}

void TestChatSearch::lowerCaseIsToLower()
{
    // Every character of the basic plane and every pictograph, alone and in
    // a text, comes out as QString::toLower() makes it.
    QString all;
    for (char32_t c = 0; c < 0x1FC00; ++c) {
        // Surrogates are halves of a pair and no characters of their own, and U+10000 to U+1EFFF
        // is left out. What remains is the basic plane and U+1F000 to U+1FBFF.
        if ((c >= 0xD800 && c <= 0xDFFF) || (c > 0xFFFF && c < 0x1F000))
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        QCOMPARE(MessageListModel::lowerCase(one), one.toLower());
        all += one;
    }
    QCOMPARE(MessageListModel::lowerCase(all), all.toLower());
    // Harder texts: letters outside ASCII, an emoji made of two surrogate pairs, "×", which lies
    // between the Latin-1 capitals but is no letter, "İ", whose lower case can take more than one
    // character, a surrogate without its partner and a title-case letter.
    for (const QString &text :
         {QStringLiteral("Ёжик В ТУМАНЕ 👍🏽 Straße ÀÉÎ × İstanbul"),
          QStringLiteral("lone ") + QChar(0xD83D) + QStringLiteral(" end"),
          QStringLiteral("ΑΒΓ Ǆ ǅ")})
        QCOMPARE(MessageListModel::lowerCase(text), text.toLower());
}

void TestChatSearch::editsWhileSearching()
{
    // Messages arriving, replaced, moved and dropped during a search change
    // the shown rows as the filter says, told to the view step by step.
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setContext(QStringLiteral("u1"), QStringLiteral("GROUP"));
    model.setMessages(searchFixture());
    const QString query = QStringLiteral("hello");
    model.setFilter(query);
    // Created after the first load and the first filter, so just the resets from the steps below
    // are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const auto check = [&](const char *step) {
        QVERIFY2(shownIds(model) == expectedIds(model, query),
                 qPrintable(QStringLiteral("%1: %2 / %3")
                                .arg(step, shownIds(model).join(','),
                                     expectedIds(model, query).join(','))));
    };

    model.prepend(message("a1", "TEXT", "Hello from Bob", daysAgo(0, 900)));
    check("a matching message arrives");
    model.prepend(message("a2", "TEXT", "nothing to see", daysAgo(0, 901)));
    check("another arrives");
    // This user's temporary row and the server's copy that replaces it.
    QJsonObject temp = message("temp_9", "TEXT", "hello, sent", daysAgo(0, 950));
    temp.insert("senderId", "u1");
    model.prepend(temp);
    check("a temporary row");
    QJsonObject copy = temp;
    copy.insert("id", "s9");
    copy.insert("tempId", "temp_9");
    // At 100 seconds the copy is older than today's other messages, the oldest of which is at 300,
    // so settle() has to carry it from the front past all of them.
    copy.insert("createdAt", daysAgo(0, 100).toUTC().toString(Qt::ISODateWithMs));
    model.replace(model.indexOfId("temp_9"), copy);
    check("its copy");
    model.settle(model.indexOfId("s9"));
    check("the copy moved by its time");
    // indexOfId() counts among all messages, as a2 is hidden here and still has to be found.
    model.replace(model.indexOfId("a2"), message("a2", "TEXT", "now hello", daysAgo(0, 901)));
    check("a row starts to match");
    model.replace(model.indexOfId("t3"), message("t3", "TEXT", "bye", daysAgo(1, 42000)));
    check("a row stops matching");
    // The server's page: some rows gone, one new and older, the rest moved.
    QList<QJsonObject> page = model.messages();
    page.removeIf([](const QJsonObject &m) {
        const QString id = m.value("id").toString();
        return id == "t2" || id == "e1";
    });
    page.append(message("o1", "TEXT", "old hello", daysAgo(6, 0)));
    model.mergePage(page);
    check("a page merged");
    model.setSendFailed(model.indexOfId("s9"), true);
    // data() takes the shown row, not the position from indexOfId(), so the row is looked up in
    // shownIds().
    QCOMPARE(
        model.data(model.index(shownIds(model).indexOf("s9")), MessageListModel::SendFailedRole)
            .toBool(),
        true);
    model.setRows({});
    check("all gone");
    // Only the explicit reload reset the view.
    QCOMPARE(resets.size(), 1);
}

void TestChatSearch::translateButtonRule_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("offered");

    QTest::newRow("Latin text") << "TEXT"
                                << "See you later" << true;
    QTest::newRow("no type counts as text") << ""
                                            << "See you" << true;
    QTest::newRow("emoji and digits") << "TEXT"
                                      << "👍 42" << true;
    QTest::newRow("one Cyrillic letter") << "TEXT"
                                         << "Hello мир" << false;
    QTest::newRow("capital Cyrillic") << "TEXT"
                                      << "OK Я" << false;
    // ё and Ё lie outside the Unicode range from А to я, so a check by that range alone would miss
    // them.
    QTest::newRow("ё") << "TEXT"
                       << "ёlka" << false;
    QTest::newRow("Ё") << "TEXT"
                       << "Ёlka" << false;
    // Only Russian letters count: Ukrainian і and Greek are offered.
    QTest::newRow("Ukrainian і") << "TEXT"
                                 << "і" << true;
    QTest::newRow("Greek") << "TEXT"
                           << "Καλημέρα" << true;
    QTest::newRow("empty") << "TEXT"
                           << "" << false;
    QTest::newRow("a picture") << "IMAGE"
                               << "uploads/photo.jpg" << false;
    QTest::newRow("a sticker") << "STICKER"
                               << "stickers/a.webp" << false;
}

void TestChatSearch::translateButtonRule()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(bool, offered);
    MessageListModel model;
    model.setMessages({message("m1", type, content, daysAgo(0, 10))});
    QCOMPARE(model.data(model.index(0), MessageListModel::CanTranslateRole).toBool(), offered);
}

void TestChatSearch::answersArriveInAnyOrder()
{
    HeldEndpoint endpoint;
    QVERIFY(endpoint.listen());
    pointTranslationAt(endpoint.url());
    // The guard also runs when a failed check returns early, so the later tests get the reference
    // server's endpoint back.
    const auto restore
        = qScopeGuard([this] { pointTranslationAt(m_server.translateUrl().toString()); });
    auto state = std::make_unique<ChatScreenState>();
    MessageListModel *model = state->messages();
    model->setMessages(
        {message("a", "TEXT", "one", daysAgo(0, 20)), message("b", "TEXT", "two", daysAgo(0, 10))});
    const auto translation = [&](const QString &id) {
        return model->data(model->index(model->indexOfId(id)), MessageListModel::TranslationRole)
            .toString();
    };
    QSignalSpy ticks(state.get(), &ChatScreenState::translateTapped);

    // Two messages at once: each keeps its own answer, whatever the order.
    state->translateMessage(QStringLiteral("a"));
    state->translateMessage(QStringLiteral("b"));
    QTRY_COMPARE(endpoint.held.size(), 2);
    // The two requests use separate connections and may come in either order, so the text tells
    // them apart; 1 - forB is then the other one.
    const int forB = endpoint.textOf(0) == QStringLiteral("two") ? 0 : 1;
    endpoint.answer(forB, QStringLiteral("TWO"));
    QTRY_COMPARE(translation("b"), QStringLiteral("TWO"));
    QCOMPARE(state->translations().contains("a"), false);
    endpoint.answer(1 - forB, QStringLiteral("ONE"));
    QTRY_COMPARE(translation("a"), QStringLiteral("ONE"));

    // A second click before the answer asks again; the answer that arrives
    // last is the one kept.
    state->translateMessage(QStringLiteral("a")); // removes "ONE"
    // Taking a translation away sends no request: the count of held requests goes from 2 to 4 with
    // the two clicks that follow.
    QCOMPARE(state->translations().contains("a"), false);
    state->translateMessage(QStringLiteral("a"));
    state->translateMessage(QStringLiteral("a"));
    QTRY_COMPARE(endpoint.held.size(), 4);
    // Request 3 is answered before request 2. Both ask for the same text, so it does not matter
    // which click each came from.
    endpoint.answer(3, QStringLiteral("second"));
    QTRY_COMPARE(translation("a"), QStringLiteral("second"));
    endpoint.answer(2, QStringLiteral("first"));
    QTRY_COMPARE(translation("a"), QStringLiteral("first"));
    // Each click signals, also the one that removed a translation: one on a, one on b and three
    // more on a.
    QCOMPARE(ticks.size(), 5);

    // An answer for a screen that has closed is dropped without harm.
    state->translateMessage(QStringLiteral("b")); // removes "TWO"
    state->translateMessage(QStringLiteral("b"));
    QTRY_COMPARE(endpoint.held.size(), 5);
    // The state is gone before the answer is sent, and the wait below runs the event loop so that
    // the answer can reach the client.
    state.reset();
    endpoint.answer(4, QStringLiteral("late"));
    QTest::qWait(50);
}

void TestChatSearch::searchFromTheAppBar()
{
    for (const QString &text :
         {QStringLiteral("Hello Alice"), QStringLiteral("Купил билеты"),
          QStringLiteral("Did you see the HELLO poster?"), QStringLiteral("Пока")})
        QVERIFY(!m_server.sendMessage(m_bob, m_chat.chatId, text).isEmpty());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->setInitialProperties({{"chatId", m_chat.chatId}, {"currentUserId", m_alice.userId}});
    m_engine->load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/chat/chat_screen_harness.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_state = m_window->findChild<ChatScreenState *>(QStringLiteral("chatState"));
    QVERIFY(m_state);
    QTRY_VERIFY(!m_state->isLoading());
    QTRY_COMPARE(m_state->messages()->rowCount(), 4);

    QuickUi::click(m_window, item("searchAction"));
    QVERIFY(m_state->isSearching());
    QQuickItem *field = item("chatSearchField");
    // The typing below goes to the item with the focus, so the field must have it first; the test
    // does not click it.
    QTRY_VERIFY(field->isVisible() && field->hasActiveFocus());
    QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Поиск сообщения..."));
    QVERIFY(!item("chatTitle")->isVisible());
    QVERIFY(!item("audioCall")->isVisible());
    QuickUi::type(m_window, QStringLiteral("hello"));
    QCOMPARE(m_state->searchQuery(), QStringLiteral("hello"));
    QTRY_COMPARE(QuickUi::findAll(m_window->contentItem(), QStringLiteral("messageBubble")).size(),
                 2);
    shot(QStringLiteral("search-01-results"));

    QuickUi::click(m_window, item("chatSearchClose"));
    QVERIFY(!m_state->isSearching());
    QCOMPARE(m_state->searchQuery(), QString());
    QTRY_VERIFY(item("chatTitle")->isVisible());
    QTRY_COMPARE(QuickUi::findAll(m_window->contentItem(), QStringLiteral("messageBubble")).size(),
                 4);
    // Opened again, the field starts empty.
    QuickUi::click(m_window, item("searchAction"));
    QTRY_COMPARE(field->property("text").toString(), QString());
    QuickUi::click(m_window, item("chatSearchClose"));
}

void TestChatSearch::translateInTheConversation()
{
    // Set by searchFromTheAppBar(); the test stops here at once when that one did not get so far
    // or was not run.
    QVERIFY(m_state);
    const QString text = QStringLiteral("Good morning. See you later!");
    const QString id = Records::idText(
        m_server.sendMessage(m_bob, m_chat.chatId, text).value(QStringLiteral("id")));
    QVERIFY(!id.isEmpty());
    MessageListModel *model = m_state->messages();
    QTRY_VERIFY(model->indexOfId(id) >= 0);
    const auto role
        = [&](int role) { return model->data(model->index(model->indexOfId(id)), role); };
    QCOMPARE(role(MessageListModel::CanTranslateRole).toBool(), true);
    // Searches the scene afresh on each call, since the view may rebuild its bubbles, and gives
    // null while there is none for this message. Callers that wait must check the pointer first.
    const auto button = [&]() -> QQuickItem * {
        for (QQuickItem *bubble : QuickUi::findAll(m_window->contentItem(), "messageBubble")) {
            if (bubble->property("messageId").toString() == id)
                return QuickUi::find(bubble, QStringLiteral("translateButton"));
        }
        return nullptr;
    };
    QTRY_VERIFY(button() && button()->isVisible());

    // Two sentences come back as two segments, joined.
    QuickUi::click(m_window, button());
    QTRY_COMPARE(role(MessageListModel::TranslationRole).toString(),
                 QStringLiteral("Хороший утро. Увидимся ты позже!"));
    QCOMPARE(role(MessageListModel::TranslatedRole).toBool(), true);
    QCOMPARE(role(MessageListModel::ShownTextRole).toString(), text);
    // The search for the marker starts three parents above the button, so it depends on how deep
    // the button is nested in the bubble.
    QTRY_VERIFY(QuickUi::find(button()->parentItem()->parentItem()->parentItem(),
                              QStringLiteral("translatedMarker"))
                    ->isVisible());
    QTest::qWait(100); // the bubble grows to its new text
    shot(QStringLiteral("translate-01-bubble"));

    // The second click restores the content.
    QuickUi::click(m_window, button());
    QTRY_COMPARE(role(MessageListModel::TranslatedRole).toBool(), false);
    QCOMPARE(role(MessageListModel::TranslationRole).toString(), QString());
    // The entry itself is removed, not just hidden, so the next click has to ask for a new
    // translation.
    QCOMPARE(m_state->translations().contains(id), false);

    // A language chosen in the settings applies to the next translation.
    TranslationService::instance().setTargetLanguage(QStringLiteral("de"));
    // The Russian text was removed above, so this click asks again, now for German.
    QuickUi::click(m_window, button());
    QTRY_COMPARE(role(MessageListModel::TranslationRole).toString(),
                 QStringLiteral("Gut morgen. Sehen du später!"));
    TranslationService::instance().setTargetLanguage(QStringLiteral("ru"));
}

QTEST_MAIN(TestChatSearch)
#include "tst_chat_search.moc"
