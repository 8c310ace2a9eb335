// The picture editor on a 12-megapixel photo (4000x3000 JPEG): opened in
// ImageEditorState, cropped, drawn on with one brush stroke and turned by
// 90°, then exported at full resolution as the chat hands it on (PNG). Time
// of each step and the peak of resident memory above the start (the kernel's
// VmHWM, reset before each run).

#include "bench_media.h"
#include "core/widgets/image_editor.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// The measured runs; one more goes before them as a warm-up and is not counted.
constexpr int kRuns = 3;
constexpr QSize kSize(4000, 3000);

// Something a camera might give: smooth light, a horizon, a few soft shapes
// and sensor noise, so that neither JPEG nor PNG finds it unusually easy.
QImage photo()
{
    QImage image(kSize, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The sky ends at 0.6 * 3000 = 1800, the row where the ground begins, so both gradients and
    // both rectangles have to use the same share.
    QLinearGradient sky(0, 0, 0, kSize.height() * 0.6);
    sky.setColorAt(0, QColor(70, 120, 190));
    sky.setColorAt(1, QColor(210, 220, 235));
    p.fillRect(QRect(0, 0, kSize.width(), kSize.height() * 6 / 10), sky);
    QLinearGradient ground(0, kSize.height() * 0.6, 0, kSize.height());
    ground.setColorAt(0, QColor(90, 120, 60));
    ground.setColorAt(1, QColor(40, 60, 30));
    p.fillRect(QRect(0, kSize.height() * 6 / 10, kSize.width(), kSize.height() * 4 / 10), ground);
    // A fixed seed, so that shapes and noise, and with them the file size, are the same on every
    // start.
    QRandomGenerator random(12);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        QRadialGradient blob(QPointF(random.bounded(kSize.width()), random.bounded(kSize.height())),
                             100 + random.bounded(400));
        blob.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 200, 160));
        blob.setColorAt(1, Qt::transparent);
        p.setBrush(blob);
        // The whole picture is filled, but beyond its radius of 100 to 499 px the gradient stays
        // transparent, so only the circle changes.
        p.drawRect(image.rect());
    }
    // Painting has to be finished before the pixels are changed directly through scanLine().
    p.end();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // From -6 to 6, the same for all three channels, so the brightness varies and not the
            // tint. The clamp keeps a channel from spilling over: 253 + 6 becomes 255.
            const int noise = int(random.bounded(13)) - 6;
            const QRgb c = line[x];
            line[x]
                = qRgb(std::clamp(qRed(c) + noise, 0, 255), std::clamp(qGreen(c) + noise, 0, 255),
                       std::clamp(qBlue(c) + noise, 0, 255));
        }
    }
    return image;
}

// Times in milliseconds, memory in bytes. If the picture could not be opened, bytes stays empty,
// which main takes as a failed run.
struct Run
{
    double open = 0, edit = 0, exported = 0;
    qint64 peakGrowth = 0;
    QByteArray bytes;
};

// Trims the heap, reads the baseline and then resets the kernel's peak, in this order, so that
// neither an earlier run nor the trimming shows up in the growth. Each call uses a new editor, so
// no edits carry over.
Run editOnce(const QString &path)
{
    Run run;
    malloc_trim(0);
    const qint64 before = Bench::residentBytes();
    Bench::resetPeakRss();
    ImageEditorState editor;
    editor.setOutputFormat(ImageEditorState::Png);
    double start = Bench::nowMs();
    QCoro::waitFor(editor.load(path));
    run.open = Bench::nowMs() - start;
    if (!editor.ready())
        return run;
    start = Bench::nowMs();
    editor.crop(QRectF(0.1, 0.1, 0.8, 0.8));
    QList<QPointF> stroke;
    // 41 points in a wave a little over one period long, x from 0.1 to 0.9 and y between 0.3 and
    // 0.7. The middle one, i = 20, lies at about (0.5, 0.46).
    for (int i = 0; i <= 40; ++i)
        stroke << QPointF(0.1 + 0.02 * i, 0.5 + 0.2 * std::sin(i / 6.0));
    editor.addStroke(stroke, QColor(230, 40, 40), 0.01);
    editor.rotate();
    run.edit = Bench::nowMs() - start;
    start = Bench::nowMs();
    run.bytes = QCoro::waitFor(editor.finish());
    run.exported = Bench::nowMs() - start;
    run.peakGrowth = Bench::peakRss() - before;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IMG_0001.jpg"));
    // Written once and opened again by every run, so that drawing and saving the photo are in none
    // of the times.
    if (!photo().save(path, "JPEG", 90)) {
        Bench::note(QStringLiteral("the photo could not be written"));
        return 1;
    }
    const qint64 inputBytes = QFileInfo(path).size();

    (void)editOnce(path); // warm-up: the image plugins, the worker thread
    std::vector<double> totals, opens, edits, exports, peaks;
    QSize outSize;
    qint64 outBytes = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = editOnce(path);
        if (run.bytes.isEmpty()) {
            Bench::note(QStringLiteral("run %1: the editor handed back nothing").arg(i + 1));
            return 1;
        }
        QBuffer buffer;
        buffer.setData(run.bytes);
        // size() takes the dimensions from the image header where the format allows it, so the
        // exported picture need not be decoded. The reader opens the buffer itself.
        outSize = QImageReader(&buffer).size();
        outBytes = run.bytes.size();
        // Summed per run, so the reported median is the time of a real run. It need not equal the
        // sum of the step medians: totals of 1000, 920 and 1110 have the median 1000 even if the
        // medians of their steps add up to 1010.
        totals.push_back(run.open + run.edit + run.exported);
        opens.push_back(run.open);
        edits.push_back(run.edit);
        exports.push_back(run.exported);
        peaks.push_back(Bench::mib(run.peakGrowth));
    }
    // Each arg() fills the lowest numbers still open, and the call with three texts fills %6 to %8
    // at once, so the order of the calls has to follow the numbers.
    Bench::report(QStringLiteral("image_editor_12mp"), Bench::fixed(Bench::median(totals), 0),
                  QStringLiteral("ms"),
                  QStringLiteral("[median of %1; min %2 ms; a %3x%4 JPEG (%5 MiB) opened %6 ms, "
                                 "crop + brush stroke + rotate %7 ms, exported as PNG %8 ms "
                                 "(%9x%10, %11 MiB); peak RSS growth %12 MiB (max %13)]")
                      .arg(kRuns)
                      .arg(Bench::fixed(Bench::minimum(totals), 0))
                      .arg(kSize.width())
                      .arg(kSize.height())
                      .arg(Bench::fixed(Bench::mib(inputBytes), 1))
                      .arg(Bench::fixed(Bench::median(opens), 0),
                           Bench::fixed(Bench::median(edits), 1),
                           Bench::fixed(Bench::median(exports), 0))
                      .arg(outSize.width())
                      .arg(outSize.height())
                      .arg(Bench::fixed(Bench::mib(outBytes), 1))
                      .arg(Bench::fixed(Bench::median(peaks), 1))
                      .arg(Bench::fixed(*std::max_element(peaks.begin(), peaks.end()), 1)));
    return 0;
}
