/*
 * Tests composing and sending at several levels. The static text helpers of ChatScreenState are
 * called directly with a text, a selection and markers. The send rules run on a ChatScreenState
 * without a window, one with a clock the test moves and one with the notices recorded. The menu
 * and dialog tests drive Composer.qml in a real window through ComposerWindow, and the last test
 * connects to a socket.io fixture and takes the sent payload apart.
 */
#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "quick_ui.h"
#include "socketio_fixture.h"
#include "test_profile.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QAbstractItemModelTester>
#include <QtTest>

// Writing and sending: the 500 ms rule, the formatting helpers, the link
// dialog, and the exact "sendMessage" payload as a plain socket.io server sees it.
class TestComposer : public QObject
{
    Q_OBJECT
private slots:
    void formatting_data();
    void formatting();
    void link_data();
    void link();
    void twoSendsWithin500msSendOnce();
    void spacesOnlyClearAndSendNothing();
    void moreThanFiveFilesIsRefused();
    void menuEntriesWrapTheSelectionInTheField_data();
    void menuEntriesWrapTheSelectionInTheField();
    void linkDialogStartsWithTheSelection();
    void payloadHasExactlyTheKeysAndDecrypts();
};

// start and end are the selection, with end just past its last character; cursor is the caret
// position expected in the result.
void TestComposer::formatting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("hasCaret");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("cursor");
    // The caret goes after the closing marker: 6 + 2 for the prefix + 5 letters + 2 for the suffix
    // is 15.
    QTest::newRow("bold second word") << "hello world" << 6 << 11 << true << "**"
                                      << "**"
                                      << "hello **world**" << 15;
    // With nothing selected the caret lands between the markers, 1 + 1 = 2, ready for typing.
    QTest::newRow("italic collapsed caret") << "ab" << 1 << 1 << true << "_"
                                            << "_"
                                            << "a__b" << 2;
    // Without a caret the two zeros are not used as a position: the markers go to the end and the
    // caret between them, 4 + 2 = 6.
    QTest::newRow("no caret appends") << "text" << 0 << 0 << false << "**"
                                      << "**"
                                      << "text****" << 6;
    QTest::newRow("quote on empty") << "" << 0 << 0 << true << "> "
                                    << ""
                                    << "> " << 2;
}

void TestComposer::formatting()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, hasCaret);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(QString, result);
    QFETCH(int, cursor);
    const QVariantMap r
        = ChatScreenState::_applyFormatting(text, start, end, hasCaret, prefix, suffix);
    QCOMPARE(r.value("text").toString(), result);
    QCOMPARE(r.value("cursor").toInt(), cursor);
}

void TestComposer::link_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("result");
    QTest::newRow("selection replaced") << "see docs now" << 4 << 8 << "https://x.org"
                                        << "see [docs](https://x.org) now";
    // Nothing is selected, so defaultLinkText() has to supply the word between the brackets.
    QTest::newRow("appended") << "see " << 4 << 4 << "https://x.org"
                              << "see [Ссылка](https://x.org)";
    QTest::newRow("empty address changes nothing") << "see docs" << 4 << 8 << ""
                                                   << "see docs";
}

void TestComposer::link()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, address);
    QFETCH(QString, result);
    // Goes the way of the dialog: the proposed link text is taken unchanged and passed on with the
    // address.
    const QString linkText = ChatScreenState::defaultLinkText(text, start, end);
    const QVariantMap r = ChatScreenState::linkResult(text, start, end, linkText, address);
    QCOMPARE(r.value("text").toString(), result);
}

void TestComposer::twoSendsWithin500msSendOnce()
{
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral("me"));
    QDateTime now = QDateTime::currentDateTime();
    // The clock reads the local variable by reference, so changing now moves the time for the
    // state without waiting.
    state.setClockForTesting([&] { return now; });
    QVERIFY(state._sendMessage(QStringLiteral("one")));
    now = now.addMSecs(300);
    QVERIFY(!state._sendMessage(QStringLiteral("two"))); // the composer keeps "two"
    QCOMPARE(state.messages()->rowCount(), 1);
    // This is 550 ms after the accepted send but only 250 ms after the refused one, so it also
    // checks that a refusal does not start the 500 ms again.
    now = now.addMSecs(250);
    QVERIFY(state._sendMessage(QStringLiteral("two")));
    QCOMPARE(state.messages()->rowCount(), 2);
}

void TestComposer::spacesOnlyClearAndSendNothing()
{
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral("me"));
    // True tells the composer to clear its field, though no message is made; false would keep the
    // blanks there.
    QVERIFY(state._sendMessage(QStringLiteral("   ")));
    QCOMPARE(state.messages()->rowCount(), 0);
}

void TestComposer::moreThanFiveFilesIsRefused()
{
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral("me"));
    // Five files picked, and a sixth from the editor (which checks no limit).
    QList<QUrl> picked;
    for (int i = 0; i < 5; ++i)
        picked << QUrl::fromLocalFile(QStringLiteral("/tmp/file%1.txt").arg(i));
    // Five is the most the notice below allows for one send, so it takes the added picture to go
    // over the limit.
    state.finishPickFiles(picked);
    QVERIFY(state.addEditedPicture(QByteArrayLiteral("\x89PNG")));
    QCOMPARE(state.pendingAttachments().size(), 6);

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QVERIFY(!state._sendMessage(QStringLiteral("caption")));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Максимум 5 файлов за раз"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Warning));
    // Nothing was sent and nothing was taken out of the queue.
    QCOMPARE(state.messages()->rowCount(), 0);
    QCOMPARE(state.pendingAttachments().size(), 6);
}

namespace {

// The real Composer.qml in a window, driven with the mouse as a user does.
struct ComposerWindow
{
    // Owns the window, so the pointer below is valid only as long as this struct lives.
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    // Fails when the QML gives no root object, when the root is no window or when the window does
    // not get exposed. The other helpers need a successful open() first.
    bool open()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl::fromLocalFile(
            QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/chat/composer_harness.qml")));
        window = engine.rootObjects().isEmpty()
            ? nullptr
            : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        return window && QTest::qWaitForWindowExposed(window);
    }
    QQuickItem *item(const QString &name) const { return QuickUi::find(window, name); }
    QQuickItem *popupItem(const QString &name) const { return item(name); }
    void type(const QString &text) const { QuickUi::type(window, text); }
    void click(QQuickItem *target) const { QuickUi::click(window, target); }
};

} // namespace

void TestComposer::menuEntriesWrapTheSelectionInTheField_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("result");
    QTest::newRow("bold") << "format_bold"
                          << "hello **world**";
    QTest::newRow("italic") << "format_italic"
                            << "hello _world_";
    // A quote has a prefix and no suffix, and goes in front of the selection, not at the start of
    // the line.
    QTest::newRow("quote") << "format_quote"
                           << "hello > world";
}

void TestComposer::menuEntriesWrapTheSelectionInTheField()
{
    QFETCH(QString, entry);
    QFETCH(QString, result);
    ComposerWindow ui;
    QVERIFY(ui.open());
    QQuickItem *field = ui.item(QStringLiteral("composerField"));
    QVERIFY(field);
    ui.click(field);
    ui.type(QStringLiteral("hello world"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("hello world"));
    // Selects "world", positions 6 to 11, through the method's name, as the field is known here
    // only as a QQuickItem.
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, 6), Q_ARG(int, 11));

    ui.click(ui.item(QStringLiteral("formattingButton")));
    // The entry may not exist until the menu has opened, so the pointer is checked before its
    // visibility.
    QTRY_VERIFY(ui.popupItem(entry) && ui.popupItem(entry)->isVisible());
    ui.click(ui.popupItem(entry));
    QTRY_COMPARE(field->property("text").toString(), result);
}

void TestComposer::linkDialogStartsWithTheSelection()
{
    ComposerWindow ui;
    QVERIFY(ui.open());
    QQuickItem *field = ui.item(QStringLiteral("composerField"));
    ui.click(field);
    ui.type(QStringLiteral("see docs now"));
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, 4), Q_ARG(int, 8));
    ui.click(ui.item(QStringLiteral("formattingButton")));
    QTRY_VERIFY(ui.popupItem(QStringLiteral("format_link")));
    QTRY_VERIFY(ui.popupItem(QStringLiteral("format_link"))->isVisible());
    ui.click(ui.popupItem(QStringLiteral("format_link")));
    QTRY_VERIFY(ui.popupItem(QStringLiteral("linkText")));
    QTRY_COMPARE(ui.popupItem(QStringLiteral("linkText"))->property("text").toString(),
                 QStringLiteral("docs"));
    // The address field has the focus: typing fills it, OK puts the link in place.
    ui.type(QStringLiteral("https://x.org"));
    QTest::keyClick(ui.window, Qt::Key_Return);
    QTRY_COMPARE(field->property("text").toString(),
                 QStringLiteral("see [docs](https://x.org) now"));
}

void TestComposer::payloadHasExactlyTheKeysAndDecrypts()
{
    SocketIoFixture fixture;
    QVERIFY(fixture.start());
    // Order matters: the profile names the fixture's address and the token is saved before the
    // socket connects.
    TestProfile profile(fixture.url());
    QVERIFY(awaitTask(TokenService::saveToken(QStringLiteral("t"), QStringLiteral("me"))));
    SocketService::instance().connect(QStringLiteral("me"));
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 10000);

    ChatScreenState state;

    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("chat-42"), {}, QStringLiteral("GROUP"),
                       QStringLiteral("me"));
    // The blanks around the text are there to be trimmed: the decrypted content below has none,
    // while the emoji stays.
    QVERIFY(state._sendMessage(QStringLiteral("  Привет 👋  ")));
    QTRY_VERIFY(!fixture.linesStartingWith(QStringLiteral("EVENT sendMessage ")).isEmpty());

    // The fixture logs an event as its name followed by the arguments as a JSON array; cutting the
    // prefix off leaves the array.
    const QString line = fixture.linesStartingWith(QStringLiteral("EVENT sendMessage ")).first();
    const QJsonArray args
        = QJsonDocument::fromJson(line.mid(QStringLiteral("EVENT sendMessage ").size()).toUtf8())
              .array();
    const QJsonObject payload = args.first().toObject();
    QStringList keys = payload.keys();
    keys.sort();
    // The whole key list is compared, so an extra key fails as well as a missing one.
    QCOMPARE(keys, QStringList({"chatId", "content", "senderId", "tempId", "type"}));
    QCOMPARE(payload.value("type").toString(), QStringLiteral("TEXT"));
    QCOMPARE(payload.value("senderId").toString(), QStringLiteral("me"));
    // The id of the local row goes out as tempId, which ties the two together.
    QCOMPARE(payload.value("tempId").toString(),
             state.messages()->messages().first().value("id").toString());
    QVERIFY(payload.value("content").toString() != QStringLiteral("Привет 👋"));
    // The chat id is passed to decryption together with the content, so it must be the one given
    // to setArguments().
    QCOMPARE(EncryptionService::decryptMessage(payload.value("content").toString(), "chat-42"),
             QStringLiteral("Привет 👋"));
}

QTEST_MAIN(TestComposer)
#include "tst_composer.moc"
