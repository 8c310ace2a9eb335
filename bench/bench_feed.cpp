// The feed with 1,000 posts: loading them, the first page painted with its
// pictures, memory and frame times while scrolling through all of them, and
// publishing a post of four 12-megapixel pictures.
//
// seed.mjs fills a reference server with 1,000 posts by 50 authors, each with
// 1 to 4 of 200 distinct 1600x1200 JPEG drawings made here with QImage and
// uploaded once. The feed is drawn by the real FeedScreen.qml in a window
// under Xvfb; pictures come through NetworkImages from a fresh cache folder.

#include "bench_common.h"
#include "bench_window.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/token_service.h"
#include "core/widgets/image_editor.h"
#include "features/feed/create_post_screen.h"
#include "features/feed/feed_screen.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

// seed.mjs is told to make this many posts and the loaded row count is checked against it. The
// result names and texts with 1000 in them are plain strings, so a new value here needs them
// changed too.
constexpr int kPosts = 1000;
constexpr int kPictures = 200;
constexpr int kLoadRuns = 15;
// 600 frames of 40 px make 24,000 px, about 10 s at 60 frames per second.
constexpr int kScrollFrames = 600;
constexpr qreal kScrollStep = 40; // px per frame: 2,400 px/s at 60 frames per second
// The width; the height is taken as three quarters of it, 4000 * 3 / 4 = 3000. The report spells
// out 4000x3000 as text and has to be changed together with this.
constexpr int kBigSide = 4000; // 4000x3000 = 12 MP

// A drawing of its own for every index: a gradient sky, shapes and its number.
QImage drawing(int index, int width, int height)
{
    // The seed depends on the index alone, so the same build draws the same picture on every run
    // and the file sizes stay comparable: index 0 gives 17, index 1 gives 7936.
    QRandomGenerator random(quint32(index) * 7919u + 17u);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width * 0.3, height);
    sky.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 160, 230));
    sky.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 120, 90));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        p.setBrush(QColor::fromHsv(int(random.bounded(360)), int(random.bounded(80, 255)),
                                   int(random.bounded(80, 255)), int(random.bounded(90, 230))));
        // bounded(0.12) stays below 0.12, so the radius is 3 to 15 % of the width: 48 to 240 px at
        // 1600. The brush is translucent, so overlapping circles blend into further colours.
        const qreal r = width * (0.03 + random.bounded(0.12));
        p.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), r, r);
    }
    p.setPen(QPen(Qt::white, width / 200.0));
    for (int i = 0; i < 6; ++i)
        p.drawLine(QPointF(random.bounded(width), random.bounded(height)),
                   QPointF(random.bounded(width), random.bounded(height)));
    QFont font;
    // Sized from the picture: 200 px at a height of 1200, 500 px at 3000. Text needs a
    // QGuiApplication, so drawing() may be called only once main has made it.
    font.setPixelSize(height / 6);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("#%1").arg(index));
    return image;
}

bool saveJpeg(const QImage &image, const QString &path)
{
    return image.save(path, "JPEG", 88);
}

// Wall time of one call in milliseconds. Work that a step merely starts is not counted, which is
// why coroutines are passed in wrapped in QCoro::waitFor.
double timed(const std::function<void()> &step)
{
    const double start = Bench::nowMs();
    step();
    return Bench::nowMs() - start;
}

// Depth first, the item itself before its children, and the first match wins. It follows the
// visual tree through childItems(), because items that QML creates for a view need not be QObject
// children of it. A null start gives null.
QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Appends to the list without clearing it and goes on below a match, so nested items of the same
// name are found too. Unlike findItem it needs a non-null start.
void findAll(QQuickItem *from, const QString &name, QList<QQuickItem *> &found)
{
    if (from->objectName() == name)
        found.append(from);
    for (QQuickItem *child : from->childItems())
        findAll(child, name, found);
}

// The pictures a user sees: visible, inside the window and inside their pager.
bool visiblePicturesReady(QQuickWindow *window, int *count = nullptr)
{
    QList<QQuickItem *> pictures;
    findAll(window->contentItem(), QStringLiteral("postPicture"), pictures);
    const QRectF screen(0, 0, window->width(), window->height());
    int shown = 0;
    for (QQuickItem *picture : pictures) {
        // isVisible() also covers hidden ancestors. An item without width has not been laid out
        // yet and has no area to show.
        if (!picture->isVisible() || picture->width() <= 0)
            continue;
        const QRectF inWindow
            = picture->mapRectToScene(QRectF(0, 0, picture->width(), picture->height()));
        if (!inWindow.intersects(screen))
            continue;
        // The picture's grandparent is taken for the pager, so this depends on how the QML nests
        // them. With a pager from x 20 to 740 in the 760 px window, the next picture starting at
        // 740 reaches into the window but not into the pager, and is not counted.
        QQuickItem *pager = picture->parentItem() ? picture->parentItem()->parentItem() : nullptr;
        if (pager) {
            const QRectF pagerRect = pager->mapRectToScene(QRectF(0, 0, pager->width(), pager->height()));
            if (!inWindow.intersects(pagerRect))
                continue;
        }
        ++shown;
        // One picture still loading, or failed, settles the answer. The early return leaves *count
        // untouched, so a caller gets a number only from a pass in which the visible pictures were
        // all ready.
        if (picture->property("status").toInt() != 1) // Image.Ready
            return false;
    }
    if (count)
        *count = shown;
    // No picture at all counts as not ready; otherwise a wait would end on a window whose cards
    // have not been created yet.
    return shown > 0;
}

// Keeps the event loop running while it polls, which the queued frame handlers, the network
// answers and QML need in order to move on. Gives false when the time runs out.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// glibc keeps freed heap memory for reuse. Handing it back to the kernel first makes the readings
// show what is in use rather than what an earlier step once needed.
qint64 trimmedRss()
{
    malloc_trim(0);
    return Bench::residentBytes();
}

// main finds the screen by the objectName given here, and the report text repeats the window size.
const char *kHarness = R"(
import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Feed
ApplicationWindow {
    width: 760
    height: 940
    visible: true
    color: ThemeService.pageBackground
    // Started by the bench itself, so the load it times is the only one.
    FeedScreen { objectName: "benchFeed"; anchors.fill: parent; started: true }
}
)";

} // namespace

// The order of the parts matters. The server has to be seeded before anything loads, the models
// are timed before a window exists so that its memory can be told apart, and the first page is
// measured before the cached repeat and the scrolling fill the caches. A failed server start,
// seeding, post count or window ends the run with 1.
int main(int argc, char *argv[])
{
    // A fresh picture cache: the first page is drawn from the network.
    QTemporaryDir cache;
    // Set before the application object exists, so that nothing can have looked up the user's real
    // cache folder by then.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QGuiApplication app(argc, argv);

    ReferenceServer server;
    if (!server.start()) {
        Bench::note(QStringLiteral("the reference server did not start"));
        return 1;
    }

    // 200 drawings, uploaded once by seed.mjs, shared by 1,000 posts.
    QTemporaryDir pictures;
    qint64 pictureBytes = 0;
    const double drawn = timed([&] {
        for (int i = 0; i < kPictures; ++i) {
            // The number is padded to three digits, 7 becoming p007.jpg, so the names sort in the
            // order of the drawings.
            const QString path = pictures.filePath(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
            saveJpeg(drawing(i, 1600, 1200), path);
            pictureBytes += QFileInfo(path).size();
        }
    });
    Bench::note(QStringLiteral("drew %1 pictures (%2 MiB) in %3 s")
                    .arg(kPictures)
                    .arg(Bench::fixed(Bench::mib(pictureBytes), 1))
                    .arg(Bench::fixed(drawn / 1000, 1)));
    QProcess node;
    // Standard output is parsed as JSON below and standard error goes into the failure note;
    // merged, a single warning from node would spoil the JSON.
    node.setProcessChannelMode(QProcess::SeparateChannels);
    const double seedStart = Bench::nowMs();
    node.start(QStringLiteral("node"),
               {QStringLiteral(BENCH_SOURCE_DIR "/seed.mjs"), QStringLiteral("--server"),
                server.url().toString(), QStringLiteral("--salt"),
                Config::instance().encryptionSalt(), QStringLiteral("--posts"),
                QString::number(kPosts), QStringLiteral("--pictures"), pictures.path()});
    // Ten minutes at most. waitForFinished also gives false when node could not be started at all.
    if (!node.waitForFinished(600000) || node.exitCode() != 0) {
        Bench::note(QStringLiteral("seed.mjs failed: %1").arg(QString::fromUtf8(node.readAllStandardError())));
        return 1;
    }
    // The whole of standard output has to be one JSON object. Anything else parses to an empty
    // object, and the user id and token would then be empty strings.
    const QJsonObject seed = QJsonDocument::fromJson(node.readAllStandardOutput().trimmed()).object();
    const QString userId = seed.value(QStringLiteral("userId")).toString();
    const QString token = seed.value(QStringLiteral("token")).toString();
    Bench::note(QStringLiteral("seeded %1 posts in %2 s")
                    .arg(kPosts)
                    .arg(Bench::fixed((Bench::nowMs() - seedStart) / 1000, 1)));

    TestProfile profile(server.url());
    QCoro::waitFor(TokenService::saveToken(token, userId));
    ApiClient::instance().setToken(token);
    Config::instance().settings().setValue(QStringLiteral("poll_completed"), true);

    // feed_load_1000: _loadAll (the news, then the 1,000 posts, into the models).
    {
        FeedScreenState state;
        state.setUserIdForTesting(userId);
        QCoro::waitFor(state._loadAll()); // warm-up: connections, JSON, fonts
        // Without this check a short or failed load would be timed and reported as a load of 1,000
        // posts.
        if (state.posts()->rowCount() != kPosts) {
            Bench::note(QStringLiteral("the feed holds %1 posts").arg(state.posts()->rowCount()));
            return 1;
        }
        std::vector<double> loads;
        for (int i = 0; i < kLoadRuns; ++i)
            loads.push_back(timed([&] { QCoro::waitFor(state._loadAll()); }));
        // The parts: the posts' request and parse, and the model's decoding.
        std::vector<double> requests, models;
        QJsonArray answer;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("userId"), userId);
        // The posts' request is made once more outside the state, so that network and parsing can
        // be told apart from filling the model. The news is in neither part, so the two need not
        // add up to the whole load.
        for (int i = 0; i < kLoadRuns; ++i) {
            requests.push_back(timed([&] {
                answer = QCoro::waitFor(ApiClient::instance().get(QStringLiteral("/social/feed"), query))
                             .response.array();
            }));
            // A new model for each run, built outside the timed step, so that reset() always fills
            // an empty one.
            FeedItemModel model(QStringLiteral("POST"));
            models.push_back(timed([&] { model.reset(answer); }));
        }
        // The last answer written out again as compact JSON: the size of its content, not a count
        // of the bytes received.
        const qint64 answerBytes = QJsonDocument(answer).toJson(QJsonDocument::Compact).size();
        Bench::report(QStringLiteral("feed_load_1000"), Bench::fixed(Bench::median(loads)),
                      QStringLiteral("ms"),
                      QStringLiteral("[median of %1; min %2 ms; posts request+parse %3 ms, rows "
                                     "decoded %4 ms; posts answer %5 KiB; news %6 items]")
                          .arg(kLoadRuns)
                          .arg(Bench::fixed(Bench::minimum(loads)))
                          .arg(Bench::fixed(Bench::median(requests)))
                          .arg(Bench::fixed(Bench::median(models)))
                          .arg(answerBytes / 1024)
                          .arg(state.news()->rowCount()));
    }

    // The feed in a window.
    const qint64 rssBeforeWindow = trimmedRss();
    QQmlApplicationEngine engine;
    QQuickWindow *window = Bench::openHarness(engine, kHarness, QStringLiteral("the feed window"));
    if (!window)
        return 1;
    QQuickItem *feed = findItem(window->contentItem(), QStringLiteral("benchFeed"));
    auto *state = feed->findChild<FeedScreenState *>(QStringLiteral("feedState"));
    // Both are set before reload() below, so that the timed load is made for the seeded user with
    // the posts tab in front.
    state->setUserIdForTesting(userId);
    state->setCurrentTab(FeedScreenState::PostsTab);

    // Frames as they reach the user interface thread.
    std::vector<double> swaps;
    // frameSwapped may be emitted on the render thread. The queued connection to app runs the
    // handler on the main thread, so swaps is touched by one thread alone and needs no lock. The
    // times are therefore those of arrival there.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app,
                     [&] { swaps.push_back(Bench::nowMs()); }, Qt::QueuedConnection);
    // Lets the window show itself and paint its first frames, so that this work is not part of the
    // first page's time.
    QTest::qWait(500);

    // feed_first_page_painted: from _loadAll to the first frame that shows
    // the visible cards with their pictures.
    double firstPage = 0;
    int shownPictures = 0;
    double loadedAt = 0;
    {
        const double start = Bench::nowMs();
        state->reload();
        waitFor([&] {
            // Zero stands for "not seen yet", so only the first poll that finds the load finished
            // sets the time.
            if (!state->isLoading() && loadedAt == 0)
                loadedAt = Bench::nowMs();
            return !state->isLoading() && visiblePicturesReady(window, &shownPictures);
        }, 30000);
        // The next frame carries them.
        const size_t framesBefore = swaps.size();
        // A scene at rest paints nothing, so a frame is asked for; otherwise the wait below could
        // run to its limit. Comparing with the count taken just before makes sure that the frame
        // came after the pictures were ready.
        window->update();
        waitFor([&] { return swaps.size() > framesBefore; }, 5000);
        firstPage = swaps.back() - start;
        // Turns the moment into a duration. With a start at 1000, the load seen done at 1400 and
        // the frame at 1650, the load took 400 ms and the first page 650 ms.
        loadedAt -= start;
    }
    QTest::qWait(1000);
    const qint64 rssFirstPage = trimmedRss();

    // The same again with the pictures in the caches (memory and disk).
    double warmFirstPage = 0;
    {
        const double start = Bench::nowMs();
        state->reload();
        // The cards of the previous load may still be on screen with their pictures ready. Seeing
        // the new load begin first keeps the next wait from ending at once on the old page.
        waitFor([&] { return state->isLoading(); }, 2000);
        waitFor([&] { return !state->isLoading() && visiblePicturesReady(window); }, 30000);
        const size_t framesBefore = swaps.size();
        window->update();
        waitFor([&] { return swaps.size() > framesBefore; }, 5000);
        warmFirstPage = swaps.back() - start;
    }
    Bench::report(QStringLiteral("feed_first_page_painted"), Bench::fixed(firstPage, 1),
                  QStringLiteral("ms"),
                  QStringLiteral("[_loadAll to the first frame with the %1 visible pictures, fresh "
                                 "picture cache; of which the load %2 ms; again with the pictures "
                                 "cached %3 ms; window 760x940]")
                      .arg(shownPictures)
                      .arg(Bench::fixed(loadedAt, 1))
                      .arg(Bench::fixed(warmFirstPage, 1)));

    // feed_scroll_frame_ms: a steady scroll of 40 px per frame.
    QQuickItem *list = findItem(window->contentItem(), QStringLiteral("postList"));
    std::vector<double> frameTimes;
    {
        // Drops the earlier frames, whose long pauses would count as slow ones. The first handler
        // stays connected and keeps recording while the second one scrolls.
        swaps.clear();
        int frames = 0;
        // The scroll drives itself: a finished frame moves the list, and the move causes the next
        // frame. After kScrollFrames the handler stops moving it, so the chain ends.
        QMetaObject::Connection step = QObject::connect(
            window, &QQuickWindow::frameSwapped, &app,
            [&] {
                if (frames++ >= kScrollFrames)
                    return;
                list->setProperty("contentY", list->property("contentY").toReal() + kScrollStep);
            },
            Qt::QueuedConnection);
        // The first move starts the chain; a list at rest would bring no frame to react to.
        list->setProperty("contentY", list->property("contentY").toReal() + kScrollStep);
        waitFor([&] { return frames >= kScrollFrames; }, 180000);
        // The handler refers to frames, which lives only in this block, so the connection has to
        // end before the block does.
        QObject::disconnect(step);
        // Frame times are the gaps between neighbouring swaps, one fewer than the swaps: 100, 116
        // and 133 give 16 and 17.
        for (size_t i = 1; i < swaps.size(); ++i)
            frameTimes.push_back(swaps[i] - swaps[i - 1]);
    }
    const double scrolledPx = kScrollFrames * kScrollStep;
    Bench::report(QStringLiteral("feed_scroll_frame_ms"),
                  Bench::fixed(Bench::quantile(frameTimes, 0.5)), QStringLiteral("ms p50"),
                  QStringLiteral("[p99 %1 ms; max %2 ms; %3 frames over %4 px at %5 px per frame]")
                      .arg(Bench::fixed(Bench::quantile(frameTimes, 0.99)))
                      .arg(Bench::fixed(*std::max_element(frameTimes.begin(), frameTimes.end())))
                      .arg(frameTimes.size())
                      .arg(scrolledPx)
                      .arg(kScrollStep));

    // Through to the last post, half a window per frame, every picture on
    // the way asked for.
    const double scrollStart = Bench::nowMs();
    int steps = 0;
    // The limit on steps ends the loop even if the list never reports its end.
    while (!list->property("atYEnd").toBool() && steps < 20000) {
        const size_t framesBefore = swaps.size();
        list->setProperty("contentY", list->property("contentY").toReal() + window->height() / 2.0);
        // One painted frame per step lets the list create the cards at this position and ask for
        // their pictures; several moves within one frame would skip cards.
        waitFor([&] { return swaps.size() > framesBefore; }, 2000);
        ++steps;
    }
    // Pictures of the last page that are still loading would make the final memory reading depend
    // on timing.
    waitFor([&] { return visiblePicturesReady(window); }, 30000);
    QTest::qWait(2000);
    const double scrollSeconds = (Bench::nowMs() - scrollStart) / 1000;
    const qint64 rssEnd = trimmedRss();
    Bench::report(QStringLiteral("rss_feed_1000"), Bench::fixed(Bench::mib(rssEnd), 1),
                  QStringLiteral("MiB after scrolling to the end"),
                  QStringLiteral("[after the first page %1 MiB; growth over the whole scroll %2 "
                                 "MiB; the window added %3 MiB to the process (%4 MiB before it); "
                                 "%5 steps in %6 s; after malloc_trim]")
                      .arg(Bench::fixed(Bench::mib(rssFirstPage), 1))
                      .arg(Bench::fixed(Bench::mib(rssEnd - rssFirstPage), 1))
                      .arg(Bench::fixed(Bench::mib(rssFirstPage - rssBeforeWindow), 1))
                      .arg(Bench::fixed(Bench::mib(rssBeforeWindow), 1))
                      .arg(steps)
                      .arg(Bench::fixed(scrollSeconds, 1)));

    // create_post_4_pictures: four 12-MP pictures through the editor (JPEG),
    // their uploads and the post.
    {
        QTemporaryDir big;
        QStringList files;
        for (int i = 0; i < 4; ++i) {
            const QString path = big.filePath(QStringLiteral("camera_%1.jpg").arg(i));
            // Indices from 1000 on lie outside the 0 to 199 of the feed's pictures, so these are
            // drawings of their own.
            saveJpeg(drawing(1000 + i, kBigSide, kBigSide * 3 / 4), path);
            files.append(path);
        }
        // Taken once the files are written, so that the memory for drawing them is not held
        // against the editor.
        const qint64 rssBefore = trimmedRss();
        // The kernel's peak of resident memory, reset here (clear_refs 5).
        {
            // QFile buffers the byte and writes it when it closes at the end of this block, before
            // the editor starts. If the file cannot be opened, VmHWM keeps the highest value since
            // the process began.
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (clear.open(QIODevice::WriteOnly))
                clear.write("5");
        }
        qint64 peak = rssBefore;
        std::vector<double> opens, exports;
        CreatePostScreenState post;
        QByteArray lastBytes;
        const double total = timed([&] {
            for (const QString &file : files) {
                // One editor per picture, gone at the end of its turn, so the decoded pictures do
                // not pile up: at four bytes a pixel one of 4000x3000 takes about 46 MiB.
                ImageEditorState editor;
                editor.setOutputFormat(ImageEditorState::Jpeg);
                opens.push_back(timed([&] { QCoro::waitFor(editor.load(file)); }));
                editor.rotate();
                // Samples taken between the steps. What rises and falls again inside a step is
                // caught by VmHWM after the post.
                peak = std::max(peak, Bench::residentBytes());
                QByteArray bytes;
                exports.push_back(timed([&] { bytes = QCoro::waitFor(editor.finish()); }));
                peak = std::max(peak, Bench::residentBytes());
                post.addEditedPicture(bytes);
                lastBytes = bytes;
            }
        });
        post.setText(QStringLiteral("Четыре снимка с прогулки"));
        // Has to exist before _submitPost() runs, as a spy does not see signals sent before it was
        // made.
        QSignalSpy published(&post, &CreatePostScreenState::finished);
        const double submit = timed([&] { QCoro::waitFor(post._submitPost()); });
        peak = std::max(peak, Bench::statusBytes(QCoreApplication::applicationPid(), "VmHWM"));
        const double sum = total + submit;
        double openSum = 0, exportSum = 0;
        for (double v : opens)
            openSum += v;
        for (double v : exports)
            exportSum += v;
        // "files" is what remains of the loop after opening and exporting, that is turning,
        // reading memory and handing over the bytes: of 4000 ms with 1200 opening and 2400
        // exporting, 400. Exactly one finished signal counts as published.
        Bench::report(QStringLiteral("create_post_4_pictures"), Bench::fixed(sum, 0),
                      QStringLiteral("ms"),
                      QStringLiteral("[%1; 4 pictures of 4000x3000 turned and exported as JPEG "
                                     "(%2 MiB each): open %3 ms, export %4 ms, files %5 ms, "
                                     "uploads and POST %6 ms; peak RSS %7 MiB above the start]")
                          .arg(published.count() == 1 ? QStringLiteral("published")
                                                      : QStringLiteral("NOT published"))
                          .arg(Bench::fixed(Bench::mib(lastBytes.size()), 1))
                          .arg(Bench::fixed(openSum, 0))
                          .arg(Bench::fixed(exportSum, 0))
                          .arg(Bench::fixed(total - openSum - exportSum, 0))
                          .arg(Bench::fixed(submit, 0))
                          .arg(Bench::fixed(Bench::mib(peak - rssBefore), 1)));
    }
    return 0;
}
