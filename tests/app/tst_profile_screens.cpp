#include "app/app_state.h"
#include "core/config.h"
#include "core/localization_service.h"
#include "core/token_service.h"
#include "core/translation_service.h"
#include "reference_server.h"
#include "test_profile.h"
#include "../e2e/e2e_app.h"

#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

// What a user sees of the profiles, the settings, the chat list's search and
// drawer, the channel dialog and a chat opened by a link, in the real root
// view under the test session's display. The screenshots land in the folder
// named in the output.
class TestProfileScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase()
    {
        LocalizationService::instance().setLocale(QStringLiteral("ru"));
        TranslationService::instance().setTargetLanguage(QStringLiteral("ru"));
    }
    void screens();

private:
    // A picture in the server's file store; its key.
    QString storePicture(const QColor &color, const QString &label);
    void click(E2eApp &app, const QString &name)
    {
        // The page stack takes no clicks while a page still slides in (the
        // main screen replacing the splash, for one).
        QTRY_VERIFY(app.settled());
        // A screen made anew (the layout changed) shows its rows once loaded.
        QTRY_VERIFY2(app.find(name), qPrintable(name));
        QQuickItem *target = app.find(name);
        QuickUi::click(app.window(), target);
    }
    // (A closed dialog or floating window is checked as gone, not as hidden:
    // until its closing has run it still takes the clicks meant for what
    // lies under it.)
    static bool shown(E2eApp &app, const QString &name)
    {
        QQuickItem *item = app.find(name);
        return item && item->isVisible();
    }

    ReferenceServer m_server;
};

void TestProfileScreens::initTestCase()
{
    QVERIFY(m_server.start());
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();
}

QString TestProfileScreens::storePicture(const QColor &color, const QString &label)
{
    QImage image(480, 480, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(72);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, label);
    painter.end();
    QString key;
    for (int i = 0; i < 4; ++i)
        key += QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
    key += QStringLiteral(".png");
    image.save(m_server.dataDir() + QStringLiteral("/files/") + key, "PNG");
    return key;
}

void TestProfileScreens::screens()
{
    const auto alice
        = m_server.signUp(QStringLiteral("+79007771001"), QStringLiteral("alice_screens"));
    const auto bogdan = m_server.signUp(QStringLiteral("+79007771002"), QStringLiteral("Bogdan"));
    m_server.signUp(QStringLiteral("+79007771003"), QStringLiteral("Bobby"));
    m_server.request("PUT", QStringLiteral("/auth/profile/") + alice.userId,
                     {{QStringLiteral("name"), QStringLiteral("Алиса Нимбо")},
                      {QStringLiteral("bio"), QStringLiteral("Люблю горы и хороший кофе")},
                      {QStringLiteral("avatarUrl"), storePicture(QColor(0x7B, 0x68, 0xEE), "A")}},
                     alice.token);
    m_server.request("PUT", QStringLiteral("/auth/profile/") + bogdan.userId,
                     {{QStringLiteral("bio"), QStringLiteral("Фотограф")},
                      {QStringLiteral("avatarUrl"), storePicture(QColor(0x20, 0xB2, 0xAA), "B")}},
                     bogdan.token);
    const QString chatId
        = m_server
              .request("POST", QStringLiteral("/chats"),
                       {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                        {QStringLiteral("memberIds"), QJsonArray{alice.userId, bogdan.userId}}},
                       alice.token)
              .value(QStringLiteral("id"))
              .toString();
    m_server.sendMessage(bogdan, chatId, storePicture(QColor(0xE8, 0x45, 0x7A), "1"),
                         QStringLiteral("IMAGE"));
    m_server.sendMessage(bogdan, chatId, storePicture(QColor(0xE8, 0xA2, 0x3A), "2"),
                         QStringLiteral("IMAGE"));
    m_server.sendMessage(alice, chatId, storePicture(QColor(0x3B, 0xA5, 0x5D), "3"),
                         QStringLiteral("IMAGE"));
    m_server.sendMessage(bogdan, chatId, QStringLiteral("0123456789abcdef0123456789abcdef.pdf"),
                         QStringLiteral("FILE"));
    m_server.sendMessage(bogdan, chatId, QStringLiteral("Привет! Посмотри фото"));

    TestProfile profile(m_server.url());
    QVERIFY(awaitTask(TokenService::saveToken(alice.token, alice.userId)));
    E2eApp app;
    QVERIFY(app.start());
    app.window()->resize(1200, 820);
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("chatRow_0")), 10000);
    auto *listState = app.find<QObject>(QStringLiteral("chatListState"));
    QVERIFY(listState);
    QTRY_COMPARE(listState->property("drawerName").toString(), QStringLiteral("Алиса Нимбо"));

    // The drawer.
    click(app, QStringLiteral("menuButton"));
    QTRY_VERIFY(shown(app, QStringLiteral("drawerProfile")));
    QTest::qWait(700);
    app.screenshot(QStringLiteral("profile-01-drawer"));

    // The channel dialog, from the drawer.
    click(app, QStringLiteral("drawerCreateChannel"));
    QTRY_VERIFY(shown(app, QStringLiteral("createChannelDialog")));
    auto *dialogState = app.find<QObject>(QStringLiteral("createChannelState"));
    QVERIFY(dialogState);
    dialogState->setProperty("name", QStringLiteral("Горные тропы"));
    dialogState->setProperty("link", QStringLiteral("mountain_trails"));
    QTest::qWait(600);
    app.screenshot(QStringLiteral("profile-02-channel-dialog"));
    click(app, QStringLiteral("channelCancel"));
    QTRY_VERIFY(!app.find(QStringLiteral("createChannelDialog")));

    // Search with both captions.
    click(app, QStringLiteral("searchButton"));
    QTRY_VERIFY(shown(app, QStringLiteral("searchField")));
    QuickUi::type(app.window(), QStringLiteral("bo"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(app, QStringLiteral("globalCaption")), 5000);
    QVERIFY(shown(app, QStringLiteral("myChatsCaption")));
    QTest::qWait(500);
    app.screenshot(QStringLiteral("profile-03-search"));
    click(app, QStringLiteral("searchBackButton"));
    QTRY_VERIFY(shown(app, QStringLiteral("chatList")));

    // The own profile, a floating window of the rail.
    click(app, QStringLiteral("railItem_4"));
    QTRY_VERIFY(shown(app, QStringLiteral("profileScreen")));
    QTRY_COMPARE(app.find<QObject>(QStringLiteral("profileState"))->property("name").toString(),
                 QStringLiteral("Алиса Нимбо"));
    QTest::qWait(900);
    app.screenshot(QStringLiteral("profile-04-own-view"));
    click(app, QStringLiteral("editButton"));
    QTRY_VERIFY(shown(app, QStringLiteral("saveChangesButton")));
    QTest::qWait(400);
    app.screenshot(QStringLiteral("profile-05-own-edit"));
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTRY_VERIFY(!app.find(QStringLiteral("profileScreen")));

    // The settings and the language sheet.
    click(app, QStringLiteral("railItem_3"));
    QTRY_VERIFY(shown(app, QStringLiteral("settingsScreen")));
    QTest::qWait(600);
    app.screenshot(QStringLiteral("profile-06-settings"));
    click(app, QStringLiteral("languageRow"));
    QTRY_VERIFY(shown(app, QStringLiteral("language_de")));
    QTest::qWait(600);
    app.screenshot(QStringLiteral("profile-07-language-sheet"));
    click(app, QStringLiteral("language_de"));
    QTRY_VERIFY(!shown(app, QStringLiteral("languageList")));
    QTRY_COMPARE(app.find(QStringLiteral("settingsTitle"))->property("text").toString(),
                 QStringLiteral("Settings"));
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTRY_VERIFY(!app.find(QStringLiteral("settingsScreen")));
    // A new floating window is a new screen: Russian shows as chosen again.
    click(app, QStringLiteral("railItem_3"));
    QTRY_VERIFY(shown(app, QStringLiteral("settingsScreen")));
    QCOMPARE(app.find(QStringLiteral("languageRow"))->property("subtitle").toString(),
             QStringLiteral("Русский (Russian)"));
    // Nothing in the fresh window has the keyboard yet: a click beside it
    // closes it.
    QTest::mouseClick(app.window(), Qt::LeftButton, {}, QPoint(10, app.window()->height() / 2));
    QTRY_VERIFY(!app.find(QStringLiteral("settingsScreen")));

    // The navigation in English, in the narrow layout's bottom bar.
    app.window()->resize(480, 860);
    QTRY_VERIFY(shown(app, QStringLiteral("bottomBar")));
    auto *main = app.find<QObject>(QStringLiteral("mainState"));
    QVERIFY(main);
    const QVariantList sections = main->property("sections").toList();
    QCOMPARE(sections.value(0).toMap().value(QStringLiteral("label")).toString(),
             QStringLiteral("Chats"));
    QCOMPARE(sections.value(3).toMap().value(QStringLiteral("label")).toString(),
             QStringLiteral("Settings"));
    QTest::qWait(700);
    app.screenshot(QStringLiteral("profile-08-navigation-in-english"));
    LocalizationService::instance().setLocale(QStringLiteral("ru"));
    app.window()->resize(1200, 820);
    QTRY_VERIFY(shown(app, QStringLiteral("conversationPane")));

    // The user profile, from the conversation's title.
    click(app, QStringLiteral("chatRow_0"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(app, QStringLiteral("chatTitle")), 5000);
    click(app, QStringLiteral("chatTitle"));
    QTRY_VERIFY(shown(app, QStringLiteral("userProfileScreen")));
    auto *userState = app.find<QObject>(QStringLiteral("userProfileState"));
    QVERIFY(userState);
    QTRY_COMPARE_WITH_TIMEOUT(userState->property("tabTitles").toStringList().value(0),
                              QStringLiteral("МЕДИА (3)"), 10000);
    QTRY_VERIFY(shown(app, QStringLiteral("mediaCell_2")));
    QTest::qWait(1200);
    app.screenshot(QStringLiteral("profile-09-user-profile-media"));
    click(app, QStringLiteral("tab_1"));
    QTest::qWait(600);
    app.screenshot(QStringLiteral("profile-10-user-profile-files"));
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTRY_VERIFY(!app.find(QStringLiteral("userProfileScreen")));

    // A chat opened by a link.
    QVERIFY(deepLinkHandler);
    deepLinkHandler(QUrl(QStringLiteral("nimbomessenger://resolve?domain=bobby")));
    QTRY_VERIFY_WITH_TIMEOUT(
        app.find(QStringLiteral("chatScreen"))
            && app.find<QObject>(QStringLiteral("navigator"))->property("depth").toInt() == 2,
        10000);
    QTest::qWait(900);
    app.screenshot(QStringLiteral("profile-11-chat-opened-by-link"));
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestProfileScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_profile_screens.moc"
