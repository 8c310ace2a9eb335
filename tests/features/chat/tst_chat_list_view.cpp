/*
 * Creates two users and thirty group chats on a reference server, shows the first user's list in a
 * real window, then lets a bare socket client write as the second user. What the list showed
 * before the message is compared with what it shows after: model signals, row position and open
 * chat. The order matters: chats and token come before the engine loads the screen, and the list
 * must be filled and the socket connected before the peer writes. Rows are found by chat id
 * through rowOf.
 */
#include "core/api_client.h"
#include "core/encryption_service.h"
#include "core/socket_service.h"
#include "core/socketio/client.h"
#include "core/token_service.h"
#include "features/chat/chat_list_screen.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtTest>

// The real chat list screen over the reference server: a reload brought by a
// new message changes the rows in place instead of starting the list anew.
class TestChatListView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void newMessageKeepsScrollAndSelection();

private:
    ReferenceServer m_server;
};

void TestChatListView::initTestCase()
{
    QVERIFY(m_server.start());
}

namespace {

// The delegate of a chat among those the list has made, or null.
QQuickItem *rowOf(QQuickItem *list, const QString &chatId)
{
    // The rows are children of the list's content item, not of the list itself. Children without a
    // chatId property give an empty string, which matches no real id.
    const auto content = list->property("contentItem").value<QQuickItem *>();
    for (QQuickItem *row : content->childItems()) {
        if (row->property("chatId").toString() == chatId && row->isVisible())
            return row;
    }
    return nullptr;
}

} // namespace

void TestChatListView::newMessageKeepsScrollAndSelection()
{
    const QJsonObject meAnswer
        = m_server.request("POST", QStringLiteral("/test/users"), {{"name", "Обзор"}});
    const QJsonObject otherAnswer
        = m_server.request("POST", QStringLiteral("/test/users"), {{"name", "Собеседник"}});
    const QString meToken = meAnswer.value("accessToken").toString();
    const QString me = meAnswer.value("user").toObject().value("id").toString();
    const QString otherToken = otherAnswer.value("accessToken").toString();
    const QString other = otherAnswer.value("user").toObject().value("id").toString();
    // Enough groups that the list scrolls; the newest stands first.
    QStringList chatIds;
    // The names run from "Группа 00" to "Группа 29". As each id is prepended, index k of chatIds
    // holds group 29 - k: index 0 is group 29, index 12 is group 17 and index 25 is group 04.
    for (int i = 0; i < 30; ++i) {
        const QJsonObject chat = m_server.request(
            "POST", QStringLiteral("/chats"),
            {{"type", "GROUP"},
             {"name", QStringLiteral("Группа %1").arg(i, 2, 10, QLatin1Char('0'))},
             {"memberIds", QJsonArray{me, other}}},
            meToken);
        chatIds.prepend(chat.value("id").toString());
        QVERIFY(!chatIds.first().isEmpty());
    }

    // Declared before the engine, so it is destroyed after it: the window goes first, the profile
    // last.
    TestProfile profile(m_server.url());
    QVERIFY(awaitTask(TokenService::saveToken(meToken, me)));
    ApiClient::instance().setToken(meToken);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(R"(
        import QtQuick
        import Nimbo.Chat
        Window {
            width: 1200; height: 700; visible: true
            ChatListScreen { anchors.fill: parent }
        })");
    // value(0) gives null when the QML fails to load, so the next check fails instead of an index
    // running past the end.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *state = window->findChild<ChatListScreenState *>(QStringLiteral("chatListState"));
    QVERIFY(state);
    QQuickItem *list = QuickUi::find(window, QStringLiteral("chatList"));
    QVERIFY(list);
    QTRY_COMPARE_WITH_TIMEOUT(state->count(), 30, 10000);
    // The peer's message reaches the list over this socket, so nothing may be written before it is
    // up.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 15000);
    QCOMPARE(state->chats()->data(state->chats()->index(0), ChatListModel::ChatIdRole).toString(),
             chatIds.first());

    // Scrolled down to the twelfth chat, with the fourteenth open.
    const QString firstVisible = chatIds.at(12);
    const QString selected = chatIds.at(14);
    const QString written = chatIds.at(25);
    // The height is read while row 0 still exists, since the list may release it once it is
    // scrolled away. Rows 0 to 11 go above the edge, which puts index 12 at the top, given rows of
    // equal height.
    list->setProperty("contentY", rowOf(list, chatIds.at(0))->height() * 12);
    QTRY_VERIFY(rowOf(list, firstVisible));
    QQuickItem *selectedRow = rowOf(list, selected);
    QVERIFY(selectedRow);
    QuickUi::click(window, selectedRow);
    QTRY_COMPARE(state->selectedChat().value("chatId").toString(), selected);
    QTRY_VERIFY(rowOf(list, selected)->property("selected").toBool());
    // Taken in scene coordinates, so both the row's place in the content and the scroll offset
    // count.
    const qreal yBefore = rowOf(list, firstVisible)->mapToScene({0, 0}).y();

    // Watched from here on, so that the signals of the first load are not counted.
    QSignalSpy resets(state->chats(), &QAbstractItemModel::modelReset);
    QSignalSpy moves(state->chats(), &QAbstractItemModel::rowsMoved);

    // The other member writes in a chat further down: it moves to the top.
    SocketIo::Options options;
    options.query.addQueryItem(QStringLiteral("userId"), other);
    options.auth = {{QStringLiteral("token"), otherToken}};
    options.reconnection = false;
    SocketIo::Client peer(m_server.url(), options);
    QSignalSpy peerUp(&peer, &SocketIo::Client::connected);
    QVERIFY(peerUp.wait(10000));
    // The content is encrypted with the chat's id, while the preview is compared with the plain
    // text below, so the list has to decrypt it.
    peer.emitEvent(QStringLiteral("sendMessage"),
                   QJsonObject{{"chatId", written},
                               {"senderId", other},
                               {"type", "TEXT"},
                               {"content", EncryptionService::encryptMessage("Наверх", written)}});
    QTRY_COMPARE_WITH_TIMEOUT(
        state->chats()->data(state->chats()->index(0), ChatListModel::ChatIdRole).toString(),
        written, 10000);

    // A reset would also bring the chat to the top, so the order alone proves little. One move and
    // no reset show that row 25 travelled to row 0.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(moves.count(), 1);
    QCOMPARE(state->count(), 30);
    QCOMPARE(state->chats()->data(state->chats()->index(0), ChatListModel::PreviewRole).toString(),
             QStringLiteral("Наверх"));
    // The same row at the same place, the same chat open and marked.
    QVERIFY(rowOf(list, firstVisible));
    // Rows 0 to 24 each went down by one, so the first visible chat is now at index 13. It keeps
    // its y only if the view made up for that one row.
    QCOMPARE(rowOf(list, firstVisible)->mapToScene({0, 0}).y(), yBefore);
    QCOMPARE(state->selectedChat().value("chatId").toString(), selected);
    QVERIFY(rowOf(list, selected)->property("selected").toBool());
}

QTEST_MAIN(TestChatListView)
#include "tst_chat_list_view.moc"
