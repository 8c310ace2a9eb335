/*
 * Exercises the picture editor's state object and then its page as the navigator opens it. Most
 * tests write a picture with four coloured quarters to a temporary directory, wait for the
 * editor's load task, apply edits and compare single pixels with what the geometry predicts.
 * Strokes, text and crops are placed in fractions of the picture, from 0 to 1, so the same call
 * fits different sizes. Results are read from render(), from finish() or from the finished signal
 * that follows done(). The helpers at the top build the inputs, including an oriented JPEG and a
 * GIF put together byte by byte.
 */
#include "core/navigator.h"
#include "core/widgets/image_editor.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "test_profile.h"

#include <QBuffer>
#include <QImageReader>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

namespace {

// Any two of these differ by 255 in at least one channel, so the tolerances used below cannot
// mistake one for another.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);

// 40x30: red, green / blue, yellow quarters, so every turn and flip shows.
QImage quarters(int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, kRed);
    // Taking the rest of the width instead of half again leaves no gap at odd sizes: 41 is split
    // into 20 and 21.
    p.fillRect(width / 2, 0, width - width / 2, height / 2, kGreen);
    p.fillRect(0, height / 2, width / 2, height - height / 2, kBlue);
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, kYellow);
    return image;
}

// Colours compared with room for JPEG's losses.
bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Finds the format from the content, as no name is given. QImageReader leaves EXIF orientation
// alone unless told otherwise, so the pixels are seen as they are stored. Unreadable bytes give a
// null image, which the size checks of the callers reject.
QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

// A JPEG with an EXIF block (APP1) whose orientation is the given value.
QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    const QByteArray jpeg = MediaSamples::encoded(image, "JPEG");
    // "MM" announces big-endian numbers, and the zero byte with "*" is the number 42 that marks
    // TIFF. The length is given because the text contains a zero byte.
    QByteArray tiff("MM\0*", 4);
    tiff += QByteArray::fromHex("00000008"); // first directory at 8
    tiff += QByteArray::fromHex("0001"); // one entry
    tiff += QByteArray::fromHex("0112"
                                "0003"
                                "00000001"); // Orientation, SHORT, one value
    // The value field has four bytes and a SHORT stands in the first two: orientation 6 becomes 00
    // 06 00 00.
    QByteArray value(4, '\0');
    qToBigEndian<quint16>(orientation, value.data());
    tiff += value;
    tiff += QByteArray::fromHex("00000000"); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("FFE1");
    QByteArray length(2, '\0');
    // The length counts its own two bytes but not the FFE1 marker. Here the payload is 6 + 26 = 32
    // bytes, so 34 is written.
    qToBigEndian<quint16>(quint16(payload.size() + 2), length.data());
    segment += length + payload;
    // The segment goes right behind the two bytes that open each JPEG, ahead of what the encoder
    // wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A GIF written by hand (Qt reads GIF but has no writer): a four-colour
// palette and codes of three bits, a clear code after every two pixels so
// the code table never grows.
QByteArray gifOf(const QImage &image, const QList<QColor> &palette)
{
    QByteArray out("GIF89a");
    // GIF stores numbers with the low byte first: 40 is written as 28 00 in hex.
    const auto word = [&](int v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    };
    word(image.width());
    word(image.height());
    out += char(0x81); // global palette of 2^(1+1) = 4 entries
    out += char(0);
    out += char(0);
    // The header promises four palette entries, so four are written even for a shorter list, the
    // rest in black.
    for (int i = 0; i < 4; ++i) {
        const QColor c = palette.value(i, Qt::black);
        out += char(c.red());
        out += char(c.green());
        out += char(c.blue());
    }
    // Opens the image block: position 0,0, the full size, and no palette of its own.
    out += ',';
    word(0);
    word(0);
    word(image.width());
    word(image.height());
    out += char(0);
    // With 2 here, codes 0 to 3 are the colours, 4 clears the table, 5 ends the data, and codes
    // start out three bits wide.
    out += char(2); // minimum code size
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    // Packs three-bit codes from the low end and writes a byte whenever eight bits are there. The
    // codes 4, 1, 1 add up to 4 + 8 + 64 = 76, so 4C in hex goes out and one bit stays for the
    // next code.
    const auto emitCode = [&](int code) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            data += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    // A decoder adds a table entry with the second code after a clear, here number 6. Without the
    // next clear the table would soon fill all three-bit numbers, and the decoder would expect
    // four-bit codes.
    int inRun = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (inRun == 0)
                emitCode(4); // clear
            const QColor pixel = image.pixelColor(x, y);
            // A pixel whose colour is not in the palette takes entry 0.
            int index = 0;
            for (int i = 0; i < palette.size(); ++i) {
                if (palette.at(i) == pixel)
                    index = i;
            }
            emitCode(index);
            inRun = (inRun + 1) % 2;
        }
    }
    emitCode(5); // end of information
    // Writes the bits still waiting, with zeros above them; otherwise the end code could be lost.
    if (count > 0)
        data += char(bits & 0xFF);
    // Data goes out in blocks of at most 255 bytes, each behind its length. A 40x30 picture makes
    // 1200 pixel codes, 600 clears and one end, 5403 bits in all, which are 676 bytes in blocks of
    // 255, 255 and 166.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    // A block of length zero ends the data, and the semicolon ends the file.
    out += char(0);
    out += ';';
    return out;
}

// Waits for a page's result (a coroutine of its own, so nothing it uses lives
// in a lambda's captures).
QCoro::Task<> storeResult(QCoro::Task<QVariant> task, std::optional<QVariant> *result)
{
    // The optional stays empty until the page answers, so the caller can tell "no answer yet" from
    // an answer that is a null QVariant. The pointer must stay valid until then.
    const QVariant value = co_await std::move(task);
    *result = value;
}

} // namespace

// The picture editor shared by attachments and posts: every edit on a small
// picture, EXIF orientation, the formats it opens, broken files, the encoded
// output, and the page as the navigator opens and closes it.
class TestImageEditor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void edits_data();
    void edits();
    void undoAndRedo();
    void squareCropKeepsEqualSides();
    void exifOrientationIsApplied();
    void formatsOpen_data();
    void formatsOpen();
    void unreadableFileShowsNotice_data();
    void unreadableFileShowsNotice();
    void outputDecodesAtFullSizeWithEdits_data();
    void outputDecodesAtFullSizeWithEdits();
    void pageHandsBackBytesOrNothing();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // Removed with its contents when the test object goes.
    QTemporaryDir m_dir;
};

void TestImageEditor::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Returns the full path, or an empty one if the file could not be written.
QString TestImageEditor::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    if (!MediaSamples::writeFile(path, bytes))
        return {};
    return path;
}

// Points and colours belong together by index, and the points are positions in the edited picture,
// not in the original.
void TestImageEditor::edits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QSize>("size");
    // Pixels of the result and their colours.
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QList<QColor>>("colours");

    // A quarter clockwise: the left side comes to the top, so blue from the bottom left lands top
    // left and red moves to the top right. The sides swap from 40x30 to 30x40.
    QTest::newRow("rotate") << "rotate" << QSize(30, 40)
                            << QList<QPoint>{{2, 2}, {27, 2}, {2, 37}, {27, 37}}
                            << QList<QColor>{kBlue, kRed, kYellow, kGreen};
    // The crop starts at half the width and the top edge and takes half of each side: 20x15 pixels
    // from (20, 0), which is exactly the green quarter.
    QTest::newRow("crop") << "crop" << QSize(20, 15) << QList<QPoint>{{0, 0}, {19, 14}}
                          << QList<QColor>{kGreen, kGreen};
    QTest::newRow("flip") << "flip" << QSize(40, 30) << QList<QPoint>{{2, 2}, {37, 2}, {2, 27}}
                          << QList<QColor>{kGreen, kRed, kYellow};
    QTest::newRow("flip vertical")
        << "flipVertical" << QSize(40, 30) << QList<QPoint>{{2, 2}, {37, 27}}
        << QList<QColor>{kBlue, kGreen};
    // A white line 4 px wide along the middle; the corners keep their colours.
    QTest::newRow("stroke") << "stroke" << QSize(40, 30)
                            << QList<QPoint>{{10, 15}, {30, 15}, {2, 2}, {37, 27}}
                            << QList<QColor>{Qt::white, Qt::white, kRed, kYellow};
    QTest::newRow("rotate then crop")
        << "rotate+crop" << QSize(15, 20) << QList<QPoint>{{1, 1}, {14, 19}}
        << QList<QColor>{kRed, kRed};
}

// Loads the same 40x30 picture for each row, applies the named edit and checks the size first and
// then the pixels.
void TestImageEditor::edits()
{
    QFETCH(QString, edit);
    QFETCH(QSize, size);
    QFETCH(QList<QPoint>, points);
    QFETCH(QList<QColor>, colours);
    ImageEditorState editor;
    // Waits here until the load task has ended, so ready() is final on the next line.
    awaitTask(
        editor.load(write(QStringLiteral("quarters.png"), MediaSamples::encoded(quarters()))));
    QVERIFY(editor.ready());
    QCOMPARE(editor.imageSize(), QSize(40, 30));

    if (edit == QLatin1String("rotate")) {
        editor.rotate();
    } else if (edit == QLatin1String("crop")) {
        editor.crop(QRectF(0.5, 0, 0.5, 0.5));
    } else if (edit == QLatin1String("flip")) {
        editor.flipHorizontal();
    } else if (edit == QLatin1String("flipVertical")) {
        editor.flipVertical();
    } else if (edit == QLatin1String("stroke")) {
        // Runs from (4, 15) to (36, 15) in pixels, so the row's two white points at x 10 and 30
        // lie well inside the line.
        editor.addStroke({{0.1, 0.5}, {0.9, 0.5}}, Qt::white, 0.1);
    } else if (edit == QLatin1String("rotate+crop")) {
        editor.rotate();
        // The rotated picture's top right quarter: the red one.
        editor.crop(QRectF(0.5, 0, 0.5, 0.5));
    }
    QCOMPARE(editor.imageSize(), size);
    const QImage result = editor.render();
    QCOMPARE(result.size(), size);
    QCOMPARE(editor.preview().size(), size); // small pictures are edited as they are
    for (int i = 0; i < points.size(); ++i) {
        // The tolerance is small because the picture was stored as PNG, which loses nothing.
        QVERIFY2(near(result.pixelColor(points.at(i)), colours.at(i), 10),
                 qPrintable(QStringLiteral("pixel %1,%2 is %3")
                                .arg(points.at(i).x())
                                .arg(points.at(i).y())
                                .arg(result.pixelColor(points.at(i)).name())));
    }
    QVERIFY(editor.canUndo());
}

// Takes two edits back and forth again, comparing whole pictures at each station, and then
// branches off with a new edit.
void TestImageEditor::undoAndRedo()
{
    ImageEditorState editor;
    awaitTask(editor.load(write(QStringLiteral("undo.png"), MediaSamples::encoded(quarters()))));
    QVERIFY(editor.ready());
    const QImage original = editor.render();
    QVERIFY(!editor.canUndo());

    editor.rotate();
    editor.addText(QStringLiteral("XX"), {0.5, 0.5}, Qt::white, 0.5);
    const QImage withText = editor.render();
    QCOMPARE(withText.size(), QSize(30, 40));
    // The text changed pixels around the centre and nowhere near the corners.
    int changed = 0;
    // The expected picture, turned by Qt itself. Quarter turns move pixels without blending them,
    // so exact comparison works.
    QImage rotated = original.transformed(QTransform().rotate(90));
    // Counts changes in a field of 20x16 pixels around the centre (15, 20). More than 20 of the
    // 320 must differ, which leaves the exact letter shapes to the font.
    for (int y = 12; y < 28; ++y)
        for (int x = 5; x < 25; ++x)
            changed += withText.pixel(x, y) != rotated.pixel(x, y);
    QVERIFY2(changed > 20, qPrintable(QString::number(changed)));
    QCOMPARE(withText.pixel(0, 0), rotated.pixel(0, 0));

    editor.undo();
    QCOMPARE(editor.render(), rotated);
    QVERIFY(editor.canRedo());
    editor.undo();
    QCOMPARE(editor.imageSize(), QSize(40, 30));
    QCOMPARE(editor.render(), original);
    // The preview has to follow the history as well, not just the rendered picture.
    QCOMPARE(editor.preview(), original);
    QVERIFY(!editor.canUndo());

    // Twice, for the turn and for the text.
    editor.redo();
    editor.redo();
    QVERIFY(!editor.canRedo());
    QCOMPARE(editor.render(), withText);
    // A new edit after undoing drops what could have been redone.
    editor.undo();
    // The text was just taken back, so the flip applies to the turned picture alone.
    editor.flipHorizontal();
    QVERIFY(!editor.canRedo());
    QCOMPARE(editor.render(), rotated.mirrored(true, false));
}

// The crop frame is kept in fractions of the picture, so a square in pixels has unequal fractions.
// The test multiplies by 40 and 30 to get back to pixels.
void TestImageEditor::squareCropKeepsEqualSides()
{
    ImageEditorState editor;
    awaitTask(editor.load(write(QStringLiteral("square.png"), MediaSamples::encoded(quarters()))));
    editor.setTool(ImageEditorState::CropTool);
    editor.setCropMode(ImageEditorState::SquareCrop);
    // The largest centred square: 30x30 of 40x30.
    QCOMPARE(editor.cropRect().width() * 40, 30.0);
    // The frame is 0.75 of the width and the whole height.
    QCOMPARE(editor.cropRect().height() * 30, 30.0);
    // The centred frame starts at x 0.125, so this drag asks for 0.775 x 40 = 31 pixels across but
    // 0.5 x 30 = 15 down. The shorter side wins, and the crop ends up 15x15.
    editor.dragCropHandle(ImageEditorState::BottomRight, {0.9, 0.5});
    const QRectF r = editor.cropRect();
    // Compared with a tolerance, as both products come from rounded fractions.
    QVERIFY(qFuzzyCompare(r.width() * 40, r.height() * 30));
    QVERIFY(r.left() >= 0 && r.right() <= 1 && r.top() >= 0 && r.bottom() <= 1);
    editor.applyCrop();
    // Applying the crop also puts the tool away, so it has to be chosen again below.
    QCOMPARE(editor.tool(), int(ImageEditorState::NoTool));
    QCOMPARE(editor.imageSize().width(), editor.imageSize().height());
    QCOMPARE(editor.imageSize(), QSize(15, 15));

    // Free: the corner goes where it is dragged, never past the edge.
    editor.setTool(ImageEditorState::CropTool);
    editor.setCropMode(ImageEditorState::FreeCrop);
    // The x of -0.5 is held at the edge 0, while y goes to 0.4 and leaves 0.6 of the height.
    editor.dragCropHandle(ImageEditorState::TopLeft, {-0.5, 0.4});
    QCOMPARE(editor.cropRect(), QRectF(0, 0.4, 1, 0.6));
    // The frame already ends at 0.4 + 0.6 = 1, so it cannot move down; it stays where it is and is
    // not made smaller.
    editor.moveCrop({0, 0.3});
    QCOMPARE(editor.cropRect(), QRectF(0, 0.4, 1, 0.6));
}

void TestImageEditor::exifOrientationIsApplied()
{
    // Stored sideways: red on top, blue below; orientation 6 says "turn it a
    // quarter clockwise to show it", so red ends up on the right.
    QImage stored(40, 30, QImage::Format_RGB32);
    QPainter p(&stored);
    p.fillRect(0, 0, 40, 15, kRed);
    p.fillRect(0, 15, 40, 15, kBlue);
    // Painting has to be finished before the picture is encoded.
    p.end();
    const QString path = write(QStringLiteral("exif6.jpg"), jpegWithOrientation(stored, 6));
    ImageEditorState editor;
    // PNG output keeps the colour losses to those of the JPEG input.
    editor.setOutputFormat(ImageEditorState::Png);
    awaitTask(editor.load(path));
    QVERIFY(editor.ready());
    // The sides are swapped right after loading, so later edits work on the upright picture.
    QCOMPARE(editor.imageSize(), QSize(30, 40));
    const QImage out = decoded(awaitTask(editor.finish()));
    QCOMPARE(out.size(), QSize(30, 40));
    // x 25 lies in the right half of the 30 pixels and x 4 in the left half.
    QVERIFY(near(out.pixelColor(25, 20), kRed));
    QVERIFY(near(out.pixelColor(4, 20), kBlue));
}

void TestImageEditor::formatsOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage image = quarters();
    QTest::newRow("bmp") << "p.bmp" << MediaSamples::encoded(image, "BMP");
    QTest::newRow("gif") << "p.gif" << gifOf(image, {kRed, kGreen, kBlue, kYellow});
    QTest::newRow("tiff") << "p.tiff" << MediaSamples::encoded(image, "TIFF");
    QTest::newRow("tif") << "p.tif" << MediaSamples::encoded(image, "TIFF");
    QTest::newRow("webp") << "p.webp" << MediaSamples::encoded(image, "WEBP");
    QTest::newRow("jpeg") << "p.jpeg" << MediaSamples::encoded(image, "JPEG");
    // An animated PNG's first frame is a plain PNG.
    QTest::newRow("apng") << "p.apng" << MediaSamples::encoded(image, "PNG");
    // The content counts, not the name.
    QTest::newRow("png named jpg") << "png.jpg" << MediaSamples::encoded(image, "PNG");
}

void TestImageEditor::formatsOpen()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    // Notices is shared by the whole process, so the spy is set up right before the load and
    // counts what happens from here on.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    ImageEditorState editor;
    awaitTask(editor.load(write(name, bytes)));
    QVERIFY2(editor.ready(), qPrintable(editor.error()));
    QCOMPARE(editor.imageSize(), QSize(40, 30));
    const QImage image = editor.render();
    // Wide tolerance, since JPEG is among the formats. Two opposite corners also show that the
    // picture is not turned.
    QVERIFY(near(image.pixelColor(3, 3), kRed));
    QVERIFY(near(image.pixelColor(36, 26), kYellow));
    QCOMPARE(notices.count(), 0);
    const QStringList extensions = ImageEditorState::supportedExtensions();
    // Takes what follows the last dot, so "png.jpg" is looked up as "jpg".
    QVERIFY(extensions.contains(name.section(QLatin1Char('.'), -1)));
}

// The cut files still begin like real pictures, so looking at the header is not enough to refuse
// them. An empty name stands for a file that is never written.
void TestImageEditor::unreadableFileShowsNotice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray jpeg = MediaSamples::encoded(MediaSamples::picture(320, 240), "JPEG");
    const QByteArray png = MediaSamples::encoded(MediaSamples::picture(320, 240), "PNG");
    QTest::newRow("truncated jpeg") << "cut.jpg" << jpeg.left(jpeg.size() * 2 / 3);
    QTest::newRow("truncated png") << "cut.png" << png.left(png.size() / 2);
    QTest::newRow("text") << "notes.png" << QByteArray("just some text, not a picture");
    QTest::newRow("empty") << "empty.webp" << QByteArray();
    QTest::newRow("missing") << "" << QByteArray();
}

// A failed load has to show in several places at once: the status, the error text and exactly one
// notice with the same wording.
void TestImageEditor::unreadableFileShowsNotice()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path
        = name.isEmpty() ? m_dir.filePath(QStringLiteral("gone.png")) : write(name, bytes);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    ImageEditorState editor;
    QSignalSpy handedBack(&editor, &ImageEditorState::finished);
    awaitTask(editor.load(path));
    QCOMPARE(editor.status(), int(ImageEditorState::Failed));
    QVERIFY(!editor.error().isEmpty());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Ошибка: ") + editor.error());
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QCOMPARE(editor.errorText(), QStringLiteral("Ошибка: ") + editor.error());
    // Nothing to hand back.
    QVERIFY(awaitTask(editor.finish()).isEmpty());
    // Asking a failed editor to finish must not send anything to whoever waits for the result.
    editor.done();
    QCOMPARE(handedBack.count(), 0);
}

void TestImageEditor::outputDecodesAtFullSizeWithEdits_data()
{
    QTest::addColumn<int>("format");
    // The first bytes of the format, which show that the output is what was asked for and not the
    // input's format kept.
    QTest::addColumn<QByteArray>("signature");
    QTest::newRow("jpeg") << int(ImageEditorState::Jpeg) << QByteArray("\xFF\xD8\xFF", 3);
    QTest::newRow("png") << int(ImageEditorState::Png) << QByteArray("\x89PNG", 4);
}

void TestImageEditor::outputDecodesAtFullSizeWithEdits()
{
    QFETCH(int, format);
    QFETCH(QByteArray, signature);
    // Larger than the screen preview: the output is the full picture.
    const QString path
        = write(QStringLiteral("big.jpg"), MediaSamples::encoded(quarters(2400, 1800), "JPEG"));
    ImageEditorState editor;
    editor.setOutputFormat(format);
    awaitTask(editor.load(path));
    QVERIFY(editor.ready());
    // The source is 2400 pixels wide and the preview is held to kPreviewSide, so edits made on
    // screen must be carried over to the full size.
    QVERIFY(editor.preview().width() <= ImageEditorState::kPreviewSide);
    editor.rotate();
    // A line across the whole width that passes through the centre (900, 1200) of the turned
    // picture.
    editor.addStroke({{0.0, 0.5}, {1.0, 0.5}}, Qt::white, 0.02);
    QSignalSpy finished(&editor, &ImageEditorState::finished);
    QSignalSpy status(&editor, &ImageEditorState::statusChanged);
    // Returns while the encoding is still going on. The status has changed by then, and the bytes
    // arrive later through the signal.
    editor.done();
    QCOMPARE(editor.status(), int(ImageEditorState::Encoding)); // the spinner shows
    QVERIFY(editor.busy());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    // After encoding the editor is ready again instead of staying busy.
    QVERIFY(editor.ready());
    const QByteArray bytes = finished.first().first().toByteArray();
    QVERIFY(bytes.startsWith(signature));
    const QImage out = decoded(bytes);
    QCOMPARE(out.size(), QSize(1800, 2400));
    // The corners after a clockwise turn: blue top left, red top right and green bottom right.
    QVERIFY(near(out.pixelColor(100, 100), kBlue));
    QVERIFY(near(out.pixelColor(1700, 100), kRed));
    QVERIFY(near(out.pixelColor(900, 1200), Qt::white));
    QVERIFY(near(out.pixelColor(1700, 2300), kGreen));
}

void TestImageEditor::pageHandsBackBytesOrNothing()
{
    TestProfile profile;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The navigator's pages on a stack, as the root view carries them out.
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import Nimbo
        ApplicationWindow {
            width: 600; height: 700; visible: true
            Component { id: editorPage; ImageEditorPage {} }
            StackView { id: stack; objectName: "stack"; anchors.fill: parent; initialItem: Item {} }
            Connections {
                target: Navigator
                function onPushRequested(page, properties) { stack.push(editorPage, properties) }
                function onPopRequested() { stack.pop() }
            }
            Component.onCompleted: Navigator.attached = true
        })");
    // loadData() works on text at hand, so a QML error shows here at once as an empty list.
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QString path
        = write(QStringLiteral("page.png"), MediaSamples::encoded(quarters(400, 300)));

    // The first round finishes with "done" and the second leaves with "back", with the same edit
    // made in both.
    for (const bool finish : {true, false}) {
        std::optional<QVariant> result;
        // The task ends when the page closes, so it cannot be awaited here: the clicks that close
        // the page come further down.
        auto task = Navigator::instance().push(
            Navigator::ImageEditor,
            {{QStringLiteral("filePath"), QUrl::fromLocalFile(path).toString()},
             {QStringLiteral("outputFormat"), int(ImageEditorState::Jpeg)}});
        // Runs alongside the test and fills the result while the waits below keep the event loop
        // going.
        auto waiting = storeResult(std::move(task), &result);
        QTRY_VERIFY(QuickUi::find(window, QStringLiteral("imageEditorPage")));
        auto *state = QuickUi::find(window, QStringLiteral("imageEditorPage"))
                          ->property("editor")
                          .value<ImageEditorState *>();
        QVERIFY(state);
        // The picture is loaded after the page appears, and a turn needs it.
        QTRY_VERIFY(state->ready());
        // Input reaches the page once the stack's transition is over.
        QTRY_VERIFY(!QuickUi::find(window, QStringLiteral("stack"))->property("busy").toBool());
        QuickUi::click(window, QuickUi::find(window, QStringLiteral("toolRotate")));
        // Shows that the click reached the tool; otherwise a wrong size would turn up only after
        // encoding.
        QCOMPARE(state->imageSize(), QSize(300, 400));
        QuickUi::click(
            window,
            QuickUi::find(window,
                          finish ? QStringLiteral("editorDone") : QStringLiteral("editorBack")));
        // Longer than the default limit, as the first round encodes a JPEG before the page closes.
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        if (finish) {
            const QImage out = decoded(result->toByteArray());
            QCOMPARE(out.size(), QSize(300, 400));
            QVERIFY(result->toByteArray().startsWith("\xFF\xD8"));
        } else {
            // Going back throws the turn away and still answers the caller, with a null value.
            QVERIFY(result->isNull());
        }
        // The old page has to be gone before the next round, or the search by name could find it
        // instead of the new one.
        QTRY_VERIFY(!QuickUi::find(window, QStringLiteral("imageEditorPage")));
    }
}

// The last test opens a window and the others paint text, so a GUI application is needed.
QTEST_MAIN(TestImageEditor)
#include "tst_image_editor.moc"
