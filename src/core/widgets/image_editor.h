#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

// The picture editor shared by attachments, stickers and posts: it opens a
// local picture upright (EXIF orientation applied), lets the user crop (free
// or square), rotate by 90°, flip, draw with a brush and put text on it, with
// undo and redo, and hands back the edited picture at full resolution, encoded
// as PNG or JPEG as the caller chose.
//
// Every edit is kept as an operation in coordinates relative to the picture
// (0..1), so one list of operations draws the small preview on screen and,
// once at the end, the full picture. Decoding and the final encoding of a
// large picture take long: they run on a worker thread (pure image data, no
// objects shared), the page shows a spinner meanwhile.
class ImageEditorState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    Q_PROPERTY(int outputFormat READ outputFormat WRITE setOutputFormat NOTIFY outputFormatChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY imageChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY imageChanged)
    Q_PROPERTY(int tool READ tool WRITE setTool NOTIFY toolChanged)
    Q_PROPERTY(int cropMode READ cropMode WRITE setCropMode NOTIFY cropChanged)
    Q_PROPERTY(QRectF cropRect READ cropRect NOTIFY cropChanged)
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor NOTIFY brushChanged)
    Q_PROPERTY(qreal brushWidth READ brushWidth WRITE setBrushWidth NOTIFY brushChanged)
    Q_PROPERTY(QVariantList colors READ colors CONSTANT)
public:
    enum OutputFormat { Png, Jpeg };
    Q_ENUM(OutputFormat)
    enum Status { Empty, Loading, Ready, Failed, Encoding };
    Q_ENUM(Status)
    enum Tool { NoTool, CropTool, BrushTool, TextTool };
    Q_ENUM(Tool)
    enum CropMode { FreeCrop, SquareCrop };
    Q_ENUM(CropMode)
    // The parts of the crop frame a drag can hold.
    enum CropHandle { TopLeft, TopRight, BottomRight, BottomLeft, WholeFrame };
    Q_ENUM(CropHandle)

    // Opens the editor page on a picture and waits for it: the edited bytes
    // in the format asked for, or nothing when it was closed without "Готово".
    static QCoro::Task<std::optional<QByteArray>> edit(QString path, OutputFormat format);

    // One edit, in coordinates relative to the picture it applies to.
    struct Operation
    {
        enum Kind { Rotate, FlipHorizontal, FlipVertical, Crop, Stroke, Text };
        Kind kind = Rotate;
        QRectF rect; // crop
        QList<QPointF> points; // stroke
        QPointF at; // the text's centre
        QString text;
        QColor color;
        qreal size = 0; // stroke width or text height, relative to the picture's width
    };

    static constexpr QStringView kErrorPrefix = u"Ошибка: ";
    static constexpr QStringView kDone = u"Готово";
    // The smallest crop, relative to either side.
    static constexpr qreal kMinCrop = 0.05;
    // The longer side of the picture shown while editing.
    static constexpr int kPreviewSide = 1600;
    static constexpr int kJpegQuality = 92;

    explicit ImageEditorState(QObject *parent = nullptr);
    ~ImageEditorState() override;

    // Extensions the editor opens (lower case, without the dot).
    static QStringList supportedExtensions();

    QString filePath() const { return m_filePath; }
    // A local path or a file: address.
    void setFilePath(const QString &path);
    int outputFormat() const { return m_outputFormat; }
    void setOutputFormat(int format);
    int status() const { return m_status; }
    bool busy() const { return m_status == Loading || m_status == Encoding; }
    bool ready() const { return m_status == Ready; }
    QString error() const { return m_error; }
    QString errorText() const
    {
        return m_error.isEmpty() ? QString() : kErrorPrefix.toString() + m_error;
    }
    // The size of the edited picture at full resolution.
    QSize imageSize() const { return m_size; }
    bool canUndo() const { return !m_operations.isEmpty(); }
    bool canRedo() const { return !m_undone.isEmpty(); }
    int tool() const { return m_tool; }
    void setTool(int tool);
    int cropMode() const { return m_cropMode; }
    void setCropMode(int mode);
    QRectF cropRect() const { return m_cropRect; }
    QColor brushColor() const { return m_brushColor; }
    void setBrushColor(const QColor &color);
    qreal brushWidth() const { return m_brushWidth; }
    void setBrushWidth(qreal width);
    static QVariantList colors();

    // Opens the picture; the task ends when it is shown or has failed.
    QCoro::Task<> load(QString path);

    Q_INVOKABLE void rotate();
    Q_INVOKABLE void flipHorizontal();
    Q_INVOKABLE void flipVertical();
    // Moves one handle of the crop frame to a point (relative to the picture),
    // or the whole frame by a distance, kept inside the picture and square
    // when the mode says so.
    Q_INVOKABLE void dragCropHandle(int handle, QPointF point);
    Q_INVOKABLE void moveCrop(QPointF delta);
    Q_INVOKABLE void applyCrop();
    Q_INVOKABLE void cancelCrop();
    // A stroke drawn on screen: its width is the brush width on a picture
    // shown shownWidth pixels wide.
    Q_INVOKABLE void beginStroke(QPointF point, qreal shownWidth);
    Q_INVOKABLE void extendStroke(QPointF point);
    Q_INVOKABLE void endStroke();
    // Text of the given height on a picture shown shownWidth pixels wide.
    Q_INVOKABLE void addTextAt(const QString &text, QPointF centre, qreal height, qreal shownWidth);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    // "Готово": encodes the full picture; finished() hands the bytes over.
    Q_INVOKABLE void done();

    // Edits with explicit values (tests, other callers).
    void crop(const QRectF &relative);
    void addStroke(const QList<QPointF> &points, const QColor &color, qreal relativeWidth);
    void addText(const QString &text, QPointF centre, const QColor &color, qreal relativeHeight);

    // The edited picture at full resolution.
    QImage render() const;
    // The full picture encoded in the output format; empty when nothing is open.
    QCoro::Task<QByteArray> finish();

    // What the canvas draws.
    const QImage &preview() const { return m_preview; }
    const std::optional<Operation> &liveStroke() const { return m_liveStroke; }

    static QImage apply(QImage image, const Operation &operation);
    static QByteArray encode(const QImage &image, int format);

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

signals:
    void filePathChanged();
    void outputFormatChanged();
    void statusChanged();
    void imageChanged();
    void toolChanged();
    void cropChanged();
    void brushChanged();
    // The preview changed (an edit, a stroke in progress).
    void previewChanged();
    // "Готово" finished: the picture's bytes.
    void finished(const QByteArray &bytes);

private:
    void setStatus(Status status);
    void push(const Operation &operation);
    void rebuildPreview();
    void resetCrop();

    QString m_filePath;
    int m_outputFormat = Png;
    Status m_status = Empty;
    QString m_error;
    bool m_complete = true;
    quint64 m_loadRequest = 0;

    QImage m_original; // full resolution, upright
    QImage m_previewBase; // the original scaled down for the screen
    QImage m_preview; // the base with the edits
    QSize m_size;
    QList<Operation> m_operations;
    QList<Operation> m_undone;

    int m_tool = NoTool;
    int m_cropMode = FreeCrop;
    QRectF m_cropRect{0, 0, 1, 1};
    QColor m_brushColor;
    qreal m_brushWidth = 6;
    std::optional<Operation> m_liveStroke;
};

// Draws the editor's picture fitted into the item, the stroke being drawn and,
// with the crop tool, the crop frame; turns the pointer into the editor's
// operations.
class ImageEditorCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ImageEditorState *editor READ editor WRITE setEditor NOTIFY editorChanged)
    Q_PROPERTY(QRectF imageRect READ imageRect NOTIFY imageRectChanged)
public:
    explicit ImageEditorCanvas(QQuickItem *parent = nullptr);

    ImageEditorState *editor() const { return m_editor; }
    void setEditor(ImageEditorState *editor);
    // Where the picture lies inside the item.
    QRectF imageRect() const;
    // An item point relative to the picture (0..1).
    Q_INVOKABLE QPointF toImage(QPointF itemPoint) const;

    void paint(QPainter *painter) override;

    static constexpr qreal kHandleSize = 22;

signals:
    void editorChanged();
    void imageRectChanged();
    // A tap with the text tool: the view asks for the text.
    void textRequested(QPointF point);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    int handleAt(QPointF itemPoint) const;

    QPointer<ImageEditorState> m_editor;
    int m_dragHandle = -1;
    QPointF m_lastPoint;
};
