// In-chat search over an open conversation of 10,000 messages: each
// keystroke's filtering through ChatScreenState::setSearchQuery, and the
// roles of the first 30 rows the view then asks for.
//
// The model is filled directly with plain records (no server: the load is
// bench_conversation's subject): texts of 3 to 24 words from a mixed Russian
// and English vocabulary, some in capitals, and 12 % media keys.

#include "bench_common.h"
#include "core/config.h"
#include "features/chat/chat_screen.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// The result names chat_search_10000 and chat_search_open_10000 spell this number out as fixed
// text, so they must change along with it. It also seeds the generator, so another count gives
// other texts, not just more of them.
constexpr int kMessages = 10000;
// Measured passes per step. The loop in main runs from 0 to kRuns inclusive, so 22 passes run and
// 21 are kept.
constexpr int kRuns = 21;
constexpr int kFirstRows = 30;
const QString kMe = QStringLiteral("u-me");
const QString kOther = QStringLiteral("u-other");

// The typed queries in main depend on this list. "отп" occurs only in "отправил", while "от" also
// hits "отчёт", so the third letter really narrows the result. No entry may contain "zzz", or the
// miss step would start to match.
const QStringList kWords{
    QStringLiteral("отправил"),
    QStringLiteral("отчёт"),
    QStringLiteral("встреча"),
    QStringLiteral("завтра"),
    QStringLiteral("вечером"),
    QStringLiteral("привет"),
    QStringLiteral("спасибо"),
    QStringLiteral("посмотри"),
    QStringLiteral("файл"),
    QStringLiteral("Москва"),
    QStringLiteral("ПЯТНИЦА"),
    QStringLiteral("бюджет"),
    QStringLiteral("и"),
    QStringLiteral("в"),
    QStringLiteral("на"),
    QStringLiteral("не"),
    QStringLiteral("что"),
    QStringLiteral("это"),
    QStringLiteral("meeting"),
    QStringLiteral("Tomorrow"),
    QStringLiteral("slides"),
    QStringLiteral("deadline"),
    QStringLiteral("the"),
    QStringLiteral("and"),
    QStringLiteral("OK"),
    QStringLiteral("👍"),
    QStringLiteral("😂"),
    QStringLiteral("12:30"),
    QStringLiteral("https://example.com/a"),
};

QList<QJsonObject> makeMessages(int count)
{
    // A fixed seed repeats the same texts, types and senders in every run of the program; only the
    // timestamps move, since they count back from the current time.
    QRandomGenerator random(count);
    QDateTime time = QDateTime::currentDateTimeUtc();
    QList<QJsonObject> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString type = QStringLiteral("TEXT");
        QString content;
        // bounded(100) yields 0 to 87 for text and 88 to 99 for images, which gives the 88 to 12
        // split.
        if (random.bounded(100) < 88) {
            // bounded(22) yields 0 to 21, hence 3 to 24 words.
            const int words = 3 + random.bounded(22);
            for (int w = 0; w < words; ++w) {
                if (w > 0)
                    content += QLatin1Char(' ');
                content += kWords.at(random.bounded(kWords.size()));
            }
        } else {
            type = QStringLiteral("IMAGE");
            content = QStringLiteral("uploads/%1_photo.jpg").arg(random.generate64(), 0, 16);
        }
        messages.append({{QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
                         {QStringLiteral("chatId"), QStringLiteral("bench-chat")},
                         {QStringLiteral("senderId"), random.bounded(2) ? kMe : kOther},
                         {QStringLiteral("type"), type},
                         {QStringLiteral("content"), content},
                         {QStringLiteral("createdAt"), time.toString(Qt::ISODateWithMs)}});
        // Each message is 10 to 1799 seconds older than the one before, so the list runs newest
        // first, with m0 the latest. At about 15 minutes a step, 10,000 messages span roughly 105
        // days.
        time = time.addSecs(-10 - random.bounded(1790));
    }
    return messages;
}

// The roles a message row of the view reads, for the first rows shown.
qint64 readFirstRows(const MessageListModel &model)
{
    qint64 sink = 0;
    // A query without matches can leave fewer than 30 rows, or none, so the count is capped by the
    // model.
    const int rows = std::min(kFirstRows, model.rowCount());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row);
        // This relies on the role values being contiguous from RecordRole to CanTranslateRole; a
        // role added after the last one would not be measured. The 1 added per role keeps the sum
        // above zero even when a value has no text form.
        for (int role = MessageListModel::RecordRole; role <= MessageListModel::CanTranslateRole;
             ++role)
            sink += model.data(index, role).toString().size() + 1;
    }
    return sink;
}

// One simulated keystroke and its samples. filter and rows grow together, so the same index in
// both belongs to the same run.
struct Step
{
    QString label;
    QString before; // the field's text before the keystroke
    QString after;
    std::vector<double> filter = {};
    std::vector<double> rows = {};
    int shown = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir profile;
    // The temporary profile is loaded before the screen state is built. As profile is declared
    // first, its folder outlives the state.
    Config::instance().load({QStringLiteral("--profile"), profile.path()});

    ChatScreenState state;
    state.setArguments(QStringLiteral("bench-chat"), QStringLiteral("Bench"),
                       QStringLiteral("PRIVATE"), kMe, kOther);
    state.messages()->setContext(kMe, QStringLiteral("PRIVATE"));
    state.messages()->setMessages(makeMessages(kMessages));
    // Opening the search makes the rows' lower-case copies; the first
    // keystroke after it only scans.
    const double openStart = Bench::nowMs();
    state.setSearching(true);
    const double opened = Bench::nowMs();
    // This first keystroke is timed apart from the loop, because it can happen only once after the
    // search is opened.
    state.setSearchQuery(QStringLiteral("о"));
    const double coldFiltered = Bench::nowMs();
    qint64 sink = readFirstRows(*state.messages());
    const double coldRows = Bench::nowMs();
    state.setSearchQuery(QString());

    std::vector<Step> steps{
        {QStringLiteral("1 letter"), QString(), QStringLiteral("о")},
        {QStringLiteral("3 letters"), QStringLiteral("от"), QStringLiteral("отп")},
        {QStringLiteral("8 letters"), QStringLiteral("отправи"), QStringLiteral("отправил")},
        {QStringLiteral("a miss"), QString(), QStringLiteral("zzz")},
        {QStringLiteral("clearing"), QStringLiteral("отправил"), QString()},
    };
    for (int run = 0; run <= kRuns; ++run) {
        for (Step &step : steps) {
            // Puts the field into its earlier text outside the timed span, so only the change from
            // before to after is measured.
            state.setSearchQuery(step.before);
            const double start = Bench::nowMs();
            state.setSearchQuery(step.after);
            const double filtered = Bench::nowMs();
            sink += readFirstRows(*state.messages());
            const double read = Bench::nowMs();
            // Read after the last time stamp so that it adds nothing to the sample.
            step.shown = state.messages()->rowCount();
            if (run == 0)
                continue; // warm-up
            step.filter.push_back(filtered - start);
            step.rows.push_back(read - filtered);
        }
    }

    std::vector<double> all;
    QStringList parts;
    for (const Step &step : steps) {
        std::vector<double> totals;
        // Sums are taken per run, so the median total is that of real keystrokes and may differ
        // from the two part medians added together.
        for (size_t i = 0; i < step.filter.size(); ++i)
            totals.push_back(step.filter[i] + step.rows[i]);
        all.insert(all.end(), totals.begin(), totals.end());
        // The six strings are filled in by one call, which leaves only %7 for the row count.
        parts.append(QStringLiteral("%1 \"%2\"→\"%3\" %4 ms (filter %5 + first rows %6; %7 shown)")
                         .arg(step.label, step.before, step.after,
                              Bench::fixed(Bench::median(totals), 3),
                              Bench::fixed(Bench::median(step.filter), 3),
                              Bench::fixed(Bench::median(step.rows), 3))
                         .arg(step.shown));
    }
    // Quantile 1.0 over the pooled totals, 5 steps times 21 runs or 105 samples, picks the slowest
    // one.
    Bench::report(QStringLiteral("chat_search_10000"), Bench::fixed(Bench::quantile(all, 1.0), 3),
                  QStringLiteral("ms"),
                  QStringLiteral("[slowest keystroke of %1 runs, aim < 16 ms; medians: %2]")
                      .arg(kRuns)
                      .arg(parts.join(QStringLiteral("; "))));
    // These are single samples, not medians. With opened at 100, coldFiltered at 103 and coldRows
    // at 104, the line shows 4 ms as 3 plus 1.
    Bench::report(
        QStringLiteral("chat_search_open_10000"), Bench::fixed(opened - openStart, 3),
        QStringLiteral("ms"),
        QStringLiteral("[the search button: every row's lower-case copy made; the first "
                       "keystroke after it %1 ms (filter %2 ms + first %3 rows %4 ms)]")
            .arg(Bench::fixed(coldRows - opened, 3), Bench::fixed(coldFiltered - opened, 3))
            .arg(kFirstRows)
            .arg(Bench::fixed(coldRows - coldFiltered, 3)));
    return sink > 0 ? 0 : 1;
}
