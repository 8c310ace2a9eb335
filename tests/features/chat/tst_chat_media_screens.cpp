/*
 * Drives one conversation window through a batch of files, a voice message and a video note, and
 * checks the state object against the items on screen. The accounts, the chat and the window are
 * made once, and the three tests share them, so messages sent by one test are still in the list
 * for the next. Actions mostly go through m_state, items are looked up by name, and rowsOfKind
 * tells when a sent message has settled. Qt Test runs the slots in the order they are declared.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "chat_window.h"
#include "media_chat.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The conversation with attachments, a voice message and a video note, drawn
// for real under Xvfb: the strip, the uploading batch, the recording badge,
// the review row, a playing voice bubble and the circular preview. The
// screenshots land in the folder named in the output.
class TestChatMediaScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void queueAndSendABatch();
    void recordReviewSendAndPlayAVoiceMessage();
    void recordAVideoNote();

private:
    QString shot(const QString &name) const;
    QQuickItem *item(const QString &name) const { return QuickUi::find(m_window, name); }
    int rowsOfKind(const QString &kind) const;

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_anna;
    MediaChat m_chat;
    ChatWindow m_ui;
    // This pointer and m_state are taken from m_ui after it opens, and are not to be used once
    // m_ui is closed.
    QQuickWindow *m_window = nullptr;
    ChatScreenState *m_state = nullptr;
    // Removed with the test object, so the files in it stay on disk while an upload reads them.
    QTemporaryDir m_files;
};

void TestChatMediaScreens::initTestCase()
{
    // Set before the server, the chat and the window exist, since code that reads the environment
    // once would not notice a later change.
    qputenv("NIMBO_TEST_MEDIA", "1");
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007710001"), QStringLiteral("alice_media"));
    m_anna = m_server.signUp(QStringLiteral("+79007710002"), QStringLiteral("anna_media"));
    QVERIFY(m_chat.begin(m_server, m_alice, {m_anna.userId}, QStringLiteral("Аня")));
    const QString chatId = m_chat.chatId;
    // Sent before the window opens, so the conversation is not empty when it is first shown.
    QVERIFY(!m_server.sendMessage(m_anna, chatId, QStringLiteral("Пришли фото и отчёт, пожалуйста"))
                 .isEmpty());

    QVERIFY(m_ui.open(chatId, m_alice.userId));
    m_window = m_ui.window;
    m_state = m_ui.state;
}

void TestChatMediaScreens::cleanupTestCase()
{
    // Taken down in the reverse order of the setup: the window first, then the chat it shows.
    m_ui.close();
    m_chat.end();
}

QString TestChatMediaScreens::shot(const QString &name) const
{
    return m_ui.shot(name);
}

// Counts rows of one kind that are no longer temporary, so a message still on its way is left out.
// With two pictures settled and a file still uploading, IMAGE gives 2 and FILE gives 0.
int TestChatMediaScreens::rowsOfKind(const QString &kind) const
{
    int count = 0;
    MessageListModel *model = m_state->messages();
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->data(model->index(i), MessageListModel::KindRole).toString() == kind
            && !model->row(i).isTemporary())
            ++count;
    }
    return count;
}

void TestChatMediaScreens::queueAndSendABatch()
{
    // The picker opens in the home folder, not in the one the program started in.
    QQuickItem *composer = item(QStringLiteral("composer"));
    QVERIFY(composer);
    auto *picker = composer->findChild<QObject *>(QStringLiteral("filePicker"));
    QVERIFY(picker);
    QCOMPARE(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    // One wide picture and one tall one, so the strip has to fit both shapes.
    QVERIFY(m_state->addEditedPicture(MediaSamples::encoded(MediaSamples::picture(1200, 800))));
    QVERIFY(m_state->addEditedPicture(MediaSamples::encoded(MediaSamples::picture(600, 900))));
    const QString pdf = m_files.filePath(QStringLiteral("Отчёт за квартал.pdf"));
    // The file is a 9-byte header and 1,500,000 filler bytes, 1,500,009 in all.
    QVERIFY(MediaSamples::writeFile(pdf, "%PDF-1.4\n" + QByteArray(1'500'000, 'x')));
    // Hands over the chosen file directly, so no file dialog has to be opened.
    m_state->finishPickFiles({QUrl::fromLocalFile(pdf)});
    // The item may not exist at the first tries, so it is tested for null before its visibility is
    // asked.
    QTRY_VERIFY(item(QStringLiteral("attachmentStrip"))
                && item(QStringLiteral("attachmentStrip"))->isVisible());
    QTRY_COMPARE(QuickUi::findAll(m_window->contentItem(), QStringLiteral("attachmentTile")).size(),
                 3);
    // The pictures are read in the background.
    QTRY_VERIFY(std::ranges::all_of(
        QuickUi::findAll(m_window->contentItem(), QStringLiteral("attachmentPicture")),
        [](QQuickItem *picture) {
            return !picture->isVisible() || picture->property("status").toInt() == 1;
        }));
    shot(QStringLiteral("attach-01-strip"));

    QVERIFY(m_state->_sendMessage(QStringLiteral("Вот **фото** и отчёт")));
    QTRY_VERIFY(!item(QStringLiteral("attachmentStrip"))->isVisible());
    // While the files go out, their rings fill.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::ranges::any_of(
            QuickUi::findAll(m_window->contentItem(), QStringLiteral("uploadProgressRing")),
            [](QQuickItem *ring) { return ring->isVisible(); }),
        10000);
    shot(QStringLiteral("attach-02-uploading"));
    // Two pictures and one file make 3. The sum leaves out the text, whose row would be of neither
    // kind.
    QTRY_COMPARE_WITH_TIMEOUT(
        rowsOfKind(QStringLiteral("IMAGE")) + rowsOfKind(QStringLiteral("FILE")), 3, 20000);
    QTest::qWait(500); // the pictures come from the server now
    shot(QStringLiteral("attach-03-sent"));
}

void TestChatMediaScreens::recordReviewSendAndPlayAVoiceMessage()
{
    m_state->_startRecording();
    QVERIFY(m_state->isRecording());
    // Lets the counter reach 2 before stopping, so there is a recording to review and play.
    QTRY_COMPARE_WITH_TIMEOUT(m_state->recordingDuration(), 2, 5000);
    QTRY_VERIFY(item(QStringLiteral("recordingBadge"))->isVisible());
    shot(QStringLiteral("attach-04-badge"));
    // Stopping does not send: it leads to the review row, and the message goes out with
    // sendRecordedVoice.
    m_state->_stopRecording();
    QTRY_VERIFY(item(QStringLiteral("voiceReviewRow"))->isVisible());
    shot(QStringLiteral("attach-05-review"));
    m_state->sendRecordedVoice();
    // An exact 1, as no earlier test sends a voice message. One added before this slot would break
    // the count.
    QTRY_COMPARE_WITH_TIMEOUT(rowsOfKind(QStringLiteral("VOICE")), 1, 20000);
    QTRY_VERIFY(!item(QStringLiteral("voiceReviewRow"))->isVisible());

    QQuickItem *play = nullptr;
    // The button is looked up anew at each try, and the last one found is kept for the click.
    QTRY_VERIFY((play = item(QStringLiteral("voicePlayButton"))) && play->isVisible());
    QuickUi::click(m_window, play);
    // The position is checked along with the flag, so playback that starts but does not advance
    // fails here.
    QTRY_VERIFY_WITH_TIMEOUT(m_state->isPlayingVoice() && m_state->voicePosition() > 400, 10000);
    shot(QStringLiteral("attach-06-voice-playing"));
}

void TestChatMediaScreens::recordAVideoNote()
{
    QVERIFY(m_state->cameraReady());
    m_state->_startVideoRecording();
    // Waits for frames, not for a set time, so a slow machine just takes longer, up to ten
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_state->cameraController()->previewFrames() > 30, 10000);
    shot(QStringLiteral("attach-07-circle-preview"));
    // There is no review step here, unlike with voice: stopping is enough for the note to be sent.
    m_state->stopVideoRecording();
    QTRY_COMPARE_WITH_TIMEOUT(rowsOfKind(QStringLiteral("VIDEO_NOTE")), 1, 20000);
    QTest::qWait(1500); // the note's first frames
    shot(QStringLiteral("attach-08-video-note"));
}

QTEST_MAIN(TestChatMediaScreens)
#include "tst_chat_media_screens.moc"
