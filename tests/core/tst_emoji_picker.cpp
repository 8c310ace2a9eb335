/*
 * Tests the emoji catalog, the recent list and the picker panel, from parsed table bytes up to
 * mouse and key events in a real window. The catalog tests work on EmojiCatalog objects alone; the
 * panel tests call openPicker(), which loads a harness window in a new QML engine, and then find
 * items by object name. One reference server and one test profile serve the whole run, while
 * cleanup() drops the window and the recent emoji after each test function or data row. The
 * sticker test first prepares an account, an upload and a saved sticker on the server, and opens
 * the panel last.
 */
#include "core/api_client.h"
#include "core/emoji/emoji_catalog.h"
#include "core/upload_service.h"
#include "core/widgets/sticker_emoji_picker.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The emoji table made at build time, the catalog's search and tones, the
// recent emoji, and the picker panel driven as a user does, its saved tab
// against the reference server. Screenshots land in build/screenshots.
class TestEmojiPicker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void generatedTable_data();
    void generatedTable();
    void search_data();
    void search();
    void onlyWhatTheColourFontDraws();
    void recentsLatestFirstAndCapped();
    void pickerOpensOnRecentsAndOffersTones();
    void searchFromTheBottomBar();
    void savedTabShowsAndRemovesStickers();

private:
    bool openPicker(const QString &userId = {});
    // Looked up anew at each call, so an item that the panel creates later, such as a dialog
    // button, is found once it exists.
    QQuickItem *item(const QString &name) const { return QuickUi::find(m_window, name); }
    QList<QQuickItem *> visibleItems(const QString &name) const
    {
        return QuickUi::findVisible(m_window->contentItem(), name);
    }
    // The predicate says when the hold has taken effect, since one caller waits for tone cells and
    // the other for a dialog.
    void longPress(QQuickItem *target, const std::function<bool()> &opened);
    QString shot(const QString &name) const;

    // Members are destroyed in reverse order, so the engine goes first, then the profile, and the
    // server last.
    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Both pointers refer to objects that live in the engine's loaded tree and own nothing. They
    // are valid from openPicker() until the engine is reset.
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_picker = nullptr;
};

// The server has to run before the profile is made, because the profile takes the server's URL. A
// failure here makes Qt Test skip the test functions.
void TestEmojiPicker::initTestCase()
{
    QVERIFY(m_server.start());
    m_profile = std::make_unique<TestProfile>(m_server.url());
}

// Qt Test calls this after a failed test too. Resetting the engine destroys the window and the
// picker, hence the two pointers are nulled with it. The recent emoji outlive a picker within the
// process, so without clearing them the test that expects "No Recents" would depend on which tests
// ran before it.
void TestEmojiPicker::cleanup()
{
    m_engine.reset();
    m_window = nullptr;
    m_picker = nullptr;
    EmojiRecents::clear();
}

// Reports failure by its return value, since QVERIFY returns nothing and so cannot stand in a
// function returning bool. Callers wrap the call in QVERIFY and stop there if the window did not
// come up.
bool TestEmojiPicker::openPicker(const QString &userId)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // Has to come before load(), which applies these properties while it creates the root object.
    // Without an argument the user id is empty.
    m_engine->setInitialProperties({{"userId", userId}});
    m_engine->load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/core/sticker_emoji_picker_harness.qml")));
    // load() returns nothing; a QML error shows as an empty list of root objects, on which first()
    // must not be called.
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    m_picker = item(QStringLiteral("stickerEmojiPicker"));
    // The wait runs only when both pointers are set. Mouse events and screenshots need a window
    // that is really on the screen.
    return m_window && m_picker && QTest::qWaitForWindowExposed(m_window);
}

// Presses the middle of the item, converted to window coordinates: a 40x40 cell whose corner lies
// at (100, 200) is pressed at (120, 220).
void TestEmojiPicker::longPress(QQuickItem *target, const std::function<bool()> &opened)
{
    const QPoint centre
        = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // Held until the press-and-hold has opened what it opens.
    QTest::mousePress(m_window, Qt::LeftButton, {}, centre);
    // The retry loop runs the event loop, which lets the press-and-hold timer fire while the
    // button is still down.
    QTRY_VERIFY(opened());
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, centre);
}

// Overwrites the picture of an earlier run with the same name. The callers ignore the returned
// path and compare no pixels, so the pictures do not decide a test's outcome.
QString TestEmojiPicker::shot(const QString &name) const
{
    const QString dir = QStringLiteral(NIMBO_BINARY_DIR "/screenshots");
    // Also succeeds when the directory is already there.
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    m_window->grabWindow().save(path);
    return path;
}

// "present" tells whether the text is an entry of its own, and "tones" how many skin tone variants
// hang on it. Texts missing from the table are expected to have 0 tones.
void TestEmojiPicker::generatedTable_data()
{
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("tones");
    QTest::newRow("thumbs up, five tones") << "👍" << true << 5;
    QTest::newRow("grinning face, no tones") << "😀" << true << 0;
    // This text ends in the invisible variation selector U+FE0F, and the "unqualified form" row
    // below has the same sign without it. An editor that drops the selector would make the two
    // rows contradict each other.
    QTest::newRow("raised finger keeps its selector") << "☝️" << true << 5;
    QTest::newRow("ZWJ family") << "👨‍👩‍👧‍👦" << true << 0;
    QTest::newRow("ZWJ with a tone base") << "🧑‍💻" << true << 5;
    QTest::newRow("flag") << "🇷🇺" << true << 0;
    QTest::newRow("lone light tone") << "🏻" << false << 0;
    QTest::newRow("lone dark tone") << "🏿" << false << 0;
    QTest::newRow("lone hair component") << "🦰" << false << 0;
    // Tone variants are reached through tonesOf() of their base emoji, which keeps the grid from
    // showing each hand six times.
    QTest::newRow("tone variant is no emoji of its own") << "👍🏻" << false << 0;
    QTest::newRow("unqualified form") << "☝" << false << 0;
}

// Each row looks up one emoji, and the size and group checks are repeated with it on a freshly
// parsed table.
void TestEmojiPicker::generatedTable()
{
    QFETCH(QString, emoji);
    QFETCH(bool, present);
    QFETCH(int, tones);
    // The table as the generator wrote it, nothing filtered out.
    const EmojiCatalog catalog = EmojiCatalog::parse(EmojiCatalog::builtInTable());
    // A lower bound that catches a table cut short, without tying the test to an exact count.
    QVERIFY(catalog.all().size() > 1500);
    const bool found = std::ranges::any_of(
        catalog.all(), [&](const EmojiCatalog::Emoji &e) { return e.text == emoji; });
    QCOMPARE(found, present);
    QCOMPARE(catalog.tonesOf(emoji).size(), tones);
    // The count alone would accept any order, so this row also fixes it from light to dark. The
    // panel test relies on the same order when it takes the last tone cell.
    if (emoji == QStringLiteral("👍")) {
        QCOMPARE(catalog.tonesOf(emoji),
                 QStringList({"👍🏻", "👍🏼", "👍🏽", "👍🏾", "👍🏿"}));
    }
    // Unicode's groups in their order; the components group has no emoji.
    QStringList groups;
    for (const EmojiCatalog::Group &group : catalog.groups())
        groups << group.name;
    QCOMPARE(groups,
             QStringList({"Smileys & Emotion", "People & Body", "Animals & Nature", "Food & Drink",
                          "Travel & Places", "Activities", "Objects", "Symbols", "Flags"}));
}

// An empty "finds" or "misses" means that this side is not checked for the row.
void TestEmojiPicker::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("finds");
    QTest::addColumn<QString>("misses");
    QTest::newRow("grin") << "grin"
                          << "😀"
                          << "🐶";
    QTest::newRow("any case") << "GRIN"
                              << "😀"
                              << "";
    // "rinning" stands inside "grinning" but does not begin it, so a plain substring search would
    // wrongly hit.
    QTest::newRow("a word's beginning only") << "rinning"
                                             << ""
                                             << "😀";
    // Thumbs down shares the word "thumbs" and lacks "up", so it appears if one matching word is
    // enough.
    QTest::newRow("every word must match") << "thumbs up"
                                           << "👍"
                                           << "👎";
    QTest::newRow("keyword of CLDR") << "+1"
                                     << "👍"
                                     << "";
    QTest::newRow("ZWJ sequence by keyword") << "family"
                                             << "👨‍👩‍👧‍👦"
                                             << "";
    QTest::newRow("flag by country") << "germany"
                                     << "🇩🇪"
                                     << "";
    // Two blanks hold no word at all. A bare "every word matches" rule would then be true for the
    // whole catalog, so a blank query needs its own answer.
    QTest::newRow("blank finds nothing") << "  "
                                         << ""
                                         << "😀";
}

void TestEmojiPicker::search()
{
    QFETCH(QString, query);
    QFETCH(QString, finds);
    QFETCH(QString, misses);
    const QStringList found = EmojiCatalog::instance().search(query);
    // On failure the message lists up to 20 of the hits, enough to see what the query matched
    // instead.
    if (!finds.isEmpty())
        QVERIFY2(found.contains(finds), qPrintable(found.mid(0, 20).join(' ')));
    if (!misses.isEmpty())
        QVERIFY(!found.contains(misses));
}

void TestEmojiPicker::onlyWhatTheColourFontDraws()
{
    // This machine's colour font is Noto Color Emoji; it draws every emoji of
    // the table's Unicode version, so the filter keeps them all.
    QCOMPARE(EmojiCatalog::colourFontFamily(), QStringLiteral("Noto Color Emoji"));
    QVERIFY(EmojiCatalog::fontCanDraw(QStringLiteral("😀")));
    QVERIFY(EmojiCatalog::fontCanDraw(QStringLiteral("👨‍👩‍👧‍👦")));
    // A private-use character is in no emoji font.
    QVERIFY(!EmojiCatalog::fontCanDraw(QString(QChar(0xE000))));
    const EmojiCatalog raw = EmojiCatalog::parse(EmojiCatalog::builtInTable());
    const EmojiCatalog &shown = EmojiCatalog::instance();
    // Guards against a filter that throws too much away: with 1900 entries in the raw table, more
    // than 1710 must remain. The loop below checks the other direction, that nothing undrawable
    // stayed.
    QVERIFY(shown.all().size() > raw.all().size() * 9 / 10);
    for (const EmojiCatalog::Emoji &emoji : shown.all())
        QVERIFY2(EmojiCatalog::fontCanDraw(emoji.text), qPrintable(emoji.text));
    // What the font lacks is left out, tones included.
    const QByteArray table
        = "@Test\n😀\tgrin\n\xEE\x80\x80\tprivate\n👍\tthumbs\t👍🏻 👍🏼\n";
    // In the table a line with "@" opens a group; an emoji line holds the emoji, its search words
    // and, optionally, its tones separated by blanks, with tabs between the fields. The bytes EE
    // 80 80 are U+E000 in UTF-8, which the font check refuses, while the second tone is refused by
    // hand. Two emoji and one tone remain.
    const EmojiCatalog filtered = EmojiCatalog::parse(table, [](const QString &e) {
        return e != QStringLiteral("👍🏼") && EmojiCatalog::fontCanDraw(e);
    });
    QCOMPARE(filtered.emojiOfGroup(0), QStringList({"😀", "👍"}));
    QCOMPARE(filtered.tonesOf(QStringLiteral("👍")), QStringList({"👍🏻"}));
}

// Chooses 30 different emoji and then one of them again, and checks the order, the cap and the
// single entry for the repeated one.
void TestEmojiPicker::recentsLatestFirstAndCapped()
{
    StickerEmojiPickerState state;
    QSignalSpy chosen(&state, &StickerEmojiPickerState::emojiSelected);
    // Category 0 is the recent list, while group 0 of the catalog is the smileys, so a panel
    // category is one above its group.
    QCOMPARE(state.currentCategory(), 0);
    QVERIFY(state.showNoRecents());

    const QStringList smileys = EmojiCatalog::instance().emojiOfGroup(0);
    // Makes sure that at(29), the last one chosen in the loop, exists.
    QVERIFY(smileys.size() > EmojiRecents::kLimit + 2);
    for (int i = 0; i < 30; ++i)
        state.chooseEmoji(smileys.at(i));
    // The same emoji again moves to the front and is kept once.
    state.chooseEmoji(smileys.at(10));
    // 30 choices and the repeated one: the signal is sent for a repeat as well.
    QCOMPARE(chosen.count(), 31);
    QCOMPARE(chosen.last().at(0).toString(), smileys.at(10));

    // Worked through: choosing 0 to 29 and then 10 again gives 10, 29, 28 and so on down to 0,
    // with 10 missing from its old place. Of these 30 entries the cap keeps 28, so the last is 2,
    // and 0 and 1 are gone.
    const QStringList recents = EmojiRecents::list();
    QCOMPARE(recents.size(), EmojiRecents::kLimit);
    QCOMPARE(recents.first(), smileys.at(10));
    QCOMPARE(recents.at(1), smileys.at(29));
    QCOMPARE(recents.last(), smileys.at(2)); // the two oldest fell out
    QCOMPARE(recents.count(smileys.at(10)), 1);

    // A new picker of the same process opens on them, in that order.
    StickerEmojiPickerState next;
    QCOMPARE(next.emoji()->emoji(), recents);
    QVERIFY(!next.showNoRecents());
}

// One walk through the panel whose steps build on each other: the empty recent list, a tone by
// long press, a plain click, backspace, and the recent list that these choices filled.
void TestEmojiPicker::pickerOpensOnRecentsAndOffersTones()
{
    QVERIFY(openPicker());
    // The panel is known here as a plain QQuickItem, so its signals have to be named by string.
    QSignalSpy chosen(m_picker, SIGNAL(emojiSelected(QString)));
    QSignalSpy backspaces(m_picker, SIGNAL(backspaceRequested()));
    QCOMPARE(m_picker->height(), 400.0);
    QTRY_VERIFY(item(QStringLiteral("noRecents"))->isVisible());
    QCOMPARE(item(QStringLiteral("noRecents"))->property("text").toString(),
             QStringLiteral("No Recents"));
    QCOMPARE(item(QStringLiteral("categoryBar"))->height(), 46.0);
    shot(QStringLiteral("emoji-01-no-recents"));

    // People & Body: eight emoji a row, none larger than 28.
    QuickUi::click(m_window, item(QStringLiteral("category_2")));
    // More than two full rows of eight.
    QTRY_VERIFY(visibleItems(QStringLiteral("emojiCell")).size() > 16);
    QQuickItem *grid = item(QStringLiteral("emojiGrid"));
    QCOMPARE(grid->property("cellWidth").toReal(), grid->width() / 8);
    QVERIFY(grid->property("emojiSize").toInt() <= 28);

    QQuickItem *thumbsUp = nullptr;
    // Looks for the cell and, when it is not there yet, scrolls half a grid height, so that
    // neighbouring looks overlap. The 20th and last look happens 9.5 grid heights below the start.
    for (int tries = 0; !thumbsUp && tries < 20; ++tries) {
        for (QQuickItem *cell : QuickUi::findAll(grid, QStringLiteral("emojiCell"))) {
            if (cell->property("emoji").toString() == QStringLiteral("👍") && cell->isVisible())
                thumbsUp = cell;
        }
        if (!thumbsUp)
            grid->setProperty("contentY", grid->property("contentY").toReal() + grid->height() / 2);
        // Gives the grid a chance to create the cells for its new position before the next look.
        QCoreApplication::processEvents();
    }
    QVERIFY(thumbsUp);
    // The press goes to a point in the window, so the cell's middle has to be in view.
    QuickUi::scrollIntoView(thumbsUp);
    QTRY_VERIFY(thumbsUp->property("hasTones").toBool());

    // Thumbs up has five tones and the popup shows six cells; the last is the darkest tone, as the
    // chosen text confirms below.
    longPress(thumbsUp, [&] { return visibleItems(QStringLiteral("toneCell")).size() == 6; });
    QCOMPARE(chosen.count(), 0); // a long press chooses nothing by itself
    shot(QStringLiteral("emoji-02-tones"));
    QuickUi::click(m_window, visibleItems(QStringLiteral("toneCell")).last());
    QTRY_COMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().at(0).toString(), QStringLiteral("👍🏿"));
    QTRY_VERIFY(visibleItems(QStringLiteral("toneCell")).isEmpty());

    // A plain click chooses; the toned emoji came first among the recent ones.
    QuickUi::click(m_window, thumbsUp);
    QTRY_COMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(1).at(0).toString(), QStringLiteral("👍"));
    QuickUi::click(m_window, item(QStringLiteral("emojiBackspace")));
    QCOMPARE(backspaces.count(), 1);

    QuickUi::click(m_window, item(QStringLiteral("category_0")));
    QTRY_VERIFY(!item(QStringLiteral("noRecents"))->isVisible());
    // Latest first: the plain thumb was chosen after the toned one, and the two count as different
    // emoji.
    QCOMPARE(EmojiRecents::list(), QStringList({"👍", "👍🏿"}));
    QTRY_COMPARE(visibleItems(QStringLiteral("emojiCell")).size(), 2);
    shot(QStringLiteral("emoji-03-recents"));
}

// Opens the search, types a query, chooses the first hit and goes back to the category bar.
void TestEmojiPicker::searchFromTheBottomBar()
{
    QVERIFY(openPicker());
    QSignalSpy chosen(m_picker, SIGNAL(emojiSelected(QString)));
    QuickUi::click(m_window, item(QStringLiteral("emojiSearchButton")));
    QQuickItem *field = item(QStringLiteral("emojiSearchField"));
    // Typed keys go to the item with focus, so typing must wait for the focus as well as for the
    // field to show.
    QTRY_VERIFY(field->isVisible() && field->hasActiveFocus());
    QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search"));
    QVERIFY(!item(QStringLiteral("categoryBar"))->isVisible());
    QuickUi::type(m_window, QStringLiteral("grin"));
    QTRY_VERIFY(!visibleItems(QStringLiteral("emojiCell")).isEmpty());
    QQuickItem *first = visibleItems(QStringLiteral("emojiCell")).first();
    QCOMPARE(first->property("emoji").toString(), QStringLiteral("😀"));
    shot(QStringLiteral("emoji-04-search"));
    QuickUi::click(m_window, first);
    QTRY_COMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().at(0).toString(), QStringLiteral("😀"));

    QuickUi::click(m_window, item(QStringLiteral("emojiSearchBack")));
    QTRY_VERIFY(item(QStringLiteral("categoryBar"))->isVisible());
    // The bar and the field replace each other; both directions are checked, here and after
    // opening the search.
    QVERIFY(!field->isVisible());
}

// The sticker is saved by a direct request before the panel opens, so the panel is tested for
// showing, choosing and removing it. The upload's key ties the steps together: it is saved, turned
// into the picture's address and handed back on a click.
void TestEmojiPicker::savedTabShowsAndRemovesStickers()
{
    const ReferenceServer::Account anna
        = m_server.signUp(QStringLiteral("+79990031001"), QStringLiteral("anna_emoji"));
    ApiClient::instance().setToken(anna.token);
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("smile.png"));
    QVERIFY(MediaSamples::writeFile(path, MediaSamples::encoded(MediaSamples::sticker(256))));
    const QString key = MediaSamples::upload(path, QStringLiteral("smile.png"));
    QVERIFY(!key.isEmpty());
    // Starts at a value that cannot pass for success if the request leaves it untouched.
    int status = 0;
    m_server.request("POST", QStringLiteral("/stickers/save"),
                     {{"userId", anna.userId}, {"s3Key", key}}, anna.token, &status);
    QCOMPARE(status, 200);

    QVERIFY(openPicker(anna.userId));
    QSignalSpy stickers(m_picker, SIGNAL(stickerSelected(QString)));
    QuickUi::click(m_window, item(QStringLiteral("savedTabButton")));
    QTRY_COMPARE(visibleItems(QStringLiteral("savedSticker")).size(), 1);
    QVERIFY(!item(QStringLiteral("noSaved"))->isVisible());
    QQuickItem *picture = item(QStringLiteral("savedStickerPicture"));
    QCOMPARE(picture->property("source").toUrl(), QUrl(UploadService::getPublicUrl(key)));
    // Waiting for this state proves that the picture was loaded and decoded, beyond having the
    // right address.
    QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
    shot(QStringLiteral("emoji-05-saved"));

    QuickUi::click(m_window, item(QStringLiteral("savedSticker")));
    QTRY_COMPARE(stickers.count(), 1);
    // The signal carries the storage key, not the public address that the picture is loaded from.
    QCOMPARE(stickers.first().at(0).toString(), key);

    // The dialog may not exist while the button is still being held, so the item is checked before
    // its visibility.
    longPress(item(QStringLiteral("savedSticker")), [&] {
        return item(QStringLiteral("unsaveConfirm"))
            && item(QStringLiteral("unsaveConfirm"))->isVisible();
    });
    // The dialog's words are compared literally, so new wording in the panel has to be repeated
    // here.
    QCOMPARE(item(QStringLiteral("unsaveQuestion"))->property("text").toString(),
             QStringLiteral("Удалить из сохраненных?"));
    QCOMPARE(item(QStringLiteral("unsaveCancel"))->property("text").toString(),
             QStringLiteral("ОТМЕНА"));
    QCOMPARE(item(QStringLiteral("unsaveConfirm"))->property("text").toString(),
             QStringLiteral("УДАЛИТЬ"));
    shot(QStringLiteral("emoji-06-unsave-dialog"));
    QuickUi::click(m_window, item(QStringLiteral("unsaveConfirm")));
    QTRY_VERIFY(item(QStringLiteral("noSaved"))->isVisible());
    QCOMPARE(item(QStringLiteral("noSaved"))->property("text").toString(),
             QStringLiteral("Нет сохраненных стикеров"));
    QVERIFY(visibleItems(QStringLiteral("savedSticker")).isEmpty());
    // Still the one choice from the plain click: neither the long press nor the removal counts as
    // choosing the sticker.
    QCOMPARE(stickers.count(), 1);
    shot(QStringLiteral("emoji-07-saved-empty"));
}

// Creates the GUI application that windows need. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestEmojiPicker)
#include "tst_emoji_picker.moc"
