// The assistant screen: the time from the first bytes of an answer to the
// frame that shows its first piece, the memory a chat of 100 messages holds,
// and the CPU time of one answer of 2,000 pieces.
//
// The real NimboAiScreen.qml runs in a window under Xvfb against the
// reference server (stored AI chats). The chat-completion service is
// ai_pieces.mjs: pieces of Markdown, each written in its own turn of Node's
// event loop, no delay.

#include "bench_common.h"
#include "bench_window.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/token_service.h"
#include "features/ai/nimbo_ai_screen.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <functional>
#include <sys/resource.h>

namespace {

// Runs that count towards the figures. The loop makes two more, 32 in all, and drops those first
// two.
constexpr int kFirstPaintRuns = 30;
constexpr int kLongAnswerPieces = 2000;
// Must stay even: the messages are stored as question and answer pairs, and later waits want
// exactly this many rows. With 101, 50 pairs would give 100 rows and the wait would time out. The
// report's average also divides by a literal 50.
constexpr int kChatMessages = 100;

// The report for the first paint names the 900x900 size in its own text, so a new size here has to
// be changed there too.
const char *kHarness = R"(
import QtQuick
import QtQuick.Controls
import Nimbo
import Nimbo.Ai
ApplicationWindow {
    width: 900
    height: 900
    visible: true
    color: ThemeService.pageBackground
    NimboAiScreen { anchors.fill: parent }
}
)";

// The steady-clock time of the client's "first bytes" log line, set by the
// message handler.
std::atomic<double> g_firstBytesAt{0};
QtMessageHandler g_previousHandler = nullptr;

// Can be called from whichever thread logs, hence the atomic time. The matching line is kept back
// rather than printed, so writing it out adds nothing to the interval being measured.
void logHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matched by its text and before the type check below, since that check would throw the line
    // away if it is a debug message. If the client's wording changed, the time would stay 0 and
    // the latencies would come out as raw clock values.
    if (message.contains(QLatin1String("[AI] first bytes"))) {
        g_firstBytesAt.store(Bench::nowMs());
        return;
    }
    // The screen's debug lines are not figures.
    if (type == QtDebugMsg)
        return;
    // Still null if a message arrives before qInstallMessageHandler has returned in main.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// User plus system time of all threads in this process, so the render thread counts and the
// separate Node process does not. For example, 1 s 250000 us of user time and 0 s 500000 us of
// system time give 1000 + 750 = 1750 ms.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Heap in use and resident memory after giving freed pages back.
struct Memory
{
    qint64 heap = 0;
    qint64 rss = 0;
};

// The order matters: the wait lets pending events and deferred deletions run, the trim hands back
// what they freed, and only then are both figures read.
Memory settledMemory()
{
    QTest::qWait(500);
    malloc_trim(0);
    return {Bench::heapInUse(), Bench::residentBytes()};
}

// A Markdown answer of about 1 to 2 KB, different for each index.
QString longAnswer(int index)
{
    QString text
        = QStringLiteral("**Ответ %1.** Вот что можно сказать по этому поводу:\n\n").arg(index);
    // Between 3 and 6 rounds: index 0 gives 3, index 3 gives 6, and index 4 is back at 3.
    const int paragraphs = 3 + index % 4;
    for (int p = 0; p < paragraphs; ++p) {
        text += QStringLiteral("- Пункт %1: *важная мысль* и [ссылка](https://example.com/%2) ✨\n")
                    .arg(p + 1)
                    .arg(index);
        text += QStringLiteral("\n> Цитата номер %1 с полосой слева, чтобы было что рисовать.\n\n")
                    .arg(p + 1);
        // The factor of 10 leaves room for the at most six rounds of one answer, so no number
        // comes twice: index 2 uses 20 to 24, index 3 starts at 30.
        text += QStringLiteral("Обычный абзац текста с пояснением, примером и выводом; English "
                               "words too, to mix the scripts. Номер %1.\n\n")
                    .arg(index * 10 + p);
    }
    return text;
}

} // namespace

// The stages build on each other: stored chats, sign-in, window, memory, first paint, long answer.
// A failed stage ends the run with 1, because the later figures would rest on a state that was
// never reached. The engine is declared after the server and the profile, so it is destroyed
// before them.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);

    ReferenceServer server;
    if (!server.start()) {
        Bench::note(QStringLiteral("the reference server did not start"));
        return 1;
    }
    QProcess service;
    service.setProcessChannelMode(QProcess::SeparateChannels);
    service.start(QStringLiteral("node"), {QStringLiteral(BENCH_SOURCE_DIR "/ai_pieces.mjs")});
    // The script's first line of output is its port, so this wait shows both that it runs and
    // where to reach it.
    if (!service.waitForReadyRead(10000)) {
        Bench::note(QStringLiteral("ai_pieces.mjs did not start"));
        return 1;
    }
    const QString servicePort = QString::fromUtf8(service.readLine().trimmed());
    // Set before the profile, the API client and the screen are used below, so a reading of the
    // environment from there on finds the local service.
    qputenv("NIMBO_AI_BASE_URL", QStringLiteral("http://127.0.0.1:%1").arg(servicePort).toUtf8());
    qputenv("NIMBO_AI_API_KEY",
            "sk-bench-0000000000000000000000000000000000000000000000000000000000000000");

    // A user with two chats: the one of 100 messages, and a newer empty one
    // that the screen opens first.
    const QJsonObject account = server.request("POST", QStringLiteral("/test/users"),
                                               {{QStringLiteral("name"), QStringLiteral("Бенч")}});
    const QString token = account.value(QStringLiteral("accessToken")).toString();
    const QString userId
        = account.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    // Gives an empty string when the reply holds no id.
    const auto makeChat = [&](const QString &title) {
        return server
            .request("POST", QStringLiteral("/ai/chats"),
                     {{QStringLiteral("userId"), userId}, {QStringLiteral("title"), title}}, token)
            .value(QStringLiteral("id"))
            .toString();
    };
    const QString bigChat = makeChat(QStringLiteral("Сто сообщений"));
    qint64 storedBytes = 0;
    for (int i = 0; i < kChatMessages / 2; ++i) {
        const QJsonObject question{
            {QStringLiteral("chatId"), bigChat},
            {QStringLiteral("userId"), userId},
            {QStringLiteral("role"), QStringLiteral("user")},
            {QStringLiteral("content"), QStringLiteral("Вопрос номер %1?").arg(i)},
            {QStringLiteral("imageUrl"), QJsonValue::Null}};
        const QString answerText = longAnswer(i);
        // Counts UTF-8 bytes of the answers' content only; the questions and the reasoning stay
        // out of the reported average.
        storedBytes += answerText.toUtf8().size();
        const QJsonObject answer{
            {QStringLiteral("chatId"), bigChat},
            {QStringLiteral("userId"), userId},
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("content"), answerText},
            {QStringLiteral("reasoning"),
             QStringLiteral("Рассуждение к ответу %1: сначала вопрос, потом "
                            "шаги, потом вывод.")
                 .arg(i)},
            {QStringLiteral("model"), QStringLiteral("deepseek/deepseek-v4-flash")}};
        // The question goes first so that the two roles alternate. The replies are not looked at
        // here; a message that was not stored shows up later as a row count that never reaches
        // 100.
        server.request("POST", QStringLiteral("/ai/message"), question, token);
        server.request("POST", QStringLiteral("/ai/message"), answer, token);
    }
    const QString emptyChat = makeChat(QStringLiteral("Пустой"));

    TestProfile profile(server.url());
    QCoro::waitFor(TokenService::saveToken(token, userId));
    ApiClient::instance().setToken(token);
    // Lets the category's debug lines through to logHandler, which takes the time from one and
    // drops the other debug messages.
    QLoggingCategory::setFilterRules(QStringLiteral("nimbo.ai.debug=true"));
    g_previousHandler = qInstallMessageHandler(logHandler);

    // Taken after the server, the stored chats and the sign-in, so their memory is not charged to
    // the empty screen.
    const Memory beforeWindow = settledMemory();
    QQmlApplicationEngine engine;
    QQuickWindow *window = Bench::openHarness(engine, kHarness, QStringLiteral("the assistant window"));
    if (!window)
        return 1;
    QQuickItem *screen = QuickUi::find(window->contentItem(), QStringLiteral("nimboAiScreen"));
    auto *state
        = screen ? screen->findChild<NimboAiScreenState *>(QStringLiteral("aiState")) : nullptr;
    // A missing screen or state object ends in the same failure as a chat that does not open; the
    // null check comes first because the lambda dereferences state.
    if (!state
        || !QTest::qWaitFor(
            [&] { return state->currentChatIdText() == emptyChat && !state->isLoadingChat(); },
            10000)) {
        Bench::note(QStringLiteral("the empty chat did not open"));
        return 1;
    }

    // ai_chat_100_memory: the empty chat on screen, then the chat of 100.
    const Memory emptyScreen = settledMemory();
    state->selectChat(bigChat);
    // The row count guards against passing too early: the empty chat is still shown when the
    // switch begins, and a clear loading flag alone could belong to it.
    if (!QTest::qWaitFor(
            [&] {
                return !state->isLoadingChat() && state->messages()->rowCount() == kChatMessages;
            },
            10000)) {
        Bench::note(QStringLiteral("the chat of 100 did not load"));
        return 1;
    }
    const Memory fullScreen = settledMemory();
    // Every bubble built once: scrolled to the top and back.
    QQuickItem *list = QuickUi::find(window->contentItem(), QStringLiteral("aiMessageList"));
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    // Gives the event loop time to lay out and draw the top before the view jumps back to the end.
    QTest::qWait(300);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    const Memory afterScroll = settledMemory();
    // A second visit: the glyph caches and the Markdown step's one-time set-up
    // are paid by now, so the difference is what the chat itself holds.
    const auto visit = [&](const QString &chatId, int rows) {
        state->selectChat(chatId);
        return QTest::qWaitFor(
            [&] { return !state->isLoadingChat() && state->messages()->rowCount() == rows; },
            10000);
    };
    if (!visit(emptyChat, 0)) {
        Bench::note(QStringLiteral("the empty chat did not open again"));
        return 1;
    }
    const Memory emptyAgain = settledMemory();
    if (!visit(bigChat, kChatMessages)) {
        Bench::note(QStringLiteral("the chat of 100 did not load again"));
        return 1;
    }
    const Memory fullAgain = settledMemory();
    // The headline is the heap difference before any scrolling. QString::arg fills markers by
    // number, not by place, so the seventh and eighth values land in %7 and %8 although these
    // stand before %5 in the text.
    Bench::report(
        QStringLiteral("ai_chat_100_memory"),
        Bench::fixed(Bench::mib(fullScreen.heap - emptyScreen.heap)), QStringLiteral("MiB heap"),
        QStringLiteral("[the screen with 100 messages (50 Markdown answers of %1 KB on "
                       "average, with reasoning) minus the screen with an empty chat; RSS "
                       "%2 MiB; after scrolling to the top and back: heap %3 MiB, RSS %4 "
                       "MiB; the second visit to each chat: heap %7 MiB, RSS %8 MiB; the "
                       "empty screen itself: heap %5 MiB, RSS %6 MiB; aim: at most 10 MB]")
            .arg(Bench::fixed(storedBytes / 50.0 / 1024.0, 1))
            .arg(Bench::fixed(Bench::mib(fullScreen.rss - emptyScreen.rss)))
            .arg(Bench::fixed(Bench::mib(afterScroll.heap - emptyScreen.heap)))
            .arg(Bench::fixed(Bench::mib(afterScroll.rss - emptyScreen.rss)))
            .arg(Bench::fixed(Bench::mib(emptyScreen.heap - beforeWindow.heap)))
            .arg(Bench::fixed(Bench::mib(emptyScreen.rss - beforeWindow.rss)))
            .arg(Bench::fixed(Bench::mib(fullAgain.heap - emptyAgain.heap)))
            .arg(Bench::fixed(Bench::mib(fullAgain.rss - emptyAgain.rss))));

    // ai_first_byte_to_first_paint: back in the empty chat, short answers.
    if (!visit(emptyChat, 0)) {
        Bench::note(QStringLiteral("the empty chat did not open again"));
        return 1;
    }

    // The frame that shows a change is the first one synchronised after it.
    std::atomic<bool> changed{false};
    std::atomic<bool> synced{false};
    std::atomic<double> paintedAt{0};
    // With a threaded render loop this signal comes from the render thread. The direct connection
    // runs the lambda there at once, and the state shared with the main thread is atomic for that
    // reason.
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [&] {
            // If the change lands after frame A was synchronised, A's swap finds synced false and
            // is ignored; frame B's synchronisation sets it, and B's swap gives the time.
            if (changed.load())
                synced.store(true);
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            // The zero check keeps the first such swap; later frames of the same answer leave it
            // alone.
            if (synced.load() && paintedAt.load() == 0)
                paintedAt.store(Bench::nowMs());
        },
        Qt::DirectConnection);
    double changedAt = 0;
    int updates = 0;
    // Only changes to existing rows count, not insertions. The first one after ask() has reset
    // changedAt stands for the first piece reaching the model, while updates goes on counting to
    // the end of the answer.
    QObject::connect(state->messages(), &QAbstractItemModel::dataChanged, &app, [&] {
        ++updates;
        if (changedAt == 0) {
            changedAt = Bench::nowMs();
            changed.store(true);
        }
    });
    // Clears what the previous answer left, sends the prompt and waits up to two minutes. qWaitFor
    // tests its condition straight away, so this relies on sendMessage() having raised
    // isGenerating by the time it returns.
    const auto ask = [&](const QString &prompt) {
        changedAt = 0;
        updates = 0;
        changed.store(false);
        synced.store(false);
        paintedAt.store(0);
        g_firstBytesAt.store(0);
        state->setInputText(prompt);
        state->sendMessage();
        return QTest::qWaitFor([&] { return !state->isGenerating(); }, 120000);
    };

    std::vector<double> toPaint, toModel, modelToPaint;
    for (int run = 0; run < kFirstPaintRuns + 2; ++run) {
        // The second wait is needed because generation can end in the model before the frame with
        // the change has been swapped.
        if (!ask(QStringLiteral("pieces:8"))
            || !QTest::qWaitFor([&] { return paintedAt.load() > 0; }, 5000)) {
            Bench::note(QStringLiteral("an answer did not come"));
            return 1;
        }
        // The first two runs warm the caches (fonts, delegates, connections).
        if (run < 2)
            continue;
        const double first = g_firstBytesAt.load();
        // With first bytes at 100, the row at 112 and the frame at 130, the three values are 30,
        // 12 and 18. The parts add up within a run, but their medians need not add up to the
        // median of the whole.
        toPaint.push_back(paintedAt.load() - first);
        toModel.push_back(changedAt - first);
        modelToPaint.push_back(paintedAt.load() - changedAt);
    }
    Bench::report(QStringLiteral("ai_first_byte_to_first_paint"),
                  Bench::fixed(Bench::median(toPaint)), QStringLiteral("ms"),
                  QStringLiteral("[median of %1; p90 %2 ms, min %3 ms; first bytes to the model's "
                                 "row %4 ms, row to the frame %5 ms; window 900x900; aim: 50 ms]")
                      .arg(kFirstPaintRuns)
                      .arg(Bench::fixed(Bench::quantile(toPaint, 0.9)))
                      .arg(Bench::fixed(Bench::minimum(toPaint)))
                      .arg(Bench::fixed(Bench::median(toModel)))
                      .arg(Bench::fixed(Bench::median(modelToPaint))));

    // ai_stream_2000_pieces: one long answer into a fresh chat.
    state->createNewChat();
    if (!QTest::qWaitFor(
            [&] { return !state->currentChatIdText().isEmpty() && !state->isLoadingChat(); },
            10000)) {
        Bench::note(QStringLiteral("no new chat"));
        return 1;
    }
    const double cpuStart = cpuMs();
    const double wallStart = Bench::nowMs();
    if (!ask(QStringLiteral("pieces:%1").arg(kLongAnswerPieces))) {
        Bench::note(QStringLiteral("the long answer did not end"));
        return 1;
    }
    // Both clocks are read before the answer is fetched and converted, so that work stays out of
    // the figures.
    const double cpu = cpuMs() - cpuStart;
    const double wall = Bench::nowMs() - wallStart;
    // The answer is read from the last row, once generation has ended and the text is complete.
    const int rows = state->messages()->rowCount();
    const QString answer
        = state->messages()
              ->data(state->messages()->index(rows - 1), AiMessageListModel::ContentRole)
              .toString();
    Bench::report(
        QStringLiteral("ai_stream_2000_pieces"), Bench::fixed(cpu, 0), QStringLiteral("ms CPU"),
        QStringLiteral("[one answer of %1 pieces (%2 row updates, %3 KB of Markdown at the "
                       "end), each piece drawn again from the whole text; wall time %4 ms]")
            .arg(kLongAnswerPieces)
            .arg(updates)
            .arg(Bench::fixed(answer.toUtf8().size() / 1024.0, 1))
            .arg(Bench::fixed(wall, 0)));

    qInstallMessageHandler(g_previousHandler);
    // Killed and then waited for, so that the QProcess is not destroyed while its program still
    // runs.
    service.kill();
    service.waitForFinished(2000);
    return 0;
}
