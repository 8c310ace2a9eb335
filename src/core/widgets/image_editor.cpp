/*
 * Edits a picture as a list of operations over an untouched original. A worker thread decodes the
 * file into a full image and a smaller preview; each edit is stored with coordinates relative to
 * the picture and painted on the preview at once. finish() replays the same list on the full image
 * in a worker and encodes the result. Undo replays the list without its last entry. The canvas
 * draws the preview, the unfinished stroke and the crop frame, and turns mouse positions into
 * relative points for the editor.
 */
#include "image_editor.h"

#include "core/navigator.h"
#include "core/theme_service.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>
#include <QCoro/QCoroFuture>
#include <algorithm>

Q_LOGGING_CATEGORY(lcEditor, "nimbo.editor")

namespace {

// What the worker hands back. A null full image means failure, whether or not error has a text.
struct Decoded
{
    QImage full;
    QImage preview;
    QString error;
};

// A JPEG whose data stops early still decodes (the decoder fills the rest with
// grey and only warns): its last end-of-image marker must follow its last
// start-of-scan. Inside the compressed data a 0xFF byte is always followed by
// 0x00 or a restart marker, so neither marker can appear there by chance.
bool jpegIsComplete(const QByteArray &bytes)
{
    // The last markers count because an embedded thumbnail is a small JPEG with markers of its own
    // ahead of the main data, and a progressive file has several scans. Without any scan the
    // result is false.
    const qsizetype scan = bytes.lastIndexOf(QByteArrayLiteral("\xFF\xDA"));
    const qsizetype end = bytes.lastIndexOf(QByteArrayLiteral("\xFF\xD9"));
    return scan >= 0 && end > scan;
}

QImage scaledForScreen(const QImage &image)
{
    const int side = ImageEditorState::kPreviewSide;
    // A small picture is used as it is, never enlarged. A larger one keeps its proportions: at
    // twice the side in width and 4:3, it becomes one side wide and three quarters of a side high.
    if (image.width() <= side && image.height() <= side)
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Runs on a worker thread: only values go in and out.
Decoded decodeFile(const QString &path)
{
    Decoded result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    // Read into memory once, since both the decoder and the completeness check below need the
    // bytes.
    const QByteArray bytes = file.readAll();
    file.close();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The content decides the format: a name's extension may lie (an "apng"
    // is a PNG, a ".jpg" may hold a PNG).
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the file to the pixels, so that the relative coordinates
    // of later edits refer to the picture as the user sees it.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    QImage image = reader.read();
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    if (format == "jpeg" && !jpegIsComplete(bytes)) {
        result.error = QStringLiteral("файл изображения обрывается");
        return result;
    }
    // One format for every edit: 32 bits with alpha, premultiplied (fast to
    // paint on and to scale).
    result.full = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    result.preview = scaledForScreen(result.full);
    return result;
}

// Replays the edits in order, each on the result of the one before. Order matters: a crop after a
// rotation refers to the rotated picture.
QImage renderAll(QImage image, const QList<ImageEditorState::Operation> &operations)
{
    for (const ImageEditorState::Operation &operation : operations)
        image = ImageEditorState::apply(std::move(image), operation);
    return image;
}

// Turns a relative rectangle into whole pixels, at least one in each direction and inside the
// picture; the size must be at least 1x1. On 100x80, left 0.25, top 0, width 0.5 and height 1 give
// edges 25, 0, 75 and 80, so 50x80 pixels.
QRect pixelRect(const QRectF &relative, const QSize &size)
{
    const int left = std::clamp(qRound(relative.left() * size.width()), 0, size.width() - 1);
    const int top = std::clamp(qRound(relative.top() * size.height()), 0, size.height() - 1);
    const int right = std::clamp(qRound(relative.right() * size.width()), left + 1, size.width());
    const int bottom
        = std::clamp(qRound(relative.bottom() * size.height()), top + 1, size.height());
    // QRect's corner points are inclusive, hence the 1 taken off the right and bottom edges.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QString localPath(const QString &pathOrUrl)
{
    // Accepts a "file:" address as well as a plain path, because a QML file dialog gives the
    // former.
    if (pathOrUrl.startsWith(QLatin1String("file:")))
        return QUrl(pathOrUrl).toLocalFile();
    return pathOrUrl;
}

} // namespace

ImageEditorState::ImageEditorState(QObject *parent)
    : QObject(parent), m_brushColor(colors().value(0).value<QColor>())
{ }

ImageEditorState::~ImageEditorState() = default;

QStringList ImageEditorState::supportedExtensions()
{
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
            QStringLiteral("bmp"), QStringLiteral("webp"), QStringLiteral("gif"),
            QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("apng")};
}

QVariantList ImageEditorState::colors()
{
    // Drawing colours the user picks for the picture itself.
    return {QColor(0xFF, 0xFF, 0xFF), QColor(0x00, 0x00, 0x00), QColor(0xFF, 0x3B, 0x30),
            QColor(0xFF, 0xCC, 0x00), QColor(0x34, 0xC7, 0x59), QColor(0x0A, 0x84, 0xFF),
            QColor(0xAF, 0x52, 0xDE)};
}

void ImageEditorState::setFilePath(const QString &path)
{
    if (path == m_filePath)
        return;
    m_filePath = path;
    emit filePathChanged();
    // Before the component is complete the path is only stored; componentComplete() then loads it,
    // once the other properties set in QML are in place.
    if (m_complete && !path.isEmpty())
        load(path);
}

void ImageEditorState::componentComplete()
{
    m_complete = true;
    // A load already started from code has moved the status on from Empty, and is not started a
    // second time.
    if (!m_filePath.isEmpty() && m_status == Empty)
        load(m_filePath);
}

void ImageEditorState::setOutputFormat(int format)
{
    // Any number other than Jpeg counts as Png, so a stray value from QML still leaves a usable
    // format.
    format = format == Jpeg ? Jpeg : Png;
    if (format == m_outputFormat)
        return;
    m_outputFormat = format;
    emit outputFormatChanged();
}

void ImageEditorState::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

QCoro::Task<> ImageEditorState::load(QString path)
{
    QPointer self(this);
    // Numbers the loads so that the latest wins. If load 1 is still decoding when load 2 starts,
    // it finds the counter at 2 when it resumes and leaves without touching the state.
    const quint64 request = ++m_loadRequest;
    m_error.clear();
    setStatus(Loading);
    const QString file = localPath(path);
    // The worker gets a copy of the path and no pointer to the editor, so the editor may be
    // destroyed while it decodes.
    QFuture<Decoded> future = QtConcurrent::run(decodeFile, file);
    const Decoded decoded = co_await future;
    if (!self || request != m_loadRequest)
        co_return;
    if (decoded.full.isNull()) {
        m_error = decoded.error.isEmpty() ? QStringLiteral("не удалось открыть изображение")
                                          : decoded.error;
        qCWarning(lcEditor).noquote() << QStringLiteral("Editor: cannot open picture: ") + m_error;
        setStatus(Failed);
        Notices::instance().show(errorText(), Notices::Failure);
        co_return;
    }
    m_original = decoded.full;
    m_previewBase = decoded.preview;
    // Operations and redo entries belong to the previous picture and would otherwise be replayed
    // on this one.
    m_operations.clear();
    m_undone.clear();
    m_liveStroke.reset();
    // Comes before resetCrop(), because it sets m_size, from which a square crop frame is worked
    // out. Ready comes last, so that listeners find a finished state.
    rebuildPreview();
    resetCrop();
    setStatus(Ready);
}

void ImageEditorState::setTool(int tool)
{
    // The range test relies on NoTool being the lowest and TextTool the highest value of the enum.
    if (tool < NoTool || tool > TextTool || tool == m_tool)
        return;
    // A stroke still being drawn is dropped, not stored, when the tool changes.
    m_liveStroke.reset();
    m_tool = tool;
    if (tool == CropTool)
        resetCrop();
    emit toolChanged();
    emit previewChanged();
}

void ImageEditorState::setCropMode(int mode)
{
    mode = mode == SquareCrop ? SquareCrop : FreeCrop;
    if (mode == m_cropMode)
        return;
    m_cropMode = mode;
    resetCrop();
}

void ImageEditorState::resetCrop()
{
    m_cropRect = QRectF(0, 0, 1, 1);
    if (m_cropMode == SquareCrop && m_size.isValid() && !m_size.isEmpty()) {
        // The largest centred square.
        const qreal side = std::min(m_size.width(), m_size.height());
        // Equal pixel lengths are different shares of unequal sides. For 400x200 the side is 200,
        // so w is 0.5 and h is 1, and the frame starts at 0.25, 0.
        const qreal w = side / m_size.width();
        const qreal h = side / m_size.height();
        m_cropRect = QRectF((1 - w) / 2, (1 - h) / 2, w, h);
    }
    emit cropChanged();
    emit previewChanged();
}

void ImageEditorState::setBrushColor(const QColor &color)
{
    if (!color.isValid() || color == m_brushColor)
        return;
    m_brushColor = color;
    emit brushChanged();
}

void ImageEditorState::setBrushWidth(qreal width)
{
    // The lower limit of 1 also keeps the comparison below sound: qFuzzyCompare() is unreliable
    // near zero.
    width = std::clamp(width, 1.0, 60.0);
    if (qFuzzyCompare(width, m_brushWidth))
        return;
    m_brushWidth = width;
    emit brushChanged();
}

// Carries out one operation on an image of any size. Positions and thicknesses are shares of the
// image, so the same operation fits both the preview and the full picture. The image comes by
// value: a caller that moves it in lets the painter work on the buffer without a copy.
QImage ImageEditorState::apply(QImage image, const Operation &operation)
{
    if (image.isNull())
        return image;
    switch (operation.kind) {
    case Operation::Rotate:
        return image.transformed(QTransform().rotate(90));
    case Operation::FlipHorizontal:
        return image.mirrored(true, false);
    case Operation::FlipVertical:
        return image.mirrored(false, true);
    case Operation::Crop:
        return image.copy(pixelRect(operation.rect, image.size()));
    case Operation::Stroke: {
        if (operation.points.isEmpty())
            return image;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The thickness is a share of the picture's width: 0.01 is 10 pixels on a 1000 pixel
        // preview and 40 on a 4000 pixel original. It does not fall below one pixel.
        const qreal width = std::max(1.0, operation.size * image.width());
        painter.setPen(QPen(operation.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto scaled
            = [&](QPointF p) { return QPointF(p.x() * image.width(), p.y() * image.height()); };
        // A path with a single point has no segment and would leave no mark; a point drawn with a
        // round cap gives a dot.
        if (operation.points.size() == 1) {
            painter.drawPoint(scaled(operation.points.first()));
        } else {
            QPainterPath path(scaled(operation.points.first()));
            for (qsizetype i = 1; i < operation.points.size(); ++i)
                path.lineTo(scaled(operation.points.at(i)));
            painter.drawPath(path);
        }
        return image;
    }
    case Operation::Text: {
        if (operation.text.isEmpty())
            return image;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font;
        font.setBold(true);
        // The text size is a share of the image's width, like a stroke's thickness, although
        // addText() calls its parameter a height.
        font.setPixelSize(std::max(1, qRound(operation.size * image.width())));
        QPainterPath path;
        path.addText(0, 0, font, operation.text);
        // addText() on the path puts the baseline's start at 0, 0. The shape's real bounds are
        // needed to bring its middle to the chosen point.
        const QRectF bounds = path.boundingRect();
        const QPointF centre(operation.at.x() * image.width(), operation.at.y() * image.height());
        path.translate(centre - bounds.center());
        // A dark rim keeps light text readable on light pictures and back.
        const bool light = operation.color.lightnessF() > 0.5;
        // The rim grows with the text, at a twelfth of its pixel size: 48 pixel letters get a 4
        // pixel pen. Text of lightness above 0.5 gets a dark rim, other text a light one.
        painter.setPen(QPen(light ? QColor(0, 0, 0, 160) : QColor(255, 255, 255, 160),
                            std::max(1.0, font.pixelSize() / 12.0)));
        painter.setBrush(operation.color);
        painter.drawPath(path);
        return image;
    }
    }
    return image;
}

// Returns the file's bytes, or an empty array for a null image or a failed write; finish() takes
// an empty result as failure. It touches no editor state and so can run on a worker thread.
QByteArray ImageEditorState::encode(const QImage &image, int format)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == Jpeg) {
        // JPEG has no transparency: transparent parts become white, not black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        // Painting has to be finished before the writer reads the image.
        painter.end();
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(kJpegQuality);
        writer.setOptimizedWrite(true);
        if (!writer.write(flat))
            return {};
    } else {
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image))
            return {};
    }
    return bytes;
}

// Each new edit passes through here. Outside Ready it is ignored, so the list cannot change while
// a picture loads or is encoded.
void ImageEditorState::push(const Operation &operation)
{
    if (m_status != Ready)
        return;
    m_operations.append(operation);
    // A new edit starts a new branch: what had been undone no longer fits on top of it. redo()
    // works around this line.
    m_undone.clear();
    // The preview already shows the earlier operations, so painting just the new one is enough; a
    // full replay is left to undo.
    m_preview = apply(std::move(m_preview), operation);
    // m_size follows the full picture's size without rendering it. A rotation turns 400x300 into
    // 300x400, and a crop uses the same rounding as apply().
    if (operation.kind == Operation::Rotate)
        m_size.transpose();
    else if (operation.kind == Operation::Crop)
        m_size = pixelRect(operation.rect, m_size).size();
    emit imageChanged();
    emit previewChanged();
}

// Starts again from the unedited preview, because a crop or a stroke destroys pixels and cannot be
// reversed. The cost grows with the number of operations.
void ImageEditorState::rebuildPreview()
{
    m_preview = renderAll(m_previewBase, m_operations);
    QSize size = m_original.size();
    for (const Operation &operation : std::as_const(m_operations)) {
        if (operation.kind == Operation::Rotate)
            size.transpose();
        else if (operation.kind == Operation::Crop)
            size = pixelRect(operation.rect, size).size();
    }
    m_size = size;
    emit imageChanged();
    emit previewChanged();
}

void ImageEditorState::rotate()
{
    Operation operation;
    operation.kind = Operation::Rotate;
    push(operation);
    // The picture's sides have swapped, so the old frame would mark another area, and a square one
    // would no longer be square.
    if (m_tool == CropTool)
        resetCrop();
}

void ImageEditorState::flipHorizontal()
{
    Operation operation;
    operation.kind = Operation::FlipHorizontal;
    push(operation);
}

void ImageEditorState::flipVertical()
{
    Operation operation;
    operation.kind = Operation::FlipVertical;
    push(operation);
}

void ImageEditorState::crop(const QRectF &relative)
{
    // A rectangle with negative width or height is turned round first, then cut to the picture:
    // left -0.2 with width 0.7 becomes left 0 with width 0.5. If nothing is left, no operation is
    // stored.
    const QRectF bounded = relative.normalized().intersected(QRectF(0, 0, 1, 1));
    if (bounded.isEmpty())
        return;
    Operation operation;
    operation.kind = Operation::Crop;
    operation.rect = bounded;
    push(operation);
}

void ImageEditorState::dragCropHandle(int handle, QPointF point)
{
    // Only the four corners are handled here, and the test relies on their enum values lying
    // between TopLeft and BottomLeft. Moving the whole frame is moveCrop()'s work.
    if (handle == WholeFrame || handle < TopLeft || handle > BottomLeft || !m_size.isValid())
        return;
    point.setX(std::clamp(point.x(), 0.0, 1.0));
    point.setY(std::clamp(point.y(), 0.0, 1.0));
    // The corner opposite the dragged one stays where it is.
    QRectF r = m_cropRect;
    const QPointF fixed = handle == TopLeft ? r.bottomRight()
        : handle == TopRight                ? r.bottomLeft()
        : handle == BottomRight             ? r.topLeft()
                                            : r.topRight();
    // The direction in which the frame grows from the fixed corner: 1 for right or down, -1 for
    // left or up.
    const qreal dirX = (handle == TopRight || handle == BottomRight) ? 1 : -1;
    const qreal dirY = (handle == BottomLeft || handle == BottomRight) ? 1 : -1;
    // Dragging past the fixed corner makes the product negative; the minimum size then applies, so
    // the frame shrinks but never turns over.
    qreal w = std::max(kMinCrop, (point.x() - fixed.x()) * dirX);
    qreal h = std::max(kMinCrop, (point.y() - fixed.y()) * dirY);
    // Never past the picture's edge on the dragged side.
    w = std::min(w, dirX > 0 ? 1 - fixed.x() : fixed.x());
    h = std::min(h, dirY > 0 ? 1 - fixed.y() : fixed.y());
    if (m_cropMode == SquareCrop) {
        // Equal sides in pixels: the shorter one wins.
        const qreal aspect = qreal(m_size.width()) / m_size.height();
        // Both lengths are compared as shares of the height. On 400x200 (aspect 2), w 0.3 and h
        // 0.5 give min(0.6, 0.5) = 0.5, so w becomes 0.25 and h 0.5, which is 100 pixels each.
        const qreal side = std::min(w * aspect, h);
        w = side / aspect;
        h = side;
    }
    const qreal left = dirX > 0 ? fixed.x() : fixed.x() - w;
    const qreal top = dirY > 0 ? fixed.y() : fixed.y() - h;
    m_cropRect = QRectF(left, top, w, h);
    emit cropChanged();
    emit previewChanged();
}

void ImageEditorState::moveCrop(QPointF delta)
{
    QRectF r = m_cropRect.translated(delta);
    // The position is limited, not the size, so the frame slides along the edge instead of
    // shrinking. This needs a frame no wider or higher than 1.
    r.moveLeft(std::clamp(r.left(), 0.0, 1 - r.width()));
    r.moveTop(std::clamp(r.top(), 0.0, 1 - r.height()));
    if (r == m_cropRect)
        return;
    m_cropRect = r;
    emit cropChanged();
    emit previewChanged();
}

void ImageEditorState::applyCrop()
{
    // An untouched frame covers the whole picture; storing it would add an undo step with no
    // visible effect.
    if (m_cropRect != QRectF(0, 0, 1, 1))
        crop(m_cropRect);
    m_tool = NoTool;
    emit toolChanged();
    // After the crop, because a square frame is worked out from the picture's new size.
    resetCrop();
}

void ImageEditorState::cancelCrop()
{
    m_tool = NoTool;
    emit toolChanged();
    resetCrop();
}

void ImageEditorState::addStroke(const QList<QPointF> &points, const QColor &color,
                                 qreal relativeWidth)
{
    if (points.isEmpty())
        return;
    Operation operation;
    operation.kind = Operation::Stroke;
    operation.points = points;
    operation.color = color;
    operation.size = relativeWidth;
    push(operation);
}

void ImageEditorState::beginStroke(QPointF point, qreal shownWidth)
{
    if (m_status != Ready || shownWidth <= 0)
        return;
    Operation operation;
    operation.kind = Operation::Stroke;
    operation.points = {point};
    operation.color = m_brushColor;
    // Brush width and shownWidth are both in screen units, and their ratio is what gets stored. A
    // width of 10 on a picture shown 500 wide is 0.02, which becomes 80 pixels on a 4000 pixel
    // original.
    operation.size = m_brushWidth / shownWidth;
    m_liveStroke = operation;
    emit previewChanged();
}

void ImageEditorState::extendStroke(QPointF point)
{
    // Mouse moves also arrive when no stroke was started or a change of tool has dropped it.
    if (!m_liveStroke)
        return;
    m_liveStroke->points.append(point);
    emit previewChanged();
}

void ImageEditorState::endStroke()
{
    if (!m_liveStroke)
        return;
    const Operation operation = *m_liveStroke;
    // The live stroke is cleared before push() announces the new preview, or the canvas would
    // paint the stroke twice, once from each.
    m_liveStroke.reset();
    push(operation);
}

void ImageEditorState::addText(const QString &text, QPointF centre, const QColor &color,
                               qreal relativeHeight)
{
    if (text.trimmed().isEmpty())
        return;
    Operation operation;
    operation.kind = Operation::Text;
    // Spaces at the ends are cut off, since they would shift the visible letters away from the
    // chosen centre.
    operation.text = text.trimmed();
    operation.at = centre;
    operation.color = color;
    operation.size = relativeHeight;
    push(operation);
}

void ImageEditorState::addTextAt(const QString &text, QPointF centre, qreal height,
                                 qreal shownWidth)
{
    // Guards the division: the width is 0 while no picture is shown.
    if (shownWidth <= 0)
        return;
    addText(text, centre, m_brushColor, height / shownWidth);
}

void ImageEditorState::undo()
{
    if (m_operations.isEmpty() || m_status != Ready)
        return;
    // The undone operations form a stack with the latest at the end, which is where redo() takes
    // them from.
    m_undone.append(m_operations.takeLast());
    rebuildPreview();
    // Undoing a crop or rotation changes the picture's shape, so the frame is worked out anew.
    if (m_tool == CropTool)
        resetCrop();
}

void ImageEditorState::redo()
{
    if (m_undone.isEmpty() || m_status != Ready)
        return;
    const Operation operation = m_undone.takeLast();
    // push() empties m_undone, so the remaining steps are set aside and put back. With C and B
    // undone and B on top, B is applied and C can still be redone.
    QList<Operation> rest = std::move(m_undone);
    push(operation);
    m_undone = std::move(rest);
    // push() sent this signal while the redo list was still empty; listeners have to look again
    // now that it is restored.
    emit imageChanged();
}

QImage ImageEditorState::render() const
{
    // Replays everything at full size on the calling thread. finish() does the same work on a
    // worker.
    return renderAll(m_original, m_operations);
}

QCoro::Task<QByteArray> ImageEditorState::finish()
{
    if (m_status != Ready)
        co_return QByteArray();
    QPointer self(this);
    // Any status but Ready blocks edits, undo, redo and a second finish(), so the result matches
    // what was on screen when encoding began.
    setStatus(Encoding);
    // The worker gets copies and never reads the editor. Qt shares the pixel data and the list
    // until one side changes them, so copying costs little.
    const QImage original = m_original;
    const QList<Operation> operations = m_operations;
    const int format = m_outputFormat;
    QFuture<QByteArray> future = QtConcurrent::run(
        [original, operations, format] { return encode(renderAll(original, operations), format); });
    const QByteArray bytes = co_await future;
    // With the editor gone, the bytes still go to whoever awaits the task, but no status or signal
    // is touched.
    if (!self)
        co_return bytes;
    // Ready again on failure too: the edits are kept and the user can try once more.
    setStatus(Ready);
    if (bytes.isEmpty()) {
        m_error = QStringLiteral("не удалось сохранить изображение");
        Notices::instance().show(errorText(), Notices::Failure);
        // The text is kept just long enough for errorText() to build the notice, because the
        // editor is not in the Failed state.
        m_error.clear();
        co_return bytes;
    }
    emit finished(bytes);
    co_return bytes;
}

void ImageEditorState::done()
{
    // The task is dropped on purpose: it runs on by itself, and the view learns the result from
    // finished().
    finish();
}

// The canvas.

ImageEditorCanvas::ImageEditorCanvas(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
}

void ImageEditorCanvas::setEditor(ImageEditorState *editor)
{
    if (editor == m_editor)
        return;
    // Cuts the old editor's connections to this canvas, or its changes would go on causing
    // repaints here.
    if (m_editor)
        m_editor->disconnect(this);
    m_editor = editor;
    if (editor) {
        connect(editor, &ImageEditorState::previewChanged, this, [this] {
            // An edit can change the picture's proportions and with them the area it fills, so the
            // rectangle is announced together with the repaint.
            emit imageRectChanged();
            update();
        });
    }
    emit editorChanged();
    emit imageRectChanged();
    update();
}

// The area the picture fills inside the item, centred and in proportion: 400x200 in a 300x300 item
// gives 300x150 at 0, 75. Empty when there is nothing to show, which toImage() checks before
// dividing.
QRectF ImageEditorCanvas::imageRect() const
{
    if (!m_editor || m_editor->preview().isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF image = m_editor->preview().size();
    const QSizeF fitted = image.scaled(size(), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                  fitted);
}

QPointF ImageEditorCanvas::toImage(QPointF itemPoint) const
{
    const QRectF r = imageRect();
    if (r.isEmpty())
        return {};
    // Points beside the picture come out below 0 or above 1. They are not limited here, so a
    // stroke can leave the picture and come back in; dragCropHandle() limits its own.
    return QPointF((itemPoint.x() - r.left()) / r.width(), (itemPoint.y() - r.top()) / r.height());
}

void ImageEditorCanvas::paint(QPainter *painter)
{
    if (!m_editor || m_editor->preview().isNull())
        return;
    const QRectF target = imageRect();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_editor->preview());
    if (const auto &live = m_editor->liveStroke()) {
        // The stroke being drawn, on the shown picture's scale.
        painter->save();
        // Cuts the stroke at the picture's edge, as happens by itself once apply() paints it into
        // the image.
        painter->setClipRect(target);
        painter->setRenderHint(QPainter::Antialiasing);
        // The same share of the width that apply() uses, so the stroke keeps its look when it is
        // released.
        painter->setPen(QPen(live->color, std::max(1.0, live->size * target.width()), Qt::SolidLine,
                             Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        const auto map = [&](QPointF p) {
            return QPointF(target.left() + p.x() * target.width(),
                           target.top() + p.y() * target.height());
        };
        path.moveTo(map(live->points.first()));
        for (qsizetype i = 1; i < live->points.size(); ++i)
            path.lineTo(map(live->points.at(i)));
        if (live->points.size() == 1)
            painter->drawPoint(map(live->points.first()));
        else
            painter->drawPath(path);
        painter->restore();
    }
    if (m_editor->tool() == ImageEditorState::CropTool) {
        const QRectF crop = m_editor->cropRect();
        const QRectF frame(target.left() + crop.left() * target.width(),
                           target.top() + crop.top() * target.height(),
                           crop.width() * target.width(), crop.height() * target.height());
        // Two nested rectangles in one path: with QPainterPath's default odd-even rule the inner
        // one is left out, so just the part to be cut away is darkened.
        QPainterPath outside;
        outside.addRect(target);
        outside.addRect(frame);
        const ThemeService &theme = ThemeService::instance();
        painter->fillPath(outside, theme.scrimStrong());
        painter->setPen(QPen(theme.textOnDark(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame);
        painter->setBrush(theme.textOnDark());
        const qreal h = kHandleSize / 2;
        for (const QPointF &corner :
             {frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft()})
            painter->drawEllipse(corner, h / 1.6, h / 1.6);
    }
}

int ImageEditorCanvas::handleAt(QPointF itemPoint) const
{
    if (!m_editor)
        return -1;
    const QRectF target = imageRect();
    const QRectF crop = m_editor->cropRect();
    const QRectF frame(target.left() + crop.left() * target.width(),
                       target.top() + crop.top() * target.height(), crop.width() * target.width(),
                       crop.height() * target.height());
    // The index found is returned as the handle, so this order must match the enum's: top left,
    // top right, bottom right, bottom left.
    const QPointF corners[]
        = {frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft()};
    for (int i = 0; i < 4; ++i) {
        // Corners are tested before the inside, as their reach overlaps it; a press slightly
        // outside the frame still catches a corner.
        if (QLineF(corners[i], itemPoint).length() <= kHandleSize)
            return i;
    }
    if (frame.contains(itemPoint))
        return ImageEditorState::WholeFrame;
    return -1;
}

void ImageEditorCanvas::mousePressEvent(QMouseEvent *event)
{
    if (!m_editor || !m_editor->ready()) {
        // An ignored press goes on to the items below, and this canvas gets no moves or release
        // for it.
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    m_lastPoint = at;
    switch (m_editor->tool()) {
    case ImageEditorState::BrushTool:
        if (!imageRect().contains(at))
            break;
        // The shown width goes along so that the editor can turn the brush's screen width into a
        // share of the picture.
        m_editor->beginStroke(toImage(at), imageRect().width());
        event->accept();
        return;
    case ImageEditorState::CropTool:
        m_dragHandle = handleAt(at);
        if (m_dragHandle < 0)
            break;
        event->accept();
        return;
    case ImageEditorState::TextTool:
        if (!imageRect().contains(at))
            break;
        emit textRequested(toImage(at));
        event->accept();
        return;
    default:
        break;
    }
    event->ignore();
}

void ImageEditorCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_editor)
        return;
    const QPointF at = event->position();
    if (m_editor->tool() == ImageEditorState::BrushTool) {
        m_editor->extendStroke(toImage(at));
    } else if (m_editor->tool() == ImageEditorState::CropTool && m_dragHandle >= 0) {
        if (m_dragHandle == ImageEditorState::WholeFrame) {
            const QRectF target = imageRect();
            // The step since the last event as a share of the shown picture: 30 units on a picture
            // shown 300 wide move the frame by 0.1.
            m_editor->moveCrop(QPointF((at.x() - m_lastPoint.x()) / target.width(),
                                       (at.y() - m_lastPoint.y()) / target.height()));
        } else {
            m_editor->dragCropHandle(m_dragHandle, toImage(at));
        }
    }
    m_lastPoint = at;
}

void ImageEditorCanvas::mouseReleaseEvent(QMouseEvent *)
{
    if (m_editor && m_editor->tool() == ImageEditorState::BrushTool)
        m_editor->endStroke();
    // Cleared after each release, so that a later move cannot go on dragging the old corner.
    m_dragHandle = -1;
}

void ImageEditorCanvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // The picture's area depends on the item's size, so whatever is placed by imageRect has to
    // follow.
    emit imageRectChanged();
}

QCoro::Task<std::optional<QByteArray>> ImageEditorState::edit(QString path, OutputFormat format)
{
    const QVariantMap properties{{QStringLiteral("filePath"), path},
                                 {QStringLiteral("outputFormat"), int(format)}};
    const QVariant edited = co_await Navigator::instance().push(Navigator::ImageEditor, properties);
    // The editor page closes with a byte array when the user finishes. Any other value, such as an
    // empty one after leaving the page, means there is no edited picture.
    if (edited.typeId() != QMetaType::QByteArray)
        co_return std::nullopt;
    co_return edited.toByteArray();
}
