/*
 * Runs three scenarios in one chat window that stays open throughout, against a reference server
 * started for this test. initTestCase fills the server with three saved stickers and two packs,
 * and the scenarios count on exactly that stock. Qt Test calls the slots in the order they are
 * declared, and the order matters: the second scenario deletes a pack and the third takes away the
 * saved stickers that the first one sends from. Each scenario closes what it opened where the next
 * menu click needs a free window. Checks go through object names in the QML tree, with waits that
 * retry until the interface has caught up.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/records.h"
#include "features/chat/chat_screen.h"
#include "features/chat/sticker_sheets.h"
#include "chat_window.h"
#include "media_chat.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The sticker sheets and the pack dialog of the conversation, drawn for real
// under Xvfb and driven through the formatting menu as a user does: the saved
// stickers (one is sent), the packs with the delete question, a pack's
// preview, and a new pack. The screenshots land in the folder named in the
// output.
class TestStickerScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void savedStickersSheetSendsOne();
    void packsSheetPreviewAndDeleteQuestion();
    void newPackDialog();

private:
    QString shot(const QString &name) const;
    QQuickItem *item(const QString &name) const { return QuickUi::find(m_window, name); }
    QList<QQuickItem *> all(const QString &name) const
    {
        return QuickUi::findAll(m_window->contentItem(), name);
    }
    // Looks the item up again on each call, so a sheet that does not exist and one that is merely
    // hidden both count as not visible. That lets the same check wait for opening and for closing.
    bool visible(const QString &name) const { return item(name) && item(name)->isVisible(); }
    void click(QQuickItem *target) const { QuickUi::click(m_window, target); }
    // Opens the formatting menu and runs its entry.
    void runEntry(const QString &action);
    // Every sticker in view has finished loading.
    bool stickersDrawn() const;

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_anna;
    MediaChat m_chat;
    ChatWindow m_ui;
    // Both pointers are taken from m_ui at the end of initTestCase and are null until then, so the
    // lookup helpers above work only after it.
    QQuickWindow *m_window = nullptr;
    ChatScreenState *m_state = nullptr;
    // Holds the sample files for the whole run: newPackDialog picks the same three again by file
    // name. Qt removes the folder when the object is destroyed.
    QTemporaryDir m_files;
    // The keys that the uploads returned. Saving, packing and unsaving a sticker all refer to it
    // by this key.
    QString m_face;
    QString m_landscape;
    QString m_clip;
};

void TestStickerScreens::initTestCase()
{
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007791001"), QStringLiteral("alice_stks"));
    m_anna = m_server.signUp(QStringLiteral("+79007791002"), QStringLiteral("anna_stks"));
    QVERIFY(m_chat.begin(m_server, m_alice, {m_anna.userId}, QStringLiteral("Аня")));
    QVERIFY(
        !m_server.sendMessage(m_anna, m_chat.chatId, QStringLiteral("Пришли стикер!")).isEmpty());

    // Saved stickers and two packs of real media.
    const QString face = m_files.filePath(QStringLiteral("face.png"));
    QVERIFY(MediaSamples::writeFile(face, MediaSamples::encoded(MediaSamples::sticker(300))));
    const QString landscape = m_files.filePath(QStringLiteral("landscape.png"));
    QVERIFY(
        MediaSamples::writeFile(landscape, MediaSamples::encoded(MediaSamples::picture(300, 300))));
    const QString clip = MediaSamples::makeVideo(m_files.path(), QStringLiteral("clip.mp4"), 160,
                                                 160, 45, QStringLiteral("ball"));
    QVERIFY(!clip.isEmpty());
    m_face = MediaSamples::upload(face, QStringLiteral("face.png"));
    m_landscape = MediaSamples::upload(landscape, QStringLiteral("landscape.png"));
    m_clip = MediaSamples::upload(clip, QStringLiteral("clip.mp4"));
    QVERIFY(!m_face.isEmpty() && !m_landscape.isEmpty() && !m_clip.isEmpty());
    // The clip is saved between the two pictures, so whichever end of the list the sheet shows
    // first, its first cell is a picture. Both pictures are in both packs, which the click in
    // savedStickersSheetSendsOne relies on.
    for (const QString &key : {m_face, m_clip, m_landscape}) {
        m_server.request("POST", QStringLiteral("/stickers/save"),
                         {{"userId", m_alice.userId}, {"s3Key", key}}, m_alice.token);
    }
    // Creates a pack with Alice's token; the first key doubles as the cover.
    const auto pack = [&](const QString &name, const QStringList &keys) {
        QJsonArray stickers;
        for (const QString &key : keys)
            stickers.append(QJsonObject{{"s3Key", key}});
        m_server.request("POST", QStringLiteral("/stickers/pack"),
                         {{"name", name}, {"avatarUrl", keys.value(0)}, {"stickers", stickers}},
                         m_alice.token);
    };
    pack(QStringLiteral("Видео и картинки"), {m_clip, m_face, m_landscape});
    // Created last, so this is the newest pack: the tests expect it at the top of the list and as
    // the one opened from a sent sticker. It has five stickers against three in the other, so a
    // count tells the two apart.
    pack(QStringLiteral("Котики"), {m_face, m_landscape, m_face, m_landscape, m_face});

    QVERIFY(m_ui.open(m_chat.chatId, m_alice.userId));
    m_window = m_ui.window;
    m_state = m_ui.state;
}

void TestStickerScreens::cleanupTestCase()
{
    m_ui.close();
    m_chat.end();
}

QString TestStickerScreens::shot(const QString &name) const
{
    return m_ui.shot(name);
}

// The entry's object name is the action with a prefix, so "savedStickers" clicks
// "format_savedStickers". The enabled check makes a greyed-out entry fail here and not later as a
// sheet that never opens.
void TestStickerScreens::runEntry(const QString &action)
{
    click(item(QStringLiteral("formattingButton")));
    const QString entry = QStringLiteral("format_") + action;
    QTRY_VERIFY(visible(entry));
    QVERIFY(item(entry)->isEnabled());
    click(item(entry));
}

namespace {

// No picture under the item is still loading.
bool picturesLoaded(QQuickItem *item)
{
    // Status 2 is Image.Loading. An image with no source or with a load error therefore counts as
    // finished, and this check does not prove that a picture is shown.
    if (item->inherits("QQuickImage") && item->property("status").toInt() == 2)
        return false;
    const QList<QQuickItem *> children = item->childItems();
    return std::ranges::all_of(children, picturesLoaded);
}

// Every video under the item shows its frames.
bool videosPlaying(QQuickItem *item)
{
    // Items without a playerState give a null pointer and are passed over. For the others only
    // isInitialized is read, not playback, which is why the callers add a fixed pause before a
    // screenshot.
    if (auto *state = item->property("playerState").value<QObject *>()) {
        auto *video = state->property("video").value<QObject *>();
        if (!video || !video->property("isInitialized").toBool())
            return false;
    }
    const QList<QQuickItem *> children = item->childItems();
    return std::ranges::all_of(children, videosPlaying);
}

} // namespace

// True when there are no cells at all, so a caller that needs stickers waits for their number
// first.
bool TestStickerScreens::stickersDrawn() const
{
    const QList<QQuickItem *> cells = all(QStringLiteral("stickerCell"));
    return std::ranges::all_of(cells, picturesLoaded) && std::ranges::all_of(cells, videosPlaying);
}

void TestStickerScreens::savedStickersSheetSendsOne()
{
    runEntry(QStringLiteral("savedStickers"));
    QTRY_VERIFY(visible(QStringLiteral("savedStickersSheet")));
    QTRY_COMPARE(all(QStringLiteral("stickerCell")).size(), 3);
    QCOMPARE(item(QStringLiteral("sheetTitle"))->property("text").toString(),
             QStringLiteral("Ваши стикеры"));
    QVERIFY(!visible(QStringLiteral("savedStickersEmpty")));
    QTRY_VERIFY_WITH_TIMEOUT(stickersDrawn(), 10000);
    QTest::qWait(800); // the video sticker shows its frames
    shot(QStringLiteral("stickers-01-saved-sheet"));

    // A click sends it and closes the sheet; the sticker arrives in the chat.
    QSignalSpy sent(m_state, &ChatScreenState::messageSent);
    click(all(QStringLiteral("stickerCell")).first());
    QTRY_VERIFY(!visible(QStringLiteral("savedStickersSheet")));
    // Compared without a retry: the signal must have been emitted by the time the sheet is gone.
    QCOMPARE(sent.count(), 1);
    QTRY_VERIFY(visible(QStringLiteral("stickerFrame")));
    QTest::qWait(500);
    shot(QStringLiteral("stickers-02-sent-sticker"));

    // A click on the sticker in the conversation opens the newest pack that
    // holds it, where whoever received it can install it.
    click(item(QStringLiteral("stickerFrame")));
    QTRY_VERIFY(visible(QStringLiteral("packPreviewSheet")));
    // The title is searched inside the preview sheet because the other sheet uses the same object
    // name, and a search of the whole window could find the wrong one.
    QTRY_COMPARE(QuickUi::findAll(item(QStringLiteral("packPreviewSheet")),
                                  QStringLiteral("sheetTitle"))
                     .first()
                     ->property("text")
                     .toString(),
                 QStringLiteral("Котики"));
    QTRY_VERIFY_WITH_TIMEOUT(stickersDrawn(), 10000);
    QTest::qWait(500);
    shot(QStringLiteral("stickers-08-pack-of-a-sticker"));
    m_state->closeStickerSheet();
    QTRY_VERIFY(!visible(QStringLiteral("packPreviewSheet")));
}

void TestStickerScreens::packsSheetPreviewAndDeleteQuestion()
{
    runEntry(QStringLiteral("stickerPacks"));
    QTRY_VERIFY(visible(QStringLiteral("stickerPacksSheet")));
    QTRY_COMPARE(all(QStringLiteral("packRow")).size(), 2);
    QStringList names;
    for (QQuickItem *name : all(QStringLiteral("packName")))
        names << name->property("text").toString();
    // Newest pack first. The later clicks depend on this order: first() is "Котики" and last() is
    // "Видео и картинки".
    QCOMPARE(names, QStringList({"Котики", "Видео и картинки"}));
    QTest::qWait(500); // covers
    shot(QStringLiteral("stickers-03-packs-sheet"));

    // The bin asks first; "ОТМЕНА" keeps the pack.
    click(all(QStringLiteral("deletePackButton")).first());
    QTRY_VERIFY(visible(QStringLiteral("deletePackDialog")));
    QTest::qWait(300);
    shot(QStringLiteral("stickers-04-delete-pack-question"));
    click(item(QStringLiteral("deletePackCancel")));
    QTRY_VERIFY(!visible(QStringLiteral("deletePackDialog")));
    QCOMPARE(all(QStringLiteral("packRow")).size(), 2);

    // A row opens its preview in place of the list.
    click(all(QStringLiteral("packRow")).last());
    QTRY_VERIFY(visible(QStringLiteral("packPreviewSheet")));
    QTRY_VERIFY(!visible(QStringLiteral("stickerPacksSheet")));
    // Three stickers show that the last row's pack was opened; the other one would give five.
    QTRY_COMPARE(
        QuickUi::findAll(item(QStringLiteral("packPreviewSheet")), QStringLiteral("stickerCell"))
            .size(),
        3);
    QTRY_VERIFY_WITH_TIMEOUT(stickersDrawn(), 10000);
    QTest::qWait(800);
    shot(QStringLiteral("stickers-05-pack-preview"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    click(item(QStringLiteral("installPackButton")));
    QTRY_VERIFY(!visible(QStringLiteral("packPreviewSheet")));
    QTRY_COMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Стикерпак добавлен!"));

    // Deleting the other pack from the sheet: it opens again without it.
    runEntry(QStringLiteral("stickerPacks"));
    // Still two rows: installing a pack that Alice made herself adds no second copy to her list.
    QTRY_COMPARE(all(QStringLiteral("packRow")).size(), 2);
    click(all(QStringLiteral("deletePackButton")).first());
    QTRY_VERIFY(visible(QStringLiteral("deletePackDialog")));
    click(item(QStringLiteral("deletePackConfirm")));
    // Retried because the list is reloaded after the deletion; the remaining name is checked below
    // to prove that the right pack went.
    QTRY_COMPARE(all(QStringLiteral("packRow")).size(), 1);
    QTRY_VERIFY(visible(QStringLiteral("stickerPacksSheet")));
    QCOMPARE(all(QStringLiteral("packName")).first()->property("text").toString(),
             QStringLiteral("Видео и картинки"));
    m_state->closeStickerSheet();
    QTRY_VERIFY(!visible(QStringLiteral("stickerPacksSheet")));
}

void TestStickerScreens::newPackDialog()
{
    runEntry(QStringLiteral("createStickerPack"));
    QTRY_VERIFY(visible(QStringLiteral("createStickerPackDialog")));
    // Exists while the dialog is open, so it is fetched after the dialog shows and not used once
    // "packCreate" has been clicked.
    PackCreationState *creation = m_state->stickers()->packCreation();
    QVERIFY(creation);
    // Nothing is chosen or typed yet. The button is checked again once there are three files and a
    // name.
    QVERIFY(!item(QStringLiteral("packCreate"))->isEnabled());
    // The picker's choice, as it hands it over.
    const QString face = m_files.filePath(QStringLiteral("face.png"));
    const QString landscape = m_files.filePath(QStringLiteral("landscape.png"));
    const QString clip = m_files.filePath(QStringLiteral("clip.mp4"));
    // Hands the files straight to the state, since a test cannot click through a system file
    // picker. Reading them takes time, so the tiles are counted only after isReading turns false.
    creation->addFiles(
        {QUrl::fromLocalFile(face), QUrl::fromLocalFile(clip), QUrl::fromLocalFile(landscape)});
    QTRY_VERIFY_WITH_TIMEOUT(!creation->isReading(), 10000);
    QTRY_COMPARE(all(QStringLiteral("packFileTile")).size(), 3);
    click(item(QStringLiteral("packNameField")));
    QuickUi::type(m_window, QStringLiteral("Cats"));
    QTRY_COMPARE(creation->name(), QStringLiteral("Cats"));
    QTRY_VERIFY(item(QStringLiteral("packCreate"))->isEnabled());
    QTest::qWait(800);
    shot(QStringLiteral("stickers-06-new-pack-dialog"));

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    click(item(QStringLiteral("packCreate")));
    QTRY_VERIFY(!visible(QStringLiteral("createStickerPackDialog")));
    // The dialog closes before the work is reported, so the notice gets a longer wait than the
    // default five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 20000);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Стикерпак создан!"));

    // The saved sheet when nothing is saved.
    for (const QString &key : {m_face, m_clip, m_landscape}) {
        // Unsaves on the server, behind the interface's back, the same three keys that
        // initTestCase saved. The sheet opened next must fetch the list anew to come up empty.
        m_server.request("POST", QStringLiteral("/stickers/unsave"),
                         {{"userId", m_alice.userId}, {"s3Key", key}}, m_alice.token);
    }
    runEntry(QStringLiteral("savedStickers"));
    QTRY_VERIFY(visible(QStringLiteral("savedStickersEmpty")));
    QTest::qWait(300);
    shot(QStringLiteral("stickers-07-saved-sheet-empty"));
}

// Supplies main() with a GUI application. The moc file has to be included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestStickerScreens)
#include "tst_sticker_screens.moc"
