/*
 * Drives the assistant's section of the running main screen with mouse and key events against a
 * reference server, then checks both the state object and the visible items. init() gives each
 * test a new signed-in user and a profile; the test stores its chats on the server and only then
 * calls open(), which loads the QML harness and returns once a chat has loaded. The helpers that
 * find, click and photograph items all work on the window that open() stored, so they must not be
 * used before it. cleanup() takes the screen down before the profile.
 */
#include "ai_test_support.h"
#include "core/api_client.h"
#include "core/token_service.h"
#include "features/ai/nimbo_ai_screen.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The real assistant screen inside the real main screen, under Xvfb, driven
// with the mouse; every step a user sees is saved as a screenshot.
class TestAiScreenView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aUsersSession();
    void markdownAnswersAndLiteralQuestions();

private:
    // Call it after the test has stored its chats, because the screen reads them as it starts.
    // False means that there was no window, no main state, or no loaded chat within ten seconds.
    bool open(int width, int height);
    QQuickItem *item(const QString &name) const { return QuickUi::find(m_window, name); }
    // Looked up anew for each use instead of being kept, since a resize can put the other layout's
    // state in charge. Null while no section is visible.
    NimboAiScreenState *state() const;
    void click(QQuickItem *target) const { QuickUi::click(m_window, target); }
    void shot(const QString &name) const;
    // Waits for the answer in that row to be complete.
    void waitForAnswer(int row) const;

    // One server for the whole run, started in initTestCase(). The tests stay apart because each
    // has its own user.
    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to m_engine as its root object, so it is valid only from open() until cleanup()
    // resets both.
    QQuickWindow *m_window = nullptr;
    AiTest::User m_user;
};

namespace {

QString screenshotDir()
{
    // An unset and an empty variable both come back as an empty string, so either one falls back
    // to the build folder.
    const QString fromEnv = qEnvironmentVariable("NIMBO_SCREENSHOT_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(NIMBO_BINARY_DIR "/screenshots") : fromEnv;
}

QVariant roleOf(NimboAiScreenState *state, int row, AiMessageListModel::Role role)
{
    return state->messages()->data(state->messages()->index(row), role);
}

} // namespace

void TestAiScreenView::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestAiScreenView::init()
{
    AiTest::pointClientAt(m_server);
    m_profile = std::make_unique<TestProfile>(m_server.url());
    m_user = AiTest::newUser(m_server, QStringLiteral("Анна"));
    // Saved and also set in the client before the test body runs, so that the screen started by
    // open() finds a signed-in user.
    QVERIFY(awaitTask(TokenService::saveToken(m_user.token, m_user.id)));
    ApiClient::instance().setToken(m_user.token);
}

void TestAiScreenView::cleanup()
{
    // The engine owns the window and the states in it. Resetting it first means nothing of the
    // screen is still alive when the profile goes, and m_window must be cleared because it would
    // dangle.
    m_engine.reset();
    m_window = nullptr;
    m_profile.reset();
}

bool TestAiScreenView::open(int width, int height)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->load(
        QUrl::fromLocalFile(QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/ai/ai_harness.qml")));
    m_window = m_engine->rootObjects().isEmpty()
        ? nullptr
        : qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    if (!m_window || !QTest::qWaitForWindowExposed(m_window))
        return false;
    // The size decides which layout is in use: 480 gives the narrow one in these tests, 1200 the
    // wide one.
    m_window->resize(width, height);
    // The assistant's section, as a tap on its navigation entry chooses it.
    QObject *main = QuickUi::find(m_window, QStringLiteral("mainScreen"))
                        ->findChild<QObject *>(QStringLiteral("mainState"));
    if (!main)
        return false;
    main->setProperty("selectedIndex", 2);
    // All three conditions are needed. state() is null until a section is visible, the chat id is
    // empty until a chat is chosen, and the id is already set while that chat's messages are still
    // loading; a test that went on then would count too few rows.
    return QTest::qWaitFor(
        [&] {
            return state() && !state()->currentChatIdText().isEmpty() && !state()->isLoadingChat();
        },
        10000);
}

NimboAiScreenState *TestAiScreenView::state() const
{
    // The narrow and the wide layouts each have their own section.
    for (QQuickItem *screen : QuickUi::findAll(m_window->contentItem(), "nimboAiScreen")) {
        if (screen->isVisible())
            return screen->findChild<NimboAiScreenState *>(QStringLiteral("aiState"));
    }
    return nullptr;
}

void TestAiScreenView::shot(const QString &name) const
{
    QDir().mkpath(screenshotDir());
    // Two frames, so that animations and text layout have settled.
    QTest::qWait(450);
    const QString path = screenshotDir() + QStringLiteral("/ai-") + name + QStringLiteral(".png");
    // A failing QVERIFY leaves only this helper: the test is marked as failed, but its caller runs
    // on.
    QVERIFY(m_window->grabWindow().save(path));
    qInfo().noquote() << "screenshot:" << path;
}

void TestAiScreenView::waitForAnswer(int row) const
{
    // Stricter than waiting for text: an answer that is still growing, or that broke off, does not
    // show its actions. The row count comes first because the answer's row may not exist yet.
    QTRY_VERIFY_WITH_TIMEOUT(
        state()->messages()->rowCount() > row
            && roleOf(state(), row, AiMessageListModel::ShowActionsRole).toBool(),
        10000);
}

void TestAiScreenView::aUsersSession()
{
    AiTest::makeChat(m_server, m_user, QStringLiteral("Рецепт борща"));
    // The newest chat is opened at the start, so this one carries the session. The chat made
    // before it stays second in the list, and is the one renamed and chosen at the end.
    AiTest::makeChat(m_server, m_user, QStringLiteral("Идеи для отпуска на море летом 2027 года"));
    QVERIFY(open(480, 800));

    // A fast question, typed and sent with the button.
    QQuickItem *input = item(QStringLiteral("aiInput"));
    QVERIFY(input);
    click(input);
    QuickUi::type(m_window, QStringLiteral("Hi"));
    // Return breaks the line and does not send: the field then holds both lines and the list is
    // still empty.
    QTest::keyClick(m_window, Qt::Key_Return);
    QuickUi::type(m_window, QStringLiteral("what can you do?"));
    QCOMPARE(state()->inputText(), QStringLiteral("Hi\nwhat can you do?"));
    QCOMPARE(state()->messages()->rowCount(), 0);
    click(item(QStringLiteral("sendButton")));
    // Each exchange adds two rows. This one fills 0 and 1, the smart question 2 and 3, the English
    // one 4 and 5.
    QTRY_COMPARE(state()->messages()->rowCount(), 2);
    waitForAnswer(1);
    QVERIFY(state()->inputText().isEmpty());
    shot(QStringLiteral("01-narrow-fast-answer"));

    // Smart mode: the reasoning streams first, the chip shows while it does.
    click(item(QStringLiteral("modeSwitch")));
    QTRY_COMPARE(item(QStringLiteral("modeLine"))->property("text").toString(),
                 QStringLiteral("Nimbo Smart 🧠"));
    // Holds the next answer part-way until the release request below. Without the hold it could
    // end before the loader, the chip and the reasoning sheet are looked at. The hold must come
    // late enough for some content to have arrived after the reasoning, as the wait on row 3 asks
    // for it.
    AiTest::shapeNext(m_server, {{QStringLiteral("stallAfter"), 26}});
    state()->setInputText(QStringLiteral("Почему небо голубое?"));
    click(item(QStringLiteral("sendButton")));
    QTRY_VERIFY(state()->messages()->rowCount() == 4
                && !roleOf(state(), 3, AiMessageListModel::ContentRole).toString().isEmpty());
    QVERIFY(state()->isGenerating());
    QTRY_VERIFY(item(QStringLiteral("miniLoader"))->isVisible());
    // Rows share the chip's object name, so it is picked by visibility; with several visible, the
    // last one found would be clicked.
    QQuickItem *chip = nullptr;
    for (QQuickItem *candidate : QuickUi::findAll(m_window->contentItem(), "reasoningChip")) {
        if (candidate->isVisible())
            chip = candidate;
    }
    QVERIFY(chip);
    shot(QStringLiteral("02-narrow-smart-streaming"));

    click(chip);
    // The text is not found until the sheet is open, hence the null test before isVisible() on
    // every try.
    QTRY_VERIFY(item(QStringLiteral("reasoningText"))
                && item(QStringLiteral("reasoningText"))->isVisible());
    QTRY_VERIFY(item(QStringLiteral("reasoningText"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("Вопрос: «Почему небо голубое?»")));
    shot(QStringLiteral("03-reasoning-sheet"));
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(state()->shownReasoning().isEmpty());
    m_server.request("POST", QStringLiteral("/test/ai/release"));
    QTRY_VERIFY(!state()->isGenerating());
    click(item(QStringLiteral("modeSwitch")));
    QTRY_VERIFY(!state()->isSmart());

    // An English answer, translated with its action and copied translated.
    state()->setInputText(QStringLiteral("en: hello friend, how is the weather today?"));
    click(item(QStringLiteral("sendButton")));
    waitForAnswer(5);
    QQuickItem *lastAnswer = item(QStringLiteral("aiMessage_5"));
    QVERIFY(lastAnswer);
    QQuickItem *translate = QuickUi::find(lastAnswer, QStringLiteral("translateAction"));
    QVERIFY(translate && translate->isVisible());
    // The list followed the answer to its end, action row included.
    QQuickItem *list = item(QStringLiteral("aiMessageList"));
    // At the very end, the top of the view plus its height equals the origin plus the content plus
    // the bottom margin. For example, with origin 0, content 1500, margin 120 and height 600,
    // contentY has to be 1020. The origin is included because a list view may move it away from 0.
    QTRY_COMPARE(list->property("contentY").toReal() + list->height(),
                 list->property("originY").toReal() + list->property("contentHeight").toReal()
                     + list->property("bottomMargin").toReal());
    click(translate);
    QTRY_VERIFY(roleOf(state(), 5, AiMessageListModel::IsTranslatedRole).toBool());
    QTRY_VERIFY(QuickUi::find(lastAnswer, QStringLiteral("translatedLabel"))->isVisible());
    // Taken from the model and compared with the clipboard below, so the copy action has to take
    // what the bubble shows and not the English original.
    const QString translation = roleOf(state(), 5, AiMessageListModel::ShownTextRole).toString();
    QVERIFY(translation.contains(QStringLiteral("привет друг")));
    click(QuickUi::find(lastAnswer, QStringLiteral("copyAction")));
    QCOMPARE(QGuiApplication::clipboard()->text(), translation);
    QTRY_VERIFY(item(QStringLiteral("notice"))->isVisible());
    QCOMPARE(item(QStringLiteral("notice"))->property("text").toString(), AiTexts::kCopied);
    shot(QStringLiteral("04-narrow-translated-copied"));
    // The notice goes after a second.
    QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("notice"))->isVisible(), 1500);

    // Wide: the rail beside the section, the input row lower. The main
    // screen builds its wide layout with sections of its own: this one loads
    // the chat as the server keeps it, without the broken answer.
    m_window->resize(1200, 800);
    // From here on state() answers with the wide layout's own object. The null test covers the
    // moment when neither section is visible.
    QTRY_VERIFY(state() && state()->_isDesktop());
    // The narrow list had six rows, three questions and three answers. The held answer was not
    // saved, so 3 + 2 = 5 come back.
    QTRY_VERIFY(!state()->isLoadingChat() && state()->messages()->rowCount() == 5);
    shot(QStringLiteral("05-wide"));

    // The drawer lists the chats, the open one white.
    click(item(QStringLiteral("historyButton")));
    QTRY_VERIFY(item(QStringLiteral("aiChatRow_1"))
                && item(QStringLiteral("aiChatRow_1"))->isVisible());
    QCOMPARE(state()->chats().size(), 2);
    shot(QStringLiteral("06-drawer"));

    // Its menu on a right click; rename from there.
    QQuickItem *row = item(QStringLiteral("aiChatRow_1"));
    // Read before the click, so that the menu is checked against the chat itself and not against
    // its place in the list.
    const QString renamedId = state()->chats().at(1).toMap().value("id").toString();
    QuickUi::click(m_window, row, Qt::RightButton);
    QTRY_COMPARE(state()->menuChatId(), renamedId);
    QTRY_VERIFY(item(QStringLiteral("renameEntry"))
                && item(QStringLiteral("renameEntry"))->isVisible());
    shot(QStringLiteral("07-chat-menu"));
    click(item(QStringLiteral("renameEntry")));
    QTRY_VERIFY(item(QStringLiteral("renameField"))
                && item(QStringLiteral("renameField"))->isVisible());
    // The title is compared with exactly this word later, so the field has to take the typing in
    // place of the old title.
    QuickUi::type(m_window, QStringLiteral("Vacation"));
    shot(QStringLiteral("08-rename-dialog"));
    click(item(QStringLiteral("renameOk")));
    QTRY_VERIFY(state()->renameChatId().isEmpty());
    QTRY_COMPARE(state()->chats().at(1).toMap().value("title").toString(),
                 QStringLiteral("Vacation"));

    // Another chat from the drawer.
    // A closed popup leaves the visual tree: its items are then not found.
    const auto shown = [this](const QString &name) {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    };
    QTRY_VERIFY(!shown(QStringLiteral("renameField")));
    // The drawer may have stayed open behind the dialog; the button is clicked only when it has
    // not.
    if (!shown(QStringLiteral("aiChatRow_1")))
        click(item(QStringLiteral("historyButton")));
    QTRY_VERIFY(shown(QStringLiteral("aiChatRow_1")));
    const QString chosen = state()->chats().at(1).toMap().value("id").toString();
    // Choosing the chat that is already open would make the checks below pass without any switch.
    QVERIFY(chosen != state()->currentChatIdText());
    click(item(QStringLiteral("aiChatRow_1")));
    QTRY_COMPARE(state()->currentChatIdText(), chosen);
    QTRY_VERIFY(!state()->isLoadingChat());
    // Nothing was asked in this chat, so no row of the previous one may be left.
    QCOMPARE(state()->messages()->rowCount(), 0);
}

void TestAiScreenView::markdownAnswersAndLiteralQuestions()
{
    const QString chat = AiTest::makeChat(m_server, m_user, QStringLiteral("Markdown"));
    AiTest::storeMessage(m_server, m_user, chat, QStringLiteral("user"), QStringLiteral("**x**"));
    AiTest::storeMessage(m_server, m_user, chat, QStringLiteral("assistant"),
                         QStringLiteral("**Жирный** и [ссылка](https://example.com)\n\n"
                                        "> Цитата с полосой\n\n<img src=x>"));
    QVERIFY(open(480, 800));
    QTRY_COMPARE(state()->messages()->rowCount(), 2);

    // The question as typed.
    QQuickItem *question = QuickUi::find(item(QStringLiteral("aiMessage_0")), "questionText");
    QVERIFY(question);
    QCOMPARE(question->property("text").toString(), QStringLiteral("**x**"));

    // The answer in blocks: the quotation with its bar, raw HTML as text,
    // every block selectable.
    QQuickItem *answer = QuickUi::find(item(QStringLiteral("aiMessage_1")), "answerText");
    QVERIFY(answer);
    const QList<QQuickItem *> blocks = QuickUi::findAll(answer, QStringLiteral("richTextBlock"));
    // One block for each part between blank lines: the paragraph, the quotation and the raw tag.
    QCOMPARE(blocks.size(), 3);
    for (QQuickItem *block : blocks) {
        // The C++ class behind TextEdit. A plain Text item would look the same but could not be
        // selected.
        QVERIFY(block->inherits("QQuickTextEdit"));
        QVERIFY(block->property("readOnly").toBool());
        QVERIFY(block->property("selectByMouse").toBool());
        QVERIFY(block->height() > 10);
    }
    // Selecting gives the text as rendered: the asterisks and the link's address are gone, only
    // the words remain.
    QMetaObject::invokeMethod(blocks.at(0), "selectAll");
    QCOMPARE(blocks.at(0)->property("selectedText").toString(), QStringLiteral("Жирный и ссылка"));
    QMetaObject::invokeMethod(blocks.at(2), "selectAll");
    QCOMPARE(blocks.at(2)->property("selectedText").toString(), QStringLiteral("<img src=x>"));
    // Only the quotation's block has its bar beside it.
    const QQuickItem *quoteBlock = blocks.at(1)->parentItem()->parentItem();
    int bars = 0;
    // The bar is recognised as a visible rectangle exactly 4 wide.
    for (QQuickItem *child : quoteBlock->childItems()) {
        if (child->inherits("QQuickRectangle") && child->isVisible() && child->width() == 4)
            ++bars;
    }
    QCOMPARE(bars, 1);
    shot(QStringLiteral("09-markdown"));
}

QTEST_MAIN(TestAiScreenView)
#include "tst_ai_screen_view.moc"
