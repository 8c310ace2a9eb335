#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

// The post editor, a page of the navigator: a text and pictures, each passed
// through the picture editor first (JPEG), then published by uploading the
// pictures and sending the post; finished(true) closes the page then.
//
// Picking asks the view for a file: _pickMedia() emits pickMediaRequested,
// the view opens its file dialog and hands the result to finishPickMedia()
// (an empty address when cancelled).
class CreatePostScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QStringList pictures READ pictures NOTIFY picturesChanged)
    // The pictures as image sources for the thumbnails.
    Q_PROPERTY(QVariantList pictureSources READ pictureSources NOTIFY picturesChanged)
    Q_PROPERTY(bool posting READ posting NOTIFY postingChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
public:
    static constexpr QStringView kErrorPrefix = u"Ошибка: ";

    explicit CreatePostScreenState(QObject *parent = nullptr);
    ~CreatePostScreenState() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    QStringList pictures() const { return m_pictures; }
    QVariantList pictureSources() const;
    bool posting() const { return m_posting; }
    // The file dialog's "Images" group.
    static QStringList nameFilters();

    Q_INVOKABLE void _pickMedia();
    Q_INVOKABLE void finishPickMedia(const QUrl &chosen);
    Q_INVOKABLE void removePicture(int index);
    Q_INVOKABLE void submitPost() { _submitPost(); }

    // Opens the picture editor on a file; its JPEG bytes become a picture.
    QCoro::Task<> editPicture(QString path);
    // Writes edited bytes to a new file of the temporary folder and adds it.
    bool addEditedPicture(const QByteArray &jpeg);
    QCoro::Task<> _submitPost();

    // A new file "edited_<ms>.jpg" of the folder, never one that exists: two
    // pictures edited within one millisecond get "edited_<ms>_1.jpg" and so on.
    static QString writeUnique(const QString &folder, qint64 ms, const QByteArray &bytes);

signals:
    void textChanged();
    void picturesChanged();
    void postingChanged();
    void pickMediaRequested();
    // Published: the page closes with true.
    void finished(bool published);

private:
    void setPosting(bool posting);

    QString m_text;
    QStringList m_pictures;
    bool m_posting = false;
    bool m_picking = false;
};
