// The conversation: load, decrypt and model 10,000 messages through
// ChatScreenState::_loadMessages, and the memory they take.
//
// The reference server serves at most the newest 1,000 messages of a chat, so
// the 10,000-message answer is generated here once per run in exactly the
// server's record shape (id, chatId, senderId, type, content in the encrypted
// form, caption, createdAt, isDeleted, nested sender) and served byte for
// byte by ScriptedHttpServer on loopback.

#include "bench_common.h"
#include "bench_http.h"
#include "core/config.h"
#include "core/encryption_service.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "features/chat/chat_screen.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

namespace {

// Builds one large answer in memory, serves it from an HTTP server inside this process and drives
// the real screen and model code against it. The server must be listening and Config pointed at it
// before the first screen loads. A small chat is loaded first, then memory is read once, then come
// the timed rounds, and last the live merges. Every timing is kept as a list and reduced to a
// median, and the figures are printed together at the end. A failed listen, a wrong row count or
// an unreadable answer ends the program with 1 before any figure is printed.
constexpr int kMessages = 10000;
// Counts the runs that are kept; the loop makes one more and drops it. Being odd, it makes the
// median a real sample: of 11 sorted values, the one at index 5.
constexpr int kRuns = 11;
constexpr int kFirstScreenRows = 30;
const QString kChatId = QStringLiteral("0b8e2a34-5c1f-4d7e-9a02-6f3b1c8d9e45");
const QString kWarmChatId = QStringLiteral("warm-up-chat");
const QString kMe = QStringLiteral("3f9a1c2e-7b4d-4e8f-a1b2-c3d4e5f60718");
const QString kOther = QStringLiteral("8e7d6c5b-4a39-4281-9f0e-d1c2b3a49586");

// The merge measurement picks phrases with i % 10, so this list must keep at least ten entries.
const QStringList kPhrases{
    QStringLiteral("Привет! Как дела?"),
    QStringLiteral("Ок 👍"),
    QStringLiteral("Созвонимся вечером?"),
    QStringLiteral("Я уже в пути, буду минут через 15"),
    QStringLiteral("Отправил отчёт в общую папку, проверь **раздел 3** и _выводы_."),
    QStringLiteral("See you tomorrow, don't forget the slides"),
    QStringLiteral("Встреча переносится на четверг, 11:30. Повестка та же, добавил пункт про "
                   "бюджет и сроки по второму этапу."),
    QStringLiteral("😂😂😂"),
    QStringLiteral("https://example.com/article/how-to-measure-latency"),
    QStringLiteral("Код ревью готов: пара замечаний по именованию, один вопрос про тайм-ауты "
                   "сокета и предложение вынести разбор дат в отдельную функцию. Остальное — "
                   "отлично, можно вливать после правок."),
};

QJsonObject sender(const QString &id)
{
    // Any id other than kMe gets the other member's name, so a third participant would need its
    // own case here.
    const bool mine = id == kMe;
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"),
             mine ? QStringLiteral("Bench User") : QStringLiteral("Мария Смирнова")},
            {QStringLiteral("username"),
             mine ? QStringLiteral("bench_user") : QStringLiteral("maria_s")},
            {QStringLiteral("avatarUrl"), QJsonValue()}};
}

// Newest first, as the server sends them; times go back from now in steps of
// ten seconds to half an hour.
QByteArray makeAnswer(const QString &chatId, int count)
{
    // Seeding with the count repeats the same mix of kinds, phrases and time steps on every run of
    // the program. The message ids and the starting time still differ.
    QRandomGenerator random(count);
    // Starting a minute back makes the loaded messages older than the live ones merged later,
    // which carry the current time.
    QDateTime time = QDateTime::currentDateTimeUtc().addSecs(-60);
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        const QString senderId = random.bounded(100) < 45 ? kMe : kOther;
        // One draw from 0 to 99 picks the kind: 0-87 text, 88-92 image, 93-95 voice, 96-97 file,
        // 98 sticker and 99 deleted. That is 88, 5, 3, 2, 1 and 1 percent.
        const int kind = random.bounded(100);
        QString type = QStringLiteral("TEXT");
        QString text;
        // A default QJsonValue is null, so a message without a caption still carries the key, with
        // a JSON null.
        QJsonValue caption;
        bool deleted = false;
        if (kind < 88) {
            text = kPhrases.at(random.bounded(kPhrases.size()));
            // About one text in five joins two phrases, which gives more different lengths than
            // the ten phrases alone.
            if (random.bounded(100) < 20)
                text += QLatin1Char(' ') + kPhrases.at(random.bounded(kPhrases.size()));
        } else if (kind < 93) {
            type = QStringLiteral("IMAGE");
            text = QStringLiteral("uploads/%1.jpg").arg(random.generate64(), 0, 16);
            if (random.bounded(100) < 30)
                caption = QStringLiteral("Смотри!");
        } else if (kind < 96) {
            type = QStringLiteral("VOICE");
            text = QStringLiteral("uploads/%1.m4a").arg(random.generate64(), 0, 16);
        } else if (kind < 98) {
            type = QStringLiteral("FILE");
            text = QStringLiteral("uploads/%1_report.pdf").arg(random.generate64(), 0, 16);
        } else if (kind < 99) {
            type = QStringLiteral("STICKER");
            text = QStringLiteral("stickers/%1.webp").arg(random.generate64(), 0, 16);
        } else {
            // A deleted message keeps the type TEXT and an empty text; its content is replaced
            // when the record is built.
            deleted = true;
        }
        // The content is encrypted for this chat id, so an answer has to be requested and read
        // under the id it was made with. Deleted messages skip the encryption and carry the fixed
        // marker instead.
        list.append(QJsonObject{
            {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("chatId"), chatId},
            {QStringLiteral("senderId"), senderId},
            {QStringLiteral("type"), type},
            {QStringLiteral("content"),
             deleted ? Records::kDeletedContent.toString()
                     : EncryptionService::encryptMessage(text, chatId)},
            {QStringLiteral("caption"), caption},
            {QStringLiteral("createdAt"), time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("isDeleted"), deleted},
            {QStringLiteral("sender"), sender(senderId)},
        });
        // The step is 10 to 1799 seconds and never zero, so the times strictly decrease. At about
        // 904.5 seconds on average, 10,000 messages reach back some 105 days, which spreads the
        // rows over many dates.
        time = time.addSecs(-10 - random.bounded(1790));
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::unique_ptr<ChatScreenState> openScreen(const QString &chatId)
{
    // Only the arguments are set here; nothing is requested until the caller runs _loadMessages.
    // The caller owns the screen and decides when it is destroyed.
    auto state = std::make_unique<ChatScreenState>();
    state->setArguments(chatId, QStringLiteral("Мария Смирнова"), QStringLiteral("PRIVATE"), kMe,
                        kOther);
    return state;
}

// What the view asks for the rows of the first screen.
qint64 readFirstScreen(MessageListModel &model)
{
    // Each value adds its length plus one, so empty strings count too: 30 rows with 9 roles give
    // at least 270. The sum ties the reads to a result that main uses at its end.
    qint64 sink = 0;
    const int rows = std::min(kFirstScreenRows, model.rowCount());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row);
        for (int role :
             {MessageListModel::IdRole, MessageListModel::MineRole, MessageListModel::KindRole,
              MessageListModel::ShownTextRole, MessageListModel::TimeLabelRole,
              MessageListModel::DayHeaderRole, MessageListModel::DividerRole,
              MessageListModel::DeletedRole, MessageListModel::CaptionRole})
            sink += model.data(index, role).toString().size() + 1;
    }
    return sink;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir profile;
    // The profile lives in a temporary directory that is deleted when main returns, so the
    // settings of a real profile are not used.
    Config::instance().load({QStringLiteral("--profile"), profile.path()});

    // The body stays alive for the whole program: besides being served, it is parsed directly for
    // the comparison figures and its size is reported.
    const QByteArray body = makeAnswer(kChatId, kMessages);
    Bench::ThreadedHttpServer http;
    http.setAnswer("GET /messages/" + kChatId.toUtf8(),
                   {200, body, "application/json; charset=utf-8"});
    http.setAnswer("GET /messages/" + kWarmChatId.toUtf8(),
                   {200, makeAnswer(kWarmChatId, 20), "application/json; charset=utf-8"});
    if (!http.listen())
        return 1;
    // This has to come before the first screen loads, or the request would go to whatever address
    // Config holds by itself.
    Config::instance().setServerUrlForTesting(QUrl(http.url()));

    // Warm-up on a small chat: the network stack, the cipher and the time
    // code are set up once per process and are not part of the messages.
    {
        // The block destroys the warm-up screen before the memory baseline is read, so its rows
        // are not part of that baseline.
        auto warm = openScreen(kWarmChatId);
        QCoro::waitFor(warm->_loadMessages(false));
    }

    // Memory first, in a process that has not yet held the large answer.
    malloc_trim(0);
    // The trim above hands free heap pages back to the system. If they stayed resident, the load
    // could reuse them and the RSS delta would come out too small. The generated body is in this
    // reading and in the later ones, so it cancels out.
    const qint64 rssBefore = Bench::residentBytes();
    const qint64 heapBefore = Bench::heapInUse();
    auto screen = openScreen(kChatId);
    QCoro::waitFor(screen->_loadMessages(false));
    // The figures are named and divided by 10,000, so a shorter or longer model must stop the
    // program here.
    if (screen->messages()->rowCount() != kMessages) {
        Bench::note(
            QStringLiteral("the model holds %1 messages").arg(screen->messages()->rowCount()));
        return 1;
    }
    // Read before the second trim, this still includes memory that the load used and freed. The
    // reading after the trim is closer to what the open screen holds.
    const qint64 rssLoaded = Bench::residentBytes();
    const qint64 heapLoaded = Bench::heapInUse();
    malloc_trim(0);
    const qint64 rssTrimmed = Bench::residentBytes();
    // The screen has to go before the next reading, whose difference from heapBefore is what the
    // process still holds after closing.
    screen.reset();
    const qint64 heapAfter = Bench::heapInUse();
    // For comparison: the answer only parsed into Qt's JSON classes.
    qint64 parsedBytes = 0;
    {
        // The second reading must be taken inside this block while the parsed array is alive;
        // after the closing brace its memory is freed.
        const qint64 before = Bench::heapInUse();
        const QJsonArray parsed = QJsonDocument::fromJson(body).array();
        parsedBytes = Bench::heapInUse() - before;
    }

    // Each run opens a screen and loads it, then does the same steps one by
    // one (the request, reading the answer into rows with the content
    // decrypted, the model's reset), so that the parts and the whole see the
    // same conditions; and, for comparison, the parse of the same answer into
    // Qt's JSON classes alone.
    qint64 sink = 0;
    // In each run the total is the load plus the first screen, but each list gets its own median,
    // so the printed parts need not add up exactly.
    std::vector<double> load, firstScreen, total;
    std::vector<double> fetch, read, model, parse;
    // The bound is inclusive: runs 0 to 11 make twelve rounds, and round 0 only warms up.
    for (int run = 0; run <= kRuns; ++run) {
        {
            // Every run opens a fresh screen. It is destroyed at the end of the block, after the
            // last clock reading and before the single steps start, so its teardown falls into no
            // figure.
            auto state = openScreen(kChatId);
            const double start = Bench::nowMs();
            QCoro::waitFor(state->_loadMessages(false));
            const double loaded = Bench::nowMs();
            sink += readFirstScreen(*state->messages());
            const double done = Bench::nowMs();
            if (run > 0) {
                load.push_back(loaded - start);
                firstScreen.push_back(done - loaded);
                total.push_back(done - start);
            }
        }
        ChatRepository repository;
        const double start = Bench::nowMs();
        const ApiResponse answer = QCoro::waitFor(repository.getMessagesBody(kChatId, kMe));
        const double fetched = Bench::nowMs();
        MessageListModel messageModel;
        std::optional<QList<MessageRow>> rows = messageModel.readRows(answer.body, kChatId);
        const double wasRead = Bench::nowMs();
        // An empty optional means the body could not be read; it must be checked before the rows
        // are moved out below.
        if (!rows) {
            Bench::note(QStringLiteral("the answer was not read into rows"));
            return 1;
        }
        messageModel.setRows(std::move(*rows));
        const double modelled = Bench::nowMs();
        sink += messageModel.rowCount();
        sink += QJsonDocument::fromJson(body).array().size();
        const double parsed = Bench::nowMs();
        if (run == 0)
            continue; // warm-up
        fetch.push_back(fetched - start);
        read.push_back(wasRead - fetched);
        model.push_back(modelled - wasRead);
        parse.push_back(parsed - modelled);
    }

    // A live message merged into the open conversation (handleNewMessage), as
    // the server sends it to the other members: new id, the sender's tempId.
    const auto mergeCost = [&](const QString &chatId, int rows) {
        // The row count only decides whether the chat is loaded first; how many rows arrive
        // depends on the served answer.
        auto state = openScreen(chatId);
        if (rows > 0)
            QCoro::waitFor(state->_loadMessages(false));
        std::vector<double> times;
        // The first event is a warm-up, which leaves 200 samples; their median is the mean of the
        // two middle ones.
        for (int i = 0; i < 201; ++i) {
            // The event, including its encryption, is built before the clock starts, so only the
            // merge itself is timed.
            const QJsonObject event{
                {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("chatId"), chatId},
                {QStringLiteral("senderId"), kOther},
                {QStringLiteral("type"), QStringLiteral("TEXT")},
                {QStringLiteral("content"),
                 EncryptionService::encryptMessage(kPhrases.at(i % 10), chatId)},
                {QStringLiteral("caption"), QJsonValue()},
                {QStringLiteral("createdAt"),
                 QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                {QStringLiteral("isDeleted"), false},
                {QStringLiteral("sender"), sender(kOther)},
                {QStringLiteral("tempId"), QStringLiteral("temp_%1").arg(i)},
                {QStringLiteral("senderName"), QStringLiteral("Мария Смирнова")},
            };
            const double start = Bench::nowMs();
            state->handleNewMessage(event);
            // The clock counts milliseconds and the figure is in microseconds, hence the factor:
            // 0.05 ms becomes 50.
            if (i > 0)
                times.push_back((Bench::nowMs() - start) * 1000.0);
        }
        sink += state->messages()->rowCount();
        return Bench::median(times);
    };
    // No answer is registered for this chat id; a row count of 0 skips the request, so the screen
    // starts without messages.
    const double mergeEmpty = mergeCost(QStringLiteral("empty-chat"), 0);
    const double mergeFull = mergeCost(kChatId, kMessages);

    // Each arg call fills the lowest markers still open, and a call with two strings fills two at
    // once. The calls must therefore stay in the order of the numbers in the text.
    Bench::report(
        QStringLiteral("conversation_load_10000"), Bench::fixed(Bench::median(total)),
        QStringLiteral("ms"),
        QStringLiteral("[median of %1; min %2 ms; _loadMessages %3 ms + first %4 rows' "
                       "roles %5 ms; answer %6 KiB over loopback HTTP]")
            .arg(kRuns)
            .arg(Bench::fixed(Bench::minimum(total)), Bench::fixed(Bench::median(load)))
            .arg(kFirstScreenRows)
            .arg(Bench::fixed(Bench::median(firstScreen)), QString::number(body.size() / 1024)));
    Bench::report(QStringLiteral("conversation_load_parts_10000"),
                  Bench::fixed(Bench::median(fetch)), QStringLiteral("ms"),
                  QStringLiteral("[the request; reading the answer into rows, content "
                                 "decrypted, %1 ms; model reset %2 ms; for comparison, "
                                 "QJsonDocument's parse of the same answer alone %3 ms]")
                      .arg(Bench::fixed(Bench::median(read)), Bench::fixed(Bench::median(model)),
                           Bench::fixed(Bench::median(parse))));
    Bench::report(QStringLiteral("conversation_rss_per_10000"),
                  Bench::fixed(Bench::mib(rssTrimmed - rssBefore), 1), QStringLiteral("MiB"),
                  QStringLiteral("[RSS delta with the screen open, after malloc_trim; %1 MiB "
                                 "right after the load, before trimming]")
                      .arg(Bench::fixed(Bench::mib(rssLoaded - rssBefore), 1)));
    // The per-message values use integer division and drop the fraction: 10,485,760 bytes print as
    // 10.0 MiB and 1048 bytes per message.
    const qint64 modelBytes = heapLoaded - heapBefore;
    Bench::report(QStringLiteral("conversation_model_bytes_per_10000"),
                  Bench::fixed(Bench::mib(modelBytes), 1), QStringLiteral("MiB"),
                  QStringLiteral("[heap in use held by the loaded screen (mallinfo2); %1 bytes per "
                                 "message; %2 bytes/message as JSON text, %3 bytes/message as a "
                                 "parsed QJsonArray; %4 KiB still held after closing]")
                      .arg(modelBytes / kMessages)
                      .arg(body.size() / kMessages)
                      .arg(parsedBytes / kMessages)
                      .arg((heapAfter - heapBefore) / 1024));
    Bench::report(QStringLiteral("conversation_merge_into_10000"), Bench::fixed(mergeFull, 1),
                  QStringLiteral("us"),
                  QStringLiteral("[one live message into the open conversation (handleNewMessage), "
                                 "median of 200; into an empty one %1 us]")
                      .arg(Bench::fixed(mergeEmpty, 1)));
    // Using the sum here keeps the measured results from being unused.
    return sink > 0 ? 0 : 1;
}
