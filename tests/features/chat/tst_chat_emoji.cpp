/*
 * Drives the composer and the emoji sheet against a ReferenceServer that initTestCase fills once
 * with two accounts, a group chat and a saved sticker. Two tests call static functions of
 * ChatScreenState and need no window. The other three call openComposer and then openPanel, which
 * load the QML harness and click through to the sheet, and then read the outcome from the field's
 * text, the message model or a signal. Engine, window and state live for a single test, while the
 * server, its chat and any message sent to it last for the whole run.
 */
#include "core/emoji/emoji_catalog.h"
#include "core/encryption_service.h"
#include "features/chat/chat_screen.h"
#include "media_chat.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "reference_server.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The emoji panel in the conversation: the formatting menu opens it, emoji go
// to the end of the composer's text while the sheet stays open, its backspace
// takes away the last whole emoji, and a saved sticker is sent at once.
class TestChatEmoji : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void backspaceRemovesTheLastWholeEmoji_data();
    void backspaceRemovesTheLastWholeEmoji();
    void emojiEntryIsTheOnlyOneOfMine();
    void choosingAnEmojiTwiceAppendsItTwice();
    void panelBackspaceTakesAWholeZwjSequence();
    // Stays last: it leaves a real message in the chat that the whole class shares. Qt Test runs
    // the slots in declared order, so choosingAnEmojiTwiceAppendsItTwice still finds 0 rows and
    // this test ends with exactly 1.
    void savedStickerIsSentAndClosesTheSheet();

private:
    QQuickItem *item(const QString &name) const { return QuickUi::find(m_window, name); }
    // Many cells carry the same object name, so the result is a list. It reads m_window and
    // therefore needs openComposer to have run first.
    QList<QQuickItem *> visibleItems(const QString &name) const
    {
        return QuickUi::findVisible(m_window->contentItem(), name);
    }
    QQuickItem *field() const { return item(QStringLiteral("composerField")); }
    QQuickItem *cellOf(const QString &emoji) const;
    void openComposer();
    void openPanel();
    QString shot(const QString &name) const;

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    // Takes no action in the tests; the account is there so that the chat has a second member.
    ReferenceServer::Account m_boris;
    MediaChat m_chat;
    // Set once by initTestCase; the sticker test expects this key in the decrypted payload and in
    // the message row.
    QString m_stickerKey;
    // Keeps the loaded QML tree alive. m_window and m_state are looked up from that tree, so they
    // may be used only between openComposer and cleanup.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    ChatScreenState *m_state = nullptr;
};

// When a check fails here, Qt Test runs none of the test functions, so they can rely on the chat
// id and the sticker key being present.
void TestChatEmoji::initTestCase()
{
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007720001"), QStringLiteral("alice_emoji"));
    m_boris = m_server.signUp(QStringLiteral("+79007720002"), QStringLiteral("boris_emoji"));
    QVERIFY(m_chat.begin(m_server, m_alice, {m_boris.userId}, QStringLiteral("Эмодзи")));
    // One saved sticker, uploaded for real.
    QTemporaryDir files;
    // The picture has to exist only until the upload returns its key: the temporary directory is
    // removed when this function ends.
    const QString path = files.filePath(QStringLiteral("face.png"));
    QVERIFY(MediaSamples::writeFile(path, MediaSamples::encoded(MediaSamples::sticker(256))));
    m_stickerKey = MediaSamples::upload(path, QStringLiteral("face.png"));
    QVERIFY(!m_stickerKey.isEmpty());
    // Starts at 0, so the comparison with 200 holds only if the request has written a real answer
    // into it.
    int status = 0;
    m_server.request("POST", QStringLiteral("/stickers/save"),
                     {{"userId", m_alice.userId}, {"s3Key", m_stickerKey}}, m_alice.token, &status);
    QCOMPARE(status, 200);
}

void TestChatEmoji::cleanupTestCase()
{
    m_chat.end();
}

// Recents outlive a single test. Without clearing them here, the check for the noRecents item and
// the check for exactly one recent emoji would depend on what ran earlier.
void TestChatEmoji::init()
{
    EmojiRecents::clear();
}

// The real composer under a conversation of the chat, started as the screen
// starts it.
void TestChatEmoji::openComposer()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/chat/composer_harness.qml")));
    // A QML file that fails to load leaves no root object, and calling first() on the empty list
    // would be invalid.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    // Clicks, key presses and grabWindow need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_state = m_window->property("chatState").value<ChatScreenState *>();
    QVERIFY(m_state);
    // The chat and the user must be known before start(), which takes no arguments of its own.
    m_state->setArguments(m_chat.chatId, QStringLiteral("Эмодзи"), QStringLiteral("GROUP"),
                          m_alice.userId);
    m_state->start();
    QTRY_VERIFY(!m_state->isLoading());
}

void TestChatEmoji::cleanup()
{
    // Destroys the QML tree first and then clears the two pointers, so the next test cannot reach
    // a window that is gone. After a test without a window the engine is already null and the
    // reset does nothing.
    m_engine.reset();
    m_window = nullptr;
    m_state = nullptr;
}

// Tells the cells apart by their emoji property, as their object name is shared. Only visible
// cells count, so a cell that is not shown gives null; callers wait for a result before they click
// it.
QQuickItem *TestChatEmoji::cellOf(const QString &emoji) const
{
    for (QQuickItem *cell : visibleItems(QStringLiteral("emojiCell"))) {
        if (cell->property("emoji").toString() == emoji)
            return cell;
    }
    return nullptr;
}

// Saves the window as it looks at this moment into the screenshots folder of the build directory
// and returns the path. mkpath also succeeds when the folder is already there.
QString TestChatEmoji::shot(const QString &name) const
{
    const QString dir = QStringLiteral(NIMBO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    m_window->grabWindow().save(path);
    return path;
}

// The formatting menu's "Эмодзи", clicked as a user does.
void TestChatEmoji::openPanel()
{
    QuickUi::click(m_window, item(QStringLiteral("formattingButton")));
    // The entry may not exist yet right after the click, so the lookup is tested for null before
    // isVisible() is called on it, and both are retried.
    QTRY_VERIFY(item(QStringLiteral("format_emoji"))
                && item(QStringLiteral("format_emoji"))->isVisible());
    QuickUi::click(m_window, item(QStringLiteral("format_emoji")));
    QTRY_VERIFY(item(QStringLiteral("stickerEmojiPicker"))
                && item(QStringLiteral("stickerEmojiPicker"))->isVisible());
    // Waits until the menu is destroyed or hidden, so that the caller's next click cannot land on
    // a menu that is still closing.
    QTRY_VERIFY(!item(QStringLiteral("formattingMenu"))
                || !item(QStringLiteral("formattingMenu"))->isVisible());
}

void TestChatEmoji::backspaceRemovesTheLastWholeEmoji_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    // The family is four people of 2 UTF-16 units each plus three joiners, 11 units in all, and
    // must go in one step. The space before it stays.
    QTest::newRow("ZWJ family") << "ok 👨‍👩‍👧‍👦"
                                << "ok ";
    // Two equal sequences side by side show that the cut falls on the border between them: of 14
    // UTF-16 units the first 7 remain.
    QTest::newRow("ZWJ with a tone") << "👩🏽‍💻👩🏽‍💻"
                                     << "👩🏽‍💻";
    QTest::newRow("rainbow flag with its selector") << "a🏳️‍🌈"
                                                    << "a";
    QTest::newRow("emoji with a tone") << "x👍🏿"
                                       << "x";
    // Four regional indicators form two pairs. Taking away a single code point would leave half a
    // flag after the first one.
    QTest::newRow("two flags") << "🇷🇺🇩🇪"
                               << "🇷🇺";
    // The digit 1 is the base of the keycap and has to go along with the marks that follow it.
    QTest::newRow("keycap") << "№1️⃣"
                            << "№";
    QTest::newRow("subdivision flag") << "🏴󠁧󠁢󠁥󠁮󠁧󠁿"
                                      << "";
    // The letter e and U+0301 are two characters but one visible letter, so 5 characters become 3.
    QTest::newRow("letter with a combining accent") << "cafe\u0301"
                                                    << "caf";
    QTest::newRow("Cyrillic letter") << "Привет"
                                     << "Приве";
    QTest::newRow("only one emoji") << "😀"
                                    << "";
    // There is nothing to take away, and the cut must not reach before the start of the text.
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void TestChatEmoji::backspaceRemovesTheLastWholeEmoji()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(ChatScreenState::textWithoutLastEmoji(text), result);
}

void TestChatEmoji::emojiEntryIsTheOnlyOneOfMine()
{
    const QVariantList entries = ChatScreenState::formattingEntries();
    // Looks the entry up by its label and not by its position, so a reordered menu does not break
    // the test.
    const auto emoji = std::ranges::find_if(entries, [](const QVariant &e) {
        return e.toMap().value("text").toString() == QStringLiteral("Эмодзи");
    });
    QVERIFY(emoji != entries.end());
    QCOMPARE(emoji->toMap().value("action").toString(), QStringLiteral("emoji"));
    QVERIFY(emoji->toMap().value("enabled").toBool());
    QCOMPARE(ChatScreenState::textWithEmoji(QStringLiteral("hi "), QStringLiteral("😀")),
             QStringLiteral("hi 😀"));
}

void TestChatEmoji::choosingAnEmojiTwiceAppendsItTwice()
{
    openComposer();
    // A failed QVERIFY inside openComposer returns only from openComposer. Without this check the
    // test would go on with a null window or state.
    if (QTest::currentTestFailed())
        return;
    // The click gives the field the focus that the typed text needs.
    QuickUi::click(m_window, field());
    QuickUi::type(m_window, QStringLiteral("hi "));
    // The caret stands before the end: the emoji still goes to the end.
    field()->setProperty("cursorPosition", 0);
    openPanel();
    // The panel starts without recents because init() has cleared them; the category has to be
    // chosen before the 😀 cell can be found.
    QTRY_VERIFY(item(QStringLiteral("noRecents"))->isVisible());
    QuickUi::click(m_window, item(QStringLiteral("category_1")));
    QTRY_VERIFY(cellOf(QStringLiteral("😀")));
    QuickUi::click(m_window, cellOf(QStringLiteral("😀")));
    QTRY_COMPARE(field()->property("text").toString(), QStringLiteral("hi 😀"));
    QuickUi::click(m_window, cellOf(QStringLiteral("😀")));
    QTRY_COMPARE(field()->property("text").toString(), QStringLiteral("hi 😀😀"));
    // The sheet stays open for more.
    QVERIFY(item(QStringLiteral("stickerEmojiPicker"))->isVisible());
    shot(QStringLiteral("emoji-10-in-chat"));
    // Two clicks on the same emoji leave one entry: recents hold no duplicates.
    QCOMPARE(EmojiRecents::list(), QStringList{QStringLiteral("😀")});
    // A click above the sheet closes it.
    QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(m_window->width() / 2, 20));
    // The lookup itself must come back null, so the closed sheet is gone from the tree and not
    // merely hidden.
    QTRY_VERIFY(!item(QStringLiteral("stickerEmojiPicker")));
    // Nothing was sent.
    QCOMPARE(m_state->messages()->rowCount(), 0);
}

void TestChatEmoji::panelBackspaceTakesAWholeZwjSequence()
{
    openComposer();
    if (QTest::currentTestFailed())
        return;
    // Set as a property, since a joined sequence is awkward to send as key presses. The three
    // clicks below remove the family, then the thumb together with its tone, then the plain space.
    field()->setProperty("text", QStringLiteral("ok 👍🏽👨‍👩‍👧‍👦"));
    openPanel();
    QuickUi::click(m_window, item(QStringLiteral("emojiBackspace")));
    QTRY_COMPARE(field()->property("text").toString(), QStringLiteral("ok 👍🏽"));
    QuickUi::click(m_window, item(QStringLiteral("emojiBackspace")));
    QTRY_COMPARE(field()->property("text").toString(), QStringLiteral("ok "));
    QuickUi::click(m_window, item(QStringLiteral("emojiBackspace")));
    QTRY_COMPARE(field()->property("text").toString(), QStringLiteral("ok"));
    QVERIFY(item(QStringLiteral("stickerEmojiPicker"))->isVisible());
}

void TestChatEmoji::savedStickerIsSentAndClosesTheSheet()
{
    openComposer();
    if (QTest::currentTestFailed())
        return;
    // Must exist before the click on the sticker, or the signal could be missed.
    QSignalSpy sent(m_state, &ChatScreenState::messageSent);
    // A draft in the field lets the test see that sending a sticker neither sends nor clears the
    // text.
    field()->setProperty("text", QStringLiteral("draft"));
    openPanel();
    QuickUi::click(m_window, item(QStringLiteral("savedTabButton")));
    QTRY_COMPARE(visibleItems(QStringLiteral("savedSticker")).size(), 1);
    QTRY_COMPARE(item(QStringLiteral("savedStickerPicture"))->property("status").toInt(), 1);
    shot(QStringLiteral("emoji-11-saved-in-chat"));
    QuickUi::click(m_window, item(QStringLiteral("savedSticker")));

    QTRY_COMPARE(sent.count(), 1);
    QTRY_VERIFY(!item(QStringLiteral("stickerEmojiPicker")));
    const QJsonObject payload = sent.first().at(0).toJsonObject();
    // The whole set of keys is compared, so a field added to the payload fails the test just as a
    // lost one does.
    QStringList keys = payload.keys();
    keys.sort();
    QCOMPARE(keys, QStringList({"chatId", "content", "senderId", "type"}));
    QCOMPARE(payload.value("type").toString(), QStringLiteral("STICKER"));
    QCOMPARE(payload.value("chatId").toString(), m_chat.chatId);
    QCOMPARE(payload.value("senderId").toString(), m_alice.userId);
    // The payload carries the sticker's key encrypted, with the chat id as the key material,
    // whereas the row checked further down holds it in plain form.
    QCOMPARE(EncryptionService::decryptMessage(payload.value("content").toString(), m_chat.chatId),
             m_stickerKey);
    // No temporary message: the row is the server's copy; the draft is kept.
    QCOMPARE(field()->property("text").toString(), QStringLiteral("draft"));
    // The row comes back through the server some time after messageSent, hence the retry.
    QTRY_COMPARE(m_state->messages()->rowCount(), 1);
    const QJsonObject row = m_state->messages()->messages().first();
    QVERIFY(!m_state->messages()->row(0).isTemporary());
    QCOMPARE(row.value("type").toString(), QStringLiteral("STICKER"));
    QCOMPARE(row.value("content").toString(), m_stickerKey);
}

QTEST_MAIN(TestChatEmoji)
#include "tst_chat_emoji.moc"
