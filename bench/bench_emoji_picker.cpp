// The emoji panel of the conversation: opening it from the formatting menu
// to its first painted grid (the first time in the process, when the emoji
// table is read and checked against the colour font, and again), and one
// keystroke of its search to the painted results.
//
// The real Composer.qml with its EmojiSheet in a window under Xvfb; 28
// recent emoji, so the panel opens on a full grid.

#include "bench_common.h"
#include "bench_window.h"
#include "core/config.h"
#include "core/emoji/emoji_catalog.h"
#include "core/widgets/sticker_emoji_picker.h"
#include "features/chat/chat_screen.h"
#include "quick_ui.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>

namespace {

constexpr int kWarmRuns = 15;

const QByteArray kHarness = R"(
import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Chat
ApplicationWindow {
    width: 600
    height: 700
    visible: true
    property alias chatState: state
    ChatScreenState { id: state }
    Composer {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        chatState: state
    }
}
)";

// The frame that shows a change: the first one synchronised after it.
class PaintClock
{
public:
    explicit PaintClock(QQuickWindow *window) : m_window(window)
    {
        QObject::connect(
            window, &QQuickWindow::beforeSynchronizing, window,
            [this] {
                if (m_changed.load())
                    m_synced.store(true);
            },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                if (m_synced.load() && m_paintedAt.load() == 0)
                    m_paintedAt.store(Bench::nowMs());
            },
            Qt::DirectConnection);
    }
    // Runs the change and answers the milliseconds to its painted frame.
    double measure(const std::function<void()> &change)
    {
        m_paintedAt.store(0);
        m_synced.store(false);
        const double start = Bench::nowMs();
        change();
        m_changed.store(true);
        m_window->update();
        if (!QTest::qWaitFor([this] { return m_paintedAt.load() != 0; }, 10000))
            Bench::note(QStringLiteral("no frame was painted"));
        m_changed.store(false);
        return m_paintedAt.load() - start;
    }

private:
    QQuickWindow *m_window;
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_synced{false};
    std::atomic<double> m_paintedAt{0};
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir profile;
    Config::instance().load({QStringLiteral("--profile"), profile.path()});

    QQmlApplicationEngine engine;
    QQuickWindow *window = Bench::openHarness(engine, kHarness, QStringLiteral("the composer window"));
    if (!window)
        return 1;
    auto *state = window->property("chatState").value<ChatScreenState *>();
    state->setArguments(QStringLiteral("bench-chat"), {}, QStringLiteral("GROUP"),
                        QStringLiteral("bench-user"));
    PaintClock clock(window);
    QTest::qWait(300);

    // 28 recent emoji, read from the built-in table itself (outside the
    // measurement: the recent emoji live in the process, not the table).
    {
        const EmojiCatalog raw = EmojiCatalog::parse(EmojiCatalog::builtInTable());
        const QStringList smileys = raw.emojiOfGroup(0);
        for (int i = 0; i < EmojiRecents::kLimit && i < smileys.size(); ++i)
            EmojiRecents::add(smileys.at(i));
    }

    QQuickItem *picker = nullptr;
    const auto open = [&] {
        state->_showEmojiPicker();
        picker = QuickUi::find(window->contentItem(), QStringLiteral("stickerEmojiPicker"));
    };
    const auto close = [&] {
        // The sheet is a popup: closing it is a click outside.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 2, 10));
        const bool closed = QTest::qWaitFor([&] {
            return !QuickUi::find(window->contentItem(), QStringLiteral("stickerEmojiPicker"));
        });
        if (!closed)
            Bench::note(QStringLiteral("the sheet did not close"));
    };

    // emoji_picker_open: cold (first in the process), then warm.
    const double cold = clock.measure(open);
    const int coldCells = int(QuickUi::findVisible(picker, QStringLiteral("emojiCell")).size());
    const int catalogSize = int(EmojiCatalog::instance().all().size());
    QTest::qWait(200);
    close();
    std::vector<double> warm;
    for (int i = 0; i < kWarmRuns; ++i) {
        QTest::qWait(100);
        warm.push_back(clock.measure(open));
        Bench::note(QStringLiteral("warm %1 ms").arg(warm.back()));
        QTest::qWait(100);
        close();
    }
    // What the first opening spent on the table alone, measured apart in a
    // second parse (the process-wide catalog is read once).
    double tableMs = 0;
    {
        const double start = Bench::nowMs();
        const EmojiCatalog again
            = EmojiCatalog::parse(EmojiCatalog::builtInTable(), &EmojiCatalog::fontCanDraw);
        tableMs = Bench::nowMs() - start;
        if (again.all().size() != catalogSize)
            Bench::note(QStringLiteral("the second parse differs"));
    }
    Bench::report(QStringLiteral("emoji_picker_open"), Bench::fixed(cold), QStringLiteral("ms"),
                  QStringLiteral("[cold: _showEmojiPicker to the first painted grid, the first "
                                 "time in the process (%1 cells painted); warm: median %2 ms, "
                                 "min %3 ms of %4; the table read and checked against the "
                                 "colour font: %5 ms, %6 emoji; aims: 300 ms cold, 100 ms warm]")
                      .arg(coldCells)
                      .arg(Bench::fixed(Bench::median(warm)))
                      .arg(Bench::fixed(Bench::minimum(warm)))
                      .arg(kWarmRuns)
                      .arg(Bench::fixed(tableMs))
                      .arg(catalogSize));

    // emoji_search_keystroke: letter by letter into the search field.
    clock.measure(open);
    QTest::qWait(200);
    auto *pickerState = picker->property("pickerState").value<StickerEmojiPickerState *>();
    QQuickItem *field = QuickUi::find(picker, QStringLiteral("emojiSearchField"));
    pickerState->openSearch();
    QTest::qWait(200);
    std::vector<double> keystrokes;
    std::vector<double> searches;
    const QStringList queries{QStringLiteral("grinning"), QStringLiteral("flag"),
                              QStringLiteral("heart"), QStringLiteral("zzz"),
                              QStringLiteral("thumbs up")};
    for (const QString &query : queries) {
        for (int n = 1; n <= query.size(); ++n) {
            const QString text = query.left(n);
            keystrokes.push_back(clock.measure([&] { field->setProperty("text", text); }));
            Bench::note(QStringLiteral("%1: %2 ms, %3 results")
                            .arg(text)
                            .arg(keystrokes.back())
                            .arg(pickerState->emoji()->rowCount()));
            const double start = Bench::nowMs();
            const QStringList found = EmojiCatalog::instance().search(text);
            searches.push_back(Bench::nowMs() - start);
            QTest::qWait(20);
        }
        keystrokes.push_back(clock.measure([&] { field->setProperty("text", QString()); }));
    }
    Bench::report(QStringLiteral("emoji_search_keystroke"), Bench::fixed(Bench::median(keystrokes)),
                  QStringLiteral("ms"),
                  QStringLiteral("[median of %1 keystrokes (%2, each cleared) from the field's "
                                 "change to the painted results; p95 %3 ms, max %4 ms; the "
                                 "catalog's search alone: median %5 ms, max %6 ms]")
                      .arg(keystrokes.size())
                      .arg(queries.join(QStringLiteral(", ")))
                      .arg(Bench::fixed(Bench::quantile(keystrokes, 0.95)))
                      .arg(Bench::fixed(*std::max_element(keystrokes.begin(), keystrokes.end())))
                      .arg(Bench::fixed(Bench::median(searches), 3))
                      .arg(Bench::fixed(*std::max_element(searches.begin(), searches.end()), 3)));
    return 0;
}
