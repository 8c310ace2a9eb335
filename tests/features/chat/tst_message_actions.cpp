/*
 * Runs ChatScreenState, and in the last test a whole QML window, through the choices a user makes
 * on a message. One server, one account and one peer live for the whole run, while init() sets up
 * a chat for each test function and each data row. A typical test has a message sent from outside
 * the screen, opens the chat, picks a menu entry with choose(), answers the resulting dialog
 * signal through confirmDelete(), finishSaveFile() or forwardTo(), and then compares signals,
 * model rows and what the server or the peer reports. The peer's output lines pile up over the
 * run, so the checks on them look for ids, chats or a growing count.
 */
#include "chat_peer.h"
#include "media_chat.h"
#include "core/api_client.h"
#include "core/desktop_share.h"
#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "core/socket_service.h"
#include "features/chat/chat_screen.h"
#include "log_capture.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtTest>

namespace {
constexpr auto kSalt = "MessageActionsSuiteSalt_01";
} // namespace

// The message menu and its actions against the real server, with a foreign
// peer (tests/e2e/foreign_peer.mjs) as the other member: what the menu offers,
// copying, saving, keeping stickers, sharing, deleting and forwarding.
class TestMessageActions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void menuEntries_data();
    void menuEntries();
    void uploadingRowOffersNoSaveForwardOrShare();
    void copyIgnoresTheTranslation();
    void textSelectionShowsTheContent();
    void deleteDialog_data();
    void deleteDialog();
    void deleteLogsIdsButNoText();
    void deleteForMeHidesOnlyForMe();
    void deleteForEveryoneReachesThePeer();
    void deletionElsewhereShowsInTheOpenConversation();
    void saveWritesTheServersBytes();
    void saveOfAMissingFileLeavesNoFile();
    void saveSuggestsAFileOfTheFolder_data();
    void saveSuggestsAFileOfTheFolder();
    void addToStickers_data();
    void addToStickers();
    void share_data();
    void share();
    void forwardName_data();
    void forwardName();
    void forwardIsReadInTheTargetChat_data();
    void forwardIsReadInTheTargetChat();
    void screenshots();

private:
    std::unique_ptr<ChatScreenState> openChat() const { return m_chat.open(); }
    // A message of the peer in the chat; its id.
    QString peerSends(const QString &text, const QString &chatId);
    // A message of the user in this test's chat; its id.
    QString aliceSends(const QString &content, const QString &type = QStringLiteral("TEXT"));
    // The menu of the message opened and one of its entries chosen.
    static void choose(ChatScreenState &state, const QString &id, const QString &action);
    // The row showing the message, or -1 when the model does not hold it.
    static int rowOf(ChatScreenState &state, const QString &id);
    // The notices shown from now on.
    static QStringList texts(const QSignalSpy &spy);
    QString newGroup(const QString &name);

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    // Created in initTestCase() and shared by all tests, so its lines still hold the events of
    // earlier tests.
    std::unique_ptr<ChatPeer> m_peer;
    MediaChat m_chat;
    // Replaced by init() before each test and data row; a chat id kept from an earlier test names
    // another conversation.
    QString m_chatId;
    // Shared by the whole run and removed with the test object. Tests that reuse a file name
    // overwrite the earlier file.
    QTemporaryDir m_files;
};

void TestMessageActions::initTestCase()
{
    // Set before the server and the peer start, so that processes launched by them inherit the
    // same salt. With different salts the two sides would derive different keys and could not read
    // each other's messages.
    qputenv("NIMBO_ENCRYPTION_SALT", kSalt);
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007780001"), QStringLiteral("alice_act"));
    m_peer = std::make_unique<ChatPeer>();
    QVERIFY(m_peer->start(m_server.url(), QStringLiteral("+79007780002")));
}

void TestMessageActions::init()
{
    // Qt Test calls init() for each data row too, so every row begins with a chat of its own.
    // forwardIsReadInTheTargetChat() relies on this when it expects exactly one message.
    QVERIFY(m_chat.begin(m_server, m_alice, {m_peer->userId},
                         QString::fromLatin1(QTest::currentTestFunction())));
    m_chatId = m_chat.chatId;
}

void TestMessageActions::cleanup()
{
    // share() installs an opener that refers to a local list of its own. cleanup() runs even after
    // a failed check has left the test early, so the opener never outlives that list into the next
    // test.
    DesktopShare::setOpenerForTesting({});
    m_chat.end();
}

void TestMessageActions::cleanupTestCase()
{
    // Ends the peer while the server it talks to still exists, as m_server is destroyed later with
    // the test object.
    m_peer.reset();
}

// Sends through the peer and returns the id the peer reports, or an empty string if no report
// comes within ten seconds. Calls must follow one another: with two sends under way, the newest
// report could belong to the other one.
QString TestMessageActions::peerSends(const QString &text, const QString &chatId)
{
    const auto sentCount = [this] {
        return std::ranges::count_if(m_peer->lines, [](const QJsonObject &line) {
            return line.contains(QStringLiteral("sent"));
        });
    };
    // Counted before sending, because reports of earlier tests are still in the list. With two
    // reports present, the wait below ends when there are three.
    const qsizetype before = sentCount();
    m_peer->send({{"send", text}, {"chatId", chatId}});
    if (!QTest::qWaitFor([&] { return sentCount() > before; }, 10000))
        return {};
    // Read from the end, so that the newest report is found and not one left by an earlier send.
    for (auto it = m_peer->lines.crbegin(); it != m_peer->lines.crend(); ++it) {
        if (it->contains(QStringLiteral("sent")))
            return it->value(QStringLiteral("sent")).toString();
    }
    return {};
}

// Goes through the server's helper and not through the screen state. Tests call it before
// openChat(), so the message is part of the history that the chat loads.
QString TestMessageActions::aliceSends(const QString &content, const QString &type)
{
    const QJsonObject stored = m_server.sendMessage(m_alice, m_chatId, content, type);
    return Records::idText(stored.value("id"));
}

void TestMessageActions::choose(ChatScreenState &state, const QString &id, const QString &action)
{
    // The order matters: chooseMessageOption() is given an action but no message, and applies it
    // to the message whose menu was shown last. Some tests use this to choose a second action
    // without opening the menu again.
    state._showMessageOptions(rowOf(state, id));
    state.chooseMessageOption(action);
}

// Searched afresh on each call, because rows shift when messages are added and disappear when one
// is deleted for the user.
int TestMessageActions::rowOf(ChatScreenState &state, const QString &id)
{
    MessageListModel *model = state.messages();
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->data(model->index(i), MessageListModel::IdRole).toString() == id)
            return i;
    }
    return -1;
}

QStringList TestMessageActions::texts(const QSignalSpy &spy)
{
    QStringList shown;
    // The first argument of the signal is the text, the second is the kind of notice, which tests
    // compare separately where it matters.
    for (const QList<QVariant> &notice : spy)
        shown << notice.at(0).toString();
    return shown;
}

// Both the user and the peer are members, so that the peer can receive what is forwarded into the
// group.
QString TestMessageActions::newGroup(const QString &name)
{
    const QJsonObject chat
        = m_server.request("POST", QStringLiteral("/chats"),
                           {{"type", "GROUP"},
                            {"name", name},
                            {"memberIds", QJsonArray{m_alice.userId, m_peer->userId}}},
                           m_alice.token);
    return Records::idText(chat.value("id"));
}

// The menu ---------------------------------------------------------------

void TestMessageActions::menuEntries_data()
{
    // Each row pairs a message with the menu texts expected for it, in order. Deleting is offered
    // in every row, with the divider just before it; what comes before the divider depends on the
    // type and on whether the message is uploading.
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QStringList>("entries");
    const QString copy = QStringLiteral("Копировать весь текст");
    const QString select = QStringLiteral("Выделить текст");
    const QString save = QStringLiteral("Сохранить");
    const QString sticker = QStringLiteral("Добавить в стикеры");
    const QString forward = QStringLiteral("Переслать");
    const QString share = QStringLiteral("Поделиться");
    // Stands for the divider, which menuEntries() turns into this same dash, so that its position
    // is compared along with the texts.
    const QString line = QStringLiteral("—");
    const QString remove = QStringLiteral("Удалить");
    QTest::newRow("text") << QJsonObject{{"type", "TEXT"}, {"content", "hi"}}
                          << QStringList{copy, select, forward, share, line, remove};
    QTest::newRow("no type is text") << QJsonObject{{"content", "hi"}}
                                     << QStringList{copy, select, forward, share, line, remove};
    QTest::newRow("picture") << QJsonObject{{"type", "IMAGE"}, {"content", "a.png"}}
                             << QStringList{save, forward, share, line, remove};
    QTest::newRow("file") << QJsonObject{{"type", "FILE"}, {"content", "a.pdf"}}
                          << QStringList{save, forward, share, line, remove};
    QTest::newRow("voice") << QJsonObject{{"type", "VOICE"}, {"content", "v.wav"}}
                           << QStringList{save, forward, share, line, remove};
    // A sticker goes to the collection instead of being saved as a file, so one entry takes the
    // place of the other.
    QTest::newRow("sticker") << QJsonObject{{"type", "STICKER"}, {"content", "s.png"}}
                             << QStringList{sticker, forward, share, line, remove};
    // A poll has neither text to copy nor a file to save, which leaves the entries common to all
    // finished messages.
    QTest::newRow("poll") << QJsonObject{{"type", "POLL"}, {"content", "{}"}}
                          << QStringList{forward, share, line, remove};
    // The kind is compared exactly: a lower-case "text" is a file-like kind.
    QTest::newRow("lower-case kind") << QJsonObject{{"type", "text"}, {"content", "a"}}
                                     << QStringList{save, forward, share, line, remove};
    // While uploading, the content is a path on this machine that means nothing to others, so
    // everything but deleting is withheld.
    QTest::newRow("picture uploading")
        << QJsonObject{{"type", "IMAGE"}, {"content", "/tmp/a.png"}, {"isUploading", true}}
        << QStringList{line, remove};
    // The counterpart of the row above: a temporary id by itself withholds nothing, since it is
    // isUploading that decides.
    QTest::newRow("text of a temporary row")
        << QJsonObject{{"id", "temp_1"}, {"type", "TEXT"}, {"content", "hi"}}
        << QStringList{copy, select, forward, share, line, remove};
}

void TestMessageActions::menuEntries()
{
    QFETCH(QJsonObject, message);
    QFETCH(QStringList, entries);
    QStringList shown;
    // messageOptionsFor() depends on nothing but the message, so this test needs no screen state
    // and no chat.
    for (const QVariant &entry : ChatScreenState::messageOptionsFor(message)) {
        const QVariantMap map = entry.toMap();
        const bool divider = map.value("action").toString() == ChatScreenState::kDividerAction;
        shown << (divider ? QStringLiteral("—") : map.value("text").toString());
        // Only deleting is drawn as dangerous.
        QCOMPARE(map.value("danger").toBool(), map.value("action").toString() == "delete");
    }
    QCOMPARE(shown, entries);
}

void TestMessageActions::uploadingRowOffersNoSaveForwardOrShare()
{
    // A file of a real batch, held at its upload: the row holds a local path.
    auto state = openChat();
    QVERIFY(state);
    const QString path = m_files.filePath(QStringLiteral("held.pdf"));
    QVERIFY(MediaSamples::writeFile(path, "%PDF-1.4\n"));
    // prepend() puts the row at index 0, which the calls below address directly.
    state->messages()->prepend(Records::tempAttachmentMessage(
        QStringLiteral("temp_9"), m_alice.userId, QStringLiteral("FILE"), path, std::nullopt,
        Records::localIsoTime(Records::nowMicros())));
    QCOMPARE(state->messageOptions(0).size(), 2); // the line and "Удалить"

    // What the menu did not offer is not done either.
    QSignalSpy menus(state.get(), &ChatScreenState::messageMenuRequested);
    QSignalSpy saves(state.get(), &ChatScreenState::saveFileRequested);
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    state->_showMessageOptions(0);
    QCOMPARE(menus.size(), 1);
    // The actions are forced past the menu. A "share" that was obeyed would raise a second menu
    // signal, "save" a dialog signal, and "shareCopy" would put something on the clipboard.
    for (const QString action : {"save", "forward", "share", "shareCopy", "shareOpen"})
        state->chooseMessageOption(action);
    QCOMPARE(menus.size(), 1);
    QCOMPARE(saves.size(), 0);
    QVERIFY(QGuiApplication::clipboard()->text() != path);
    QCOMPARE(sent.size(), 0);
    // A row outside the list gives no entries. This can happen when the list shrinks while a menu
    // is being asked for.
    QCOMPARE(state->messageOptions(99), QVariantList());
}

void TestMessageActions::copyIgnoresTheTranslation()
{
    const QString id = peerSends(QStringLiteral("Good morning, Alice"), m_chatId);
    QVERIFY(!id.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    // Whatever the translation says (a translation or the service's error
    // text), the bubble shows it instead of the content.
    state->translateMessage(id);
    QTRY_VERIFY_WITH_TIMEOUT(state->translations().contains(id), 35000);
    // Makes sure that content and translation differ; if they were equal, the clipboard checks
    // below could not tell which one was copied.
    QVERIFY(state->translations().value(id) != QStringLiteral("Good morning, Alice"));

    // Created after the translation has come in, so that a notice from the translation cannot be
    // counted as one of the copy.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // Emptied first, so that text left by an earlier copy cannot pass for this one. The same is
    // done again before the second copy.
    QGuiApplication::clipboard()->clear();
    choose(*state, id, QStringLiteral("copy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Good morning, Alice"));
    QCOMPARE(texts(notices), QStringList{QStringLiteral("Текст скопирован")});

    // Sharing by copying hands on the content too.
    QGuiApplication::clipboard()->clear();
    // The menu is not opened again: the state still holds the message chosen above.
    state->chooseMessageOption(QStringLiteral("shareCopy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Good morning, Alice"));
}

void TestMessageActions::textSelectionShowsTheContent()
{
    // The markup and the line break have to reach the dialog untouched, since the user selects
    // from the content as it was written and not as it is drawn.
    const QString id = peerSends(QStringLiteral("Строка **с разметкой**\n> и цитатой"), m_chatId);
    QVERIFY(!id.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy dialogs(state.get(), &ChatScreenState::textSelectionRequested);
    choose(*state, id, QStringLiteral("select"));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().first().toString(),
             QStringLiteral("Строка **с разметкой**\n> и цитатой"));
}

// Deleting ---------------------------------------------------------------

void TestMessageActions::deleteDialog_data()
{
    // "mine" picks the wording and "offersForEveryone" the extra button. They are separate columns
    // because being the sender is not the only way to get the button.
    QTest::addColumn<QString>("me");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<bool>("mine");
    QTest::addColumn<bool>("offersForEveryone");
    QTest::newRow("own") << "u1" << QJsonObject{{"senderId", "u1"}} << true << true;
    QTest::newRow("other's") << "u1" << QJsonObject{{"senderId", "u2"}} << false << false;
    // Both ids are trimmed and compared without regard to case: " AbC-1 " and "abc-1" followed by
    // a tab both come down to "abc-1".
    QTest::newRow("case and spaces")
        << " AbC-1 " << QJsonObject{{"senderId", "abc-1\t"}} << true << true;
    // A sender id may be a JSON number. 42 has to match the text "42" and not read as an empty
    // string.
    QTest::newRow("numeric sender") << "42" << QJsonObject{{"senderId", 42}} << true << true;
    // Without a senderId, the id inside the sender object is used, under the same rule for case:
    // "U1" matches "u1".
    QTest::newRow("sender.id only")
        << "u1" << QJsonObject{{"sender", QJsonObject{{"id", "U1"}}}} << true << true;
    QTest::newRow("sender.id of another")
        << "u1" << QJsonObject{{"sender", QJsonObject{{"id", "u2"}}}} << false << false;
    // When both are present senderId wins, so the matching id in the sender object does not make
    // the message the user's own.
    QTest::newRow("senderId before sender.id")
        << "u1" << QJsonObject{{"senderId", "u2"}, {"sender", QJsonObject{{"id", "u1"}}}} << false
        << false;
    QTest::newRow("no sender") << "u1" << QJsonObject{} << false << false;
    // Two empty ids are equal as text, yet must not count as the same person, otherwise any
    // message without a sender would be the user's own while the user is unknown.
    QTest::newRow("unknown user is nobody")
        << "" << QJsonObject{{"senderId", ""}} << false << false;
    // The one row where the two flags differ: the user id "admin" gets the button for another's
    // message, while the wording stays that of a message that is not the user's own.
    QTest::newRow("admin, another's")
        << "admin" << QJsonObject{{"senderId", "u2"}} << false << true;
    QTest::newRow("admin, own") << "admin" << QJsonObject{{"senderId", "ADMIN"}} << true << true;
}

void TestMessageActions::deleteDialog()
{
    QFETCH(QString, me);
    QFETCH(QJsonObject, message);
    QFETCH(bool, mine);
    QFETCH(bool, offersForEveryone);
    ChatScreenState state;
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), me);
    // The choice is first computed without a signal, and then compared with what
    // _showDeleteConfirm() hands to the dialog, so that the two cannot drift apart.
    const ChatScreenState::DeleteChoice choice = state.deleteDialogFor(message);
    QCOMPARE(choice.mine, mine);
    QCOMPARE(choice.text,
             mine ? QStringLiteral("Это сообщение будет удалено у вас и у собеседника.")
                  : QStringLiteral("Это сообщение будет удалено только у вас."));
    QCOMPARE(choice.offersForEveryone, offersForEveryone);

    // The dialog gets the same; "ДЛЯ ВСЕХ" is refused where it is not offered.
    QSignalSpy dialogs(&state, &ChatScreenState::deleteDialogRequested);
    state._showDeleteConfirm(message);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().at(0).toString(), choice.text);
    QCOMPARE(dialogs.first().at(1).toBool(), offersForEveryone);
}

void TestMessageActions::deleteLogsIdsButNoText()
{
    LogCapture log;
    ChatScreenState state;
    // The leading space and the capital must be gone in the log, where the id appears as "u1" in
    // the form used for comparing.
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral(" U1"));
    state._showDeleteConfirm(
        {{"id", "m1"}, {"senderId", "u1"}, {"type", "TEXT"}, {"content", "секретный текст"}});
    QVERIFY(log.contains(
        QStringLiteral("DEBUG: Deleting msg. MyId: \"u1\", SenderId: \"u1\", isMine: true, "
                       "type: TEXT")));
    // Covers the fallbacks in the log line: the sender id is taken from the sender object, and a
    // missing type is written as null.
    state._showDeleteConfirm({{"id", "m2"}, {"sender", QJsonObject{{"id", "u7"}}}});
    QVERIFY(log.contains(
        QStringLiteral("DEBUG: Deleting msg. MyId: \"u1\", SenderId: \"u7\", isMine: false, "
                       "type: null")));
    // Searches everything captured since the start of the test and not just the two lines above,
    // as the text could slip out through another message.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("секретный")), qPrintable(line));
}

void TestMessageActions::deleteForMeHidesOnlyForMe()
{
    const QString id = aliceSends(QStringLiteral("мне одной"));
    QVERIFY(!id.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    QVERIFY(rowOf(*state, id) >= 0);

    QSignalSpy dialogs(state.get(), &ChatScreenState::deleteDialogRequested);
    choose(*state, id, QStringLiteral("delete"));
    QCOMPARE(dialogs.size(), 1);
    state->confirmDelete(false);
    // Deleting for oneself takes the row out of the list, while deleting for everyone keeps it and
    // marks it as deleted.
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(*state, id), -1, 10000);
    QVERIFY(!state->isLoading());

    // The peer still has it as it was.
    m_peer->send({{"messages", m_chatId}});
    // Declared outside the wait because the lambda fills it and the checks below read it.
    QJsonObject answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The answer must name this chat, because first() could also return a list that was
            // asked for another conversation.
            answer = m_peer->first(QStringLiteral("messages"));
            return answer.value("chatId").toString() == m_chatId;
        },
        10000));
    // Removed so that a later first("messages") does not stop at this old answer.
    m_peer->lines.removeAll(answer);
    const QJsonArray theirs = answer.value("messages").toArray();
    const auto kept = std::ranges::find_if(
        theirs, [&](const QJsonValue &m) { return m.toObject().value("id").toString() == id; });
    // Checked before the iterator is used, as reading through the end iterator would be undefined.
    QVERIFY(kept != theirs.end());
    QCOMPARE(kept->toObject().value("text").toString(), QStringLiteral("мне одной"));
    QCOMPARE(kept->toObject().value("isDeleted").toBool(), false);
    // No one was told of a deletion.
    QVERIFY(m_peer->first(QStringLiteral("deleted")).value("deleted").toString() != id);
}

void TestMessageActions::deleteForEveryoneReachesThePeer()
{
    const QString id = aliceSends(QStringLiteral("для всех"));
    QVERIFY(!id.isEmpty());
    auto state = openChat();
    QVERIFY(state);

    QSignalSpy dialogs(state.get(), &ChatScreenState::deleteDialogRequested);
    choose(*state, id, QStringLiteral("delete"));
    QCOMPARE(dialogs.size(), 1);
    // The second argument says whether deleting for everyone is offered. confirmDelete(true) below
    // relies on that offer.
    QCOMPARE(dialogs.first().at(1).toBool(), true);
    state->confirmDelete(true);

    // Both the id and the chat are compared, because the list also holds deletions from other
    // tests.
    const auto told = [&] {
        return std::ranges::any_of(m_peer->lines, [&](const QJsonObject &line) {
            return line.value("deleted").toString() == id
                && line.value("chatId").toString() == m_chatId;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(told(), 10000);
    // The own list shows it as deleted.
    MessageListModel *model = state->messages();
    // The user's own list is waited for separately, since the peer having been told says nothing
    // about when this client hears of it. The row is looked up first, so the role is not read
    // while the message is absent.
    QTRY_VERIFY_WITH_TIMEOUT(
        rowOf(*state, id) >= 0
            && model->data(model->index(rowOf(*state, id)), MessageListModel::DeletedRole).toBool(),
        10000);
}

void TestMessageActions::deletionElsewhereShowsInTheOpenConversation()
{
    const QString id = peerSends(QStringLiteral("передумал"), m_chatId);
    QVERIFY(!id.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    MessageListModel *model = state->messages();
    // The model is asked only when the row exists. If the message vanished from the list this
    // stays false and the wait below fails, as the row is expected to remain.
    const auto deletedShown = [&] {
        const int row = rowOf(*state, id);
        return row >= 0 && model->data(model->index(row), MessageListModel::DeletedRole).toBool();
    };
    // Established before the deletion is sent, so that the later change can only come from the
    // peer's action.
    QVERIFY(rowOf(*state, id) >= 0);
    QVERIFY(!deletedShown());

    // The peer's own client deletes it for everyone; this conversation is
    // open and learns of it at once, without the spinner.
    m_peer->send({{"delete", id}, {"forEveryone", true}});
    QTRY_VERIFY_WITH_TIMEOUT(deletedShown(), 10000);
    // The deletion has to arrive as an event and not through a full reload, which would show the
    // loading state.
    QVERIFY(!state->isLoading());
    // The shown text is a role of its own: it gives the placeholder for a deleted message in place
    // of the original wording.
    QCOMPARE(
        model->data(model->index(rowOf(*state, id)), MessageListModel::ShownTextRole).toString(),
        QStringLiteral("Сообщение удалено"));
}

// Saving -----------------------------------------------------------------

void TestMessageActions::saveWritesTheServersBytes()
{
    const QString source = m_files.filePath(QStringLiteral("отчёт.pdf"));
    // 9 header bytes and 50,000 letters make 50,009 bytes. The letters run from a to z and start
    // over, so i = 26 gives "a" again; a file cut short or with a piece missing gets another
    // checksum.
    QByteArray bytes = "%PDF-1.4\n";
    for (int i = 0; i < 50'000; ++i)
        bytes += char('a' + i % 26);
    QVERIFY(MediaSamples::writeFile(source, bytes));
    // What is uploaded here is the file itself. The message sent next carries nothing but the key.
    const QString key = MediaSamples::upload(source, QStringLiteral("отчёт.pdf"));
    QVERIFY(!key.isEmpty());
    const QString id = aliceSends(key, QStringLiteral("FILE"));
    auto state = openChat();
    QVERIFY(state);

    QSignalSpy dialogs(state.get(), &ChatScreenState::saveFileRequested);
    choose(*state, id, QStringLiteral("save"));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().at(0).toString(), QStringLiteral("Сохранить как..."));
    // The key ends with the name the file was sent under, which the dialog offers.
    QVERIFY(key.endsWith(QStringLiteral("/отчёт.pdf")));
    // The dialog gets the suggestion as a full file URL, so the name has to be taken out of the
    // path before comparing.
    QCOMPARE(QFileInfo(dialogs.first().at(1).toUrl().toLocalFile()).fileName(),
             QStringLiteral("отчёт.pdf"));

    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("saved.pdf"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state->finishSaveFile(QUrl::fromLocalFile(target));
    // Saving goes on after finishSaveFile() returns, and the notice marks its end. The target must
    // not be read before that.
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Файл успешно сохранен!"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Success));
    // The bytes the server holds, as anyone fetches them.
    QCOMPARE(MediaChat::sha256Of(target), m_peer->fetchedSha256(key));
    // The first comparison shows that the file matches what the server hands out, this one that
    // the upload did not change the bytes either.
    QCOMPARE(MediaChat::sha256Of(target), MediaChat::sha256Of(source));

    // A cancelled dialog saves nothing.
    state->chooseMessageOption(QStringLiteral("save"));
    state->finishSaveFile(QUrl());
    state->finishSaveFile(QUrl::fromLocalFile(folder.filePath(QStringLiteral("late.pdf"))));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("late.pdf"))));
    QCOMPARE(notices.size(), 1);
}

void TestMessageActions::saveOfAMissingFileLeavesNoFile()
{
    // The key points two folders up and names no stored file, so one message tests both a failed
    // download and a path that tries to leave the folder.
    const QString id = aliceSends(QStringLiteral("../../x.pdf"), QStringLiteral("FILE"));
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy dialogs(state.get(), &ChatScreenState::saveFileRequested);
    choose(*state, id, QStringLiteral("save"));
    QCOMPARE(dialogs.size(), 1);

    // The target lies exactly two levels below the base. Seen from a/b, "../../x.pdf" is x.pdf in
    // the base folder, which is where the last check looks.
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("a/b")));
    const QString folder = base.filePath(QStringLiteral("a/b"));
    const QString target = folder + QStringLiteral("/x.pdf");
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state->finishSaveFile(QUrl::fromLocalFile(target));
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    // The text after the prefix depends on the cause of the failure, so the prefix alone is
    // compared.
    QVERIFY2(notices.first().at(0).toString().startsWith(QStringLiteral("Ошибка при сохранении: ")),
             qPrintable(notices.first().at(0).toString()));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    // Nothing anywhere: not the file, not a half-written copy, not above it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!QFile::exists(base.filePath(QStringLiteral("x.pdf"))));
}

void TestMessageActions::saveSuggestsAFileOfTheFolder_data()
{
    // What follows the last slash becomes the name, other special characters turn into underscores
    // and leading dots are dropped. "..\..\x.pdf" has no slash, so all of it is kept: replacing
    // the backslashes gives ".._.._x.pdf", and without the leading dots that is "_.._x.pdf". Where
    // nothing remains, as for ".." or "keys/", the name is "file".
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("name");
    QTest::newRow("climbing up") << "../../x.pdf"
                                 << "x.pdf";
    QTest::newRow("windows separators") << "..\\..\\x.pdf"
                                        << "_.._x.pdf";
    QTest::newRow("dots only") << ".."
                               << "file";
    QTest::newRow("ends in a slash") << "keys/"
                                     << "file";
    QTest::newRow("a drive") << "C:\\Windows\\x.pdf"
                             << "C__Windows_x.pdf";
    // The percent sequence is kept as it is: decoding could bring back a character that the
    // replacement has just removed, such as a slash.
    QTest::newRow("an address") << "https://cdn.example/files/k%20y.pdf?x=1"
                                << "k%20y.pdf_x=1";
}

void TestMessageActions::saveSuggestsAFileOfTheFolder()
{
    QFETCH(QString, content);
    QFETCH(QString, name);
    ChatScreenState state;
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral("u1"));
    // Put straight into the model, so the test needs neither the server nor an open chat. The
    // message is then row 0.
    state.messages()->prepend({{"id", "m1"}, {"type", "FILE"}, {"content", content}});
    QSignalSpy dialogs(&state, &ChatScreenState::saveFileRequested);
    state._showMessageOptions(0);
    state.chooseMessageOption(QStringLiteral("save"));
    QCOMPARE(dialogs.size(), 1);
    const QString folder = dialogs.first().at(2).toUrl().toLocalFile();
    const QFileInfo suggested(dialogs.first().at(1).toUrl().toLocalFile());
    QCOMPARE(folder, ChatScreenState::suggestedSaveFolder().toLocalFile());
    // Both paths are normalised first, so that a suggestion that climbs out of the folder cannot
    // look like one inside it.
    QCOMPARE(QDir::cleanPath(suggested.absolutePath()), QDir::cleanPath(folder));
    QCOMPARE(suggested.fileName(), name);
}

// Stickers and sharing ---------------------------------------------------

void TestMessageActions::addToStickers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("saved");
    QTest::newRow("a key") << "sticker_1.png" << true;
    // The server refuses keys over 2048 characters: the failure is said.
    QTest::newRow("refused") << QString(3000, QLatin1Char('k')) << false;
}

void TestMessageActions::addToStickers()
{
    QFETCH(QString, key);
    QFETCH(bool, saved);
    const QString id = aliceSends(key, QStringLiteral("STICKER"));
    QVERIFY(!id.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    choose(*state, id, QStringLiteral("sticker"));
    // Nothing is said before the server answered.
    QCOMPARE(notices.size(), 0);
    // The notice must wait for the answer, because its wording depends on whether the server
    // accepted the key.
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    const QString text = notices.first().at(0).toString();
    if (saved) {
        QCOMPARE(text, QStringLiteral("Стикер сохранен в личную коллекцию"));
        QCOMPARE(notices.first().at(1).toInt(), int(Notices::Success));
    } else {
        // "Ошибка: " is 8 characters long, so a length above 8 means that a reason follows the
        // prefix.
        QVERIFY2(text.startsWith(QStringLiteral("Ошибка: ")) && text.size() > 8, qPrintable(text));
        QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    }
    // The collection is read back from the server in both cases: a success must be listed there,
    // and a refused key must not be.
    const ChatRepository repository;
    const QJsonArray stickers = awaitTask(repository.getSavedStickers(m_alice.userId));
    const bool listed = std::ranges::any_of(stickers, [&](const QJsonValue &sticker) {
        return sticker.toObject().value("s3Key").toString() == key;
    });
    QCOMPARE(listed, saved);
}

void TestMessageActions::share_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("options");
    // A text has no file to open, so "shareOpen" is missing here, and share() skips its last part
    // for this row.
    QTest::newRow("text") << "TEXT" << QStringList{"shareCopy", "shareEmail"};
    QTest::newRow("file") << "FILE" << QStringList{"shareCopy", "shareEmail", "shareOpen"};
}

void TestMessageActions::share()
{
    QFETCH(QString, type);
    QFETCH(QStringList, options);
    const QString source = m_files.filePath(QStringLiteral("share.txt"));
    QVERIFY(MediaSamples::writeFile(source, "shared bytes\n"));
    const QString key = MediaSamples::upload(source, QStringLiteral("share.txt"));
    QVERIFY(!key.isEmpty());
    // "&" and "?" have a meaning in URLs. Left unencoded in the mailto link, the "&" would end the
    // body after "Привет ".
    const QString content = type == "TEXT" ? QStringLiteral("Привет & до встречи?") : key;
    // A file is shared by its public address, as the bare key is of no use outside the
    // application.
    const QString shared = type == "TEXT" ? content : UploadService::getPublicUrl(key);
    const QString id = aliceSends(content, type);
    auto state = openChat();
    QVERIFY(state);

    // "Поделиться" turns the sheet into the ways to share.
    QSignalSpy menus(state.get(), &ChatScreenState::messageMenuRequested);
    choose(*state, id, QStringLiteral("share"));
    // The first signal is the message's own menu, the second the list of ways to share, which
    // replaces it.
    QCOMPARE(menus.size(), 2);
    QStringList offered;
    for (const QVariant &entry : menus.last().first().toList())
        offered << entry.toMap().value("action").toString();
    QCOMPARE(offered, options);

    QList<QUrl> opened;
    // Catches the URLs that would otherwise be handed to the desktop, so that no mail program
    // starts during the test. Returning true reports each one as opened.
    DesktopShare::setOpenerForTesting([&](const QUrl &url) {
        opened << url;
        return true;
    });
    state->chooseMessageOption(QStringLiteral("shareCopy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), shared);
    state->chooseMessageOption(QStringLiteral("shareEmail"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), QStringLiteral("mailto"));
    // Decoded fully, because the body has to give back the shared text character for character.
    QCOMPARE(QUrlQuery(opened.first()).queryItemValue("body", QUrl::FullyDecoded), shared);
    if (options.contains("shareOpen")) {
        // The file itself, downloaded and handed to its application.
        state->chooseMessageOption(QStringLiteral("shareOpen"));
        // The file is downloaded before it is opened, so the second URL arrives later, unlike the
        // mail link, which is checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 10000);
        QVERIFY(opened.last().isLocalFile());
        QCOMPARE(MediaChat::sha256Of(opened.last().toLocalFile()), MediaChat::sha256Of(source));
    }
}

// Forwarding -------------------------------------------------------------

void TestMessageActions::forwardName_data()
{
    QTest::addColumn<QJsonObject>("chat");
    QTest::addColumn<QString>("name");
    // The expected names follow a fixed order: a chat name that is not empty, then the first
    // member who is not "me", and "Чат" when there is no such member. That member's missing or
    // empty name is replaced by "Пользователь".
    const QJsonObject me{{"userId", "me"}, {"name", "Я"}};
    QTest::newRow("its name") << QJsonObject{{"name", "Проект"}, {"members", QJsonArray{me}}}
                              << "Проект";
    QTest::newRow("the other member")
        << QJsonObject{{"name", ""},
                       {"members", QJsonArray{me, QJsonObject{{"userId", "u2"}, {"name", "Боб"}}}}}
        << "Боб";
    // A null name counts as no name. The numeric userId 7 also has to be seen as somebody other
    // than "me".
    QTest::newRow("a null name")
        << QJsonObject{{"name", QJsonValue::Null},
                       {"members", QJsonArray{QJsonObject{{"userId", 7}, {"name", "Семь"}}}}}
        << "Семь";
    // The order of the list decides, not the position after the user: "Вера" stands before "me"
    // and is still chosen over "Боб".
    QTest::newRow("the first other of several")
        << QJsonObject{{"members",
                        QJsonArray{QJsonObject{{"userId", "u3"}, {"name", "Вера"}}, me,
                                   QJsonObject{{"userId", "u2"}, {"name", "Боб"}}}}}
        << "Вера";
    QTest::newRow("another without a name")
        << QJsonObject{{"members", QJsonArray{me, QJsonObject{{"userId", "u2"}}}}}
        << "Пользователь";
    QTest::newRow("another with an empty name")
        << QJsonObject{{"members", QJsonArray{me, QJsonObject{{"userId", "u2"}, {"name", ""}}}}}
        << "Пользователь";
    QTest::newRow("only me") << QJsonObject{{"members", QJsonArray{me}}} << "Чат";
    QTest::newRow("no members") << QJsonObject{{"type", "GROUP"}} << "Чат";
    // A value of the wrong type is treated like an empty list, so a malformed chat still gets a
    // name to show.
    QTest::newRow("members not a list") << QJsonObject{{"members", "x"}} << "Чат";
}

void TestMessageActions::forwardName()
{
    QFETCH(QJsonObject, chat);
    QFETCH(QString, name);
    QCOMPARE(ChatScreenState::forwardName(chat, QStringLiteral("me")), name);
}

void TestMessageActions::forwardIsReadInTheTargetChat_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("caption");
    QTest::newRow("text") << "TEXT"
                          << "Переслано из другой группы"
                          << "";
    QTest::newRow("picture with a caption") << "IMAGE"
                                            << "forwarded.png"
                                            << "подпись остаётся";
}

void TestMessageActions::forwardIsReadInTheTargetChat()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, caption);
    // A new group for each row, so that whatever the peer receives there can only be this row's
    // forward.
    const QString target = newGroup(QStringLiteral("Куда пересылать"));
    QVERIFY(!target.isEmpty());
    auto state = openChat();
    QVERIFY(state);
    if (caption.isEmpty()) {
        QVERIFY(!m_server.sendMessage(m_alice, m_chatId, content, type).isEmpty());
    } else {
        // A picture with a caption, as the composer sends it; the open chat
        // takes in its copy.
        SocketService::instance().emitEvent(
            QStringLiteral("sendMessage"),
            QJsonObject{{"chatId", m_chatId},
                        {"senderId", m_alice.userId},
                        {"type", type},
                        {"content", EncryptionService::encryptMessage(content, m_chatId)},
                        {"caption", caption},
                        {"tempId", "temp_caption"}});
    }
    // The chat is new, so exactly one row means that the message has arrived, whichever way it was
    // sent.
    QTRY_VERIFY_WITH_TIMEOUT(state->messages()->rowCount() == 1, 10000);
    // Taken from the model, because sending over the socket returns no id.
    const QString id = state->messages()->row(0).id;
    QVERIFY(!id.isEmpty());
    QCOMPARE(state->messages()->row(0).caption, caption);

    QSignalSpy selectors(state.get(), &ChatScreenState::forwardSelectorRequested);
    choose(*state, id, QStringLiteral("forward"));
    QTRY_COMPARE_WITH_TIMEOUT(selectors.size(), 1, 10000);
    // Every chat, the open one included, by name.
    QStringList names;
    QStringList ids;
    for (const QVariant &row : selectors.first().first().toList()) {
        names << row.toMap().value("name").toString();
        ids << row.toMap().value("chatId").toString();
        // The first character of the name: "Куда пересылать" gives "К".
        QCOMPARE(row.toMap().value("initial").toString(), names.last().left(1));
    }
    QVERIFY(ids.contains(target));
    QVERIFY(ids.contains(m_chatId));
    QCOMPARE(names.at(ids.indexOf(target)), QStringLiteral("Куда пересылать"));

    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // Lower bound for the temporary id, which is checked against the clock further down.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int rows = state->messages()->rowCount();
    state->forwardTo(target);
    QCOMPARE(sent.size(), 1);
    const QJsonObject payload = sent.first().first().toJsonObject();
    // The whole set of keys is compared, so an extra one fails too. The caption in particular is
    // not sent along.
    QStringList keys = payload.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"chatId", "content", "senderId", "tempId", "type"}));
    QCOMPARE(payload.value("chatId").toString(), target);
    QCOMPARE(payload.value("senderId").toString(), m_alice.userId);
    QCOMPARE(payload.value("type").toString(), type);
    bool isNumber = false;
    // The temporary id is a time in milliseconds written as text. It has to parse as a number and
    // lie between the moment before forwarding and now.
    const qint64 tempId = payload.value("tempId").toString().toLongLong(&isNumber);
    QVERIFY(isNumber && tempId >= before && tempId <= QDateTime::currentMSecsSinceEpoch());
    // Decrypted with the target's id and not with that of the open chat: the content must be
    // encrypted anew for the target, or its members could not read it.
    QCOMPARE(EncryptionService::decryptMessage(payload.value("content").toString(), target),
             content);
    QCOMPARE(texts(notices), QStringList{QStringLiteral("Сообщение переслано")});
    // No row is added to the open chat.
    QCOMPARE(state->messages()->rowCount(), rows);

    // The peer reads it with the target chat's own key.
    QTRY_VERIFY_WITH_TIMEOUT(!m_peer->received(target).isEmpty(), 10000);
    const QJsonObject arrived = m_peer->received(target).first();
    QCOMPARE(arrived.value("received").toString(), content);
    QCOMPARE(arrived.value("type").toString(), type);
    // isNull() is false for a missing key, so the peer has to report the caption explicitly as
    // null. The picture's caption stays behind in the source chat.
    QVERIFY(arrived.value("caption").isNull());
}

// Screenshots ------------------------------------------------------------

void TestMessageActions::screenshots()
{
    // The macro has to expand to a string literal, as it is joined with the path at compile time.
    const QString dir = QStringLiteral(NIMBO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString picture = m_files.filePath(QStringLiteral("photo.png"));
    QVERIFY(
        MediaSamples::writeFile(picture, MediaSamples::encoded(MediaSamples::picture(900, 600))));
    const QString key = MediaSamples::upload(picture, QStringLiteral("photo.png"));
    QVERIFY(!key.isEmpty());
    // All three messages are sent before the window is loaded, so they come with the history, and
    // the wait for three rows below knows when it is complete.
    const QString theirs = peerSends(
        QStringLiteral("Посмотри **план** на завтра:\n> сначала встреча, потом обед"), m_chatId);
    const QString photo = aliceSends(key, QStringLiteral("IMAGE"));
    const QString mine = aliceSends(QStringLiteral("Отлично, буду!"));
    QVERIFY(!theirs.isEmpty() && !photo.isEmpty() && !mine.isEmpty());
    // Gives the forward list a second chat besides the open one.
    QVERIFY(!newGroup(QStringLiteral("Рабочая группа")).isEmpty());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Must be set before load(), because the properties are applied while the root object is being
    // created.
    engine.setInitialProperties({{"chatId", m_chatId}, {"currentUserId", m_alice.userId}});
    engine.load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/chat/chat_screen_harness.qml")));
    // A QML error does not stop load() with a failure code; it shows as an empty list of root
    // objects.
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *state = window->findChild<ChatScreenState *>(QStringLiteral("chatState"));
    QVERIFY(state);
    QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->messages()->rowCount() == 3, 10000);

    // Looked up by object name on each use, so no pointer is kept between steps.
    const auto popup = [&](const char *name) { return window->findChild<QObject *>(name); };
    const auto shot = [&](const char *name, const QString &file) {
        // Once the popup has faded in.
        QTRY_COMPARE(popup(name)->property("opacity").toReal(), 1.0);
        window->grabWindow().save(dir + QLatin1Char('/') + file + QStringLiteral(".png"));
    };
    // Waits until the popup is gone, as one that is still fading out would appear in the next
    // picture.
    const auto closePopup = [&](const char *name) {
        QMetaObject::invokeMethod(popup(name), "close");
        QTRY_VERIFY(!popup(name)->property("visible").toBool());
    };
    // An entry of the menu of a row, chosen as a user does.
    const auto choose = [&](const QString &id, const QString &action) {
        // Inside this test, this lambda hides the class's choose(). It clicks the real entry in
        // the menu, so the QML wiring is exercised as well, and it waits for the menu to open
        // before the click and to vanish after it.
        state->_showMessageOptions(rowOf(*state, id));
        QTRY_VERIFY(popup("messageMenu")->property("opened").toBool());
        QuickUi::click(window, QuickUi::find(window, QStringLiteral("messageOption_") + action));
        QTRY_VERIFY(!popup("messageMenu")->property("visible").toBool());
    };

    // The item may not exist yet, so it is looked for before its property is read. Without waiting
    // for "ready", the picture could be missing from the screenshot.
    QTRY_VERIFY_WITH_TIMEOUT(
        QuickUi::find(window, QStringLiteral("imageContent"))
            && QuickUi::find(window, QStringLiteral("imageContent"))->property("ready").toBool(),
        10000);
    window->grabWindow().save(dir + QStringLiteral("/actions-00-conversation.png"));

    // The menu of a text, opened by a right click on the bubble.
    QTRY_VERIFY(!QuickUi::findAll(window->contentItem(), "messageText").isEmpty());
    QuickUi::click(window, QuickUi::findAll(window->contentItem(), "messageText").first(),
                   Qt::RightButton);
    QTRY_VERIFY(popup("messageMenu")->property("opened").toBool());
    shot("messageMenu", QStringLiteral("actions-01-menu-text"));
    closePopup("messageMenu");

    // The picture's.
    state->_showMessageOptions(rowOf(*state, photo));
    QTRY_VERIFY(popup("messageMenu")->property("opened").toBool());
    shot("messageMenu", QStringLiteral("actions-02-menu-picture"));
    closePopup("messageMenu");

    // The delete dialog of the user's own message.
    choose(mine, QStringLiteral("delete"));
    QTRY_VERIFY(popup("deleteDialog")->property("opened").toBool());
    // The button must be visible for the user's own message and hidden for the peer's, which is
    // the rule of deleteDialog() seen on screen.
    QVERIFY(QuickUi::find(window, QStringLiteral("deleteForEveryone"))->isVisible());
    shot("deleteDialog", QStringLiteral("actions-03-delete-mine"));
    QuickUi::click(window, QuickUi::find(window, QStringLiteral("deleteCancel")));
    QTRY_VERIFY(!popup("deleteDialog")->property("visible").toBool());

    // And of the other member's: for the user only.
    choose(theirs, QStringLiteral("delete"));
    QTRY_VERIFY(popup("deleteDialog")->property("opened").toBool());
    QVERIFY(!QuickUi::find(window, QStringLiteral("deleteForEveryone"))->isVisible());
    shot("deleteDialog", QStringLiteral("actions-04-delete-theirs"));
    closePopup("deleteDialog");

    // The forward list, at 70 % of the window.
    choose(theirs, QStringLiteral("forward"));
    QTRY_VERIFY_WITH_TIMEOUT(popup("forwardSheet")->property("opened").toBool(), 10000);
    // Both sides are rounded, since 70 % of the height is rarely a whole number: 801 gives 560.7,
    // compared as 561.
    QCOMPARE(qRound(popup("forwardSheet")->property("height").toReal()),
             qRound(window->height() * 0.7));
    QTRY_VERIFY(QuickUi::find(window, QStringLiteral("forwardChat_") + m_chatId));
    shot("forwardSheet", QStringLiteral("actions-05-forward"));
    closePopup("forwardSheet");

    // The text to select from.
    choose(theirs, QStringLiteral("select"));
    QTRY_VERIFY(popup("textSelectionDialog")->property("opened").toBool());
    // Selects everything, so that the picture shows the text as selectable.
    QMetaObject::invokeMethod(QuickUi::find(window, QStringLiteral("selectableText")), "selectAll");
    shot("textSelectionDialog", QStringLiteral("actions-06-select-text"));
    closePopup("textSelectionDialog");
    qInfo().noquote() << "screenshots:" << dir;
}

// The clipboard and the QML window need a GUI application, so the variant without one would not do
// here.
QTEST_MAIN(TestMessageActions)
#include "tst_message_actions.moc"
