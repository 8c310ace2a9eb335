/*
 * Holds the draft of a post and publishes it. A chosen file goes through the picture editor, the
 * resulting JPEG is written to the temporary folder, and the draft keeps just its path; publishing
 * uploads those files and then sends one request with the text and their public addresses.
 * m_picking and m_posting keep a second file dialog or a second submission from starting. The
 * coroutines hold a QPointer to the page and test it after each wait, because the page may be
 * closed while they are suspended.
 */
#include "create_post_screen.h"

#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "core/upload_service.h"
#include "core/widgets/image_editor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcCreatePost, "nimbo.feed.post")

CreatePostScreenState::CreatePostScreenState(QObject *parent) : QObject(parent) { }

CreatePostScreenState::~CreatePostScreenState()
{
    // The edited pictures are this page's own temporary files.
    for (const QString &picture : std::as_const(m_pictures))
        QFile::remove(picture);
}

void CreatePostScreenState::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

QVariantList CreatePostScreenState::pictureSources() const
{
    QVariantList sources;
    for (const QString &picture : m_pictures)
        sources.append(QUrl::fromLocalFile(picture));
    return sources;
}

QStringList CreatePostScreenState::nameFilters()
{
    QStringList patterns;
    for (const QString &extension : ImageEditorState::supportedExtensions())
        patterns.append(QStringLiteral("*.") + extension);
    return {QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')))};
}

void CreatePostScreenState::setPosting(bool posting)
{
    if (posting == m_posting)
        return;
    m_posting = posting;
    emit postingChanged();
}

void CreatePostScreenState::_pickMedia()
{
    // Pictures cannot change while they are being published.
    if (m_posting || m_picking)
        return;
    m_picking = true;
    emit pickMediaRequested();
}

void CreatePostScreenState::finishPickMedia(const QUrl &chosen)
{
    // Cleared before the checks, so a cancelled dialog lets the next pick go ahead. The view has
    // to answer each pickMediaRequested, or _pickMedia() stays blocked.
    m_picking = false;
    if (chosen.isEmpty() || m_posting)
        return;
    editPicture(chosen.isLocalFile() ? chosen.toLocalFile() : chosen.toString());
}

// The path is taken by value: the coroutine's frame then owns it, while a reference could dangle
// once the caller has moved on.
QCoro::Task<> CreatePostScreenState::editPicture(QString path)
{
    QPointer self(this);
    const std::optional<QByteArray> edited
        = co_await ImageEditorState::edit(path, ImageEditorState::Jpeg);
    // Leaving the editor without "Готово" adds nothing.
    if (!self || !edited)
        co_return;
    addEditedPicture(*edited);
}

QString CreatePostScreenState::writeUnique(const QString &folder, qint64 ms,
                                           const QByteArray &bytes)
{
    const QString stem = QStringLiteral("edited_") + QString::number(ms);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = attempt == 0
            ? stem + QStringLiteral(".jpg")
            : stem + QLatin1Char('_') + QString::number(attempt) + QStringLiteral(".jpg");
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        // NewOnly: an existing picture is never overwritten, whoever wrote it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name leads to the next number; a failure with no such file, such as a folder
            // that cannot be written, would repeat for each name and ends the search.
            if (file.exists())
                continue;
            qCWarning(lcCreatePost).noquote()
                << QStringLiteral("Cannot write the edited picture: ") + file.errorString();
            return {};
        }
        // A short write would leave a truncated picture behind, so the file is removed and the
        // empty path tells the caller that nothing was saved.
        if (file.write(bytes) != bytes.size()) {
            qCWarning(lcCreatePost).noquote()
                << QStringLiteral("Cannot write the edited picture: ") + file.errorString();
            file.close();
            QFile::remove(path);
            return {};
        }
        return path;
    }
    return {};
}

bool CreatePostScreenState::addEditedPicture(const QByteArray &jpeg)
{
    const QString path = writeUnique(QDir::tempPath(), QDateTime::currentMSecsSinceEpoch(), jpeg);
    if (path.isEmpty()) {
        Notices::instance().show(kErrorPrefix.toString()
                                     + QStringLiteral("не удалось сохранить изображение"),
                                 Notices::Failure);
        return false;
    }
    m_pictures.append(path);
    emit picturesChanged();
    return true;
}

void CreatePostScreenState::removePicture(int index)
{
    if (index < 0 || index >= m_pictures.size() || m_posting)
        return;
    // The path leaves the list together with its file. This is refused during posting because the
    // upload loop still reads these files.
    QFile::remove(m_pictures.takeAt(index));
    emit picturesChanged();
}

QCoro::Task<> CreatePostScreenState::_submitPost()
{
    const QString content = m_text.trimmed();
    if ((content.isEmpty() && m_pictures.isEmpty()) || m_posting)
        co_return;
    QPointer self(this);
    // Set before the first wait, so a second press during the upload returns at the check above.
    setPosting(true);
    // The loop works on a copy: a picture whose editing ends meanwhile joins m_pictures without
    // disturbing the paths and indexes of this post.
    const QStringList pictures = m_pictures;

    const std::optional<QString> userId = co_await TokenService::getUserId();
    if (!self)
        co_return;

    // One after another, in the list's order; a picture that does not upload
    // is left out.
    QJsonArray mediaUrls;
    for (int i = 0; i < pictures.size(); ++i) {
        // The index keeps the names apart even when two uploads start within one millisecond.
        const QString name
            = QStringLiteral("post_%1_%2.jpg").arg(QDateTime::currentMSecsSinceEpoch()).arg(i);
        const QString path = pictures.at(i);
        const std::optional<QString> key = co_await UploadService::uploadFile(path, name);
        if (!self)
            co_return;
        if (key)
            mediaUrls.append(UploadService::getPublicUrl(*key));
    }

    // Without a stored user id the key is still sent, with null as its value.
    const QJsonObject body{{QStringLiteral("userId"), userId ? QJsonValue(*userId) : QJsonValue()},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("mediaUrls"), mediaUrls}};
    const QString path = QStringLiteral("/social/post");
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    if (!self)
        co_return;
    // Reset for both outcomes; after a refusal the text and pictures are still there to be sent
    // again.
    setPosting(false);
    if (!result.ok()) {
        // The server says why it refused (in Russian); the bare status otherwise.
        Notices::instance().show(kErrorPrefix.toString() + result.error->reason(),
                                 Notices::Failure);
        co_return;
    }
    emit finished(true);
}
