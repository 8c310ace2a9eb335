/*
 * Translates a text with a single GET request and turns every outcome into a string that can be
 * shown. The target language and the text go into the query; the reply is first judged by its HTTP
 * status, then by its network error, then decoded by charset and parsed as nested JSON lists whose
 * pieces are joined. Failures come back in the same string as a translation would, so callers
 * cannot tell them apart by type. One instance, shared by C++ and QML, holds the language and the
 * network manager.
 */
#include "core/translation_service.h"

#include "core/config.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QStringDecoder>
#include <QCoro/QCoroNetworkReply>
#include <memory>
#include <optional>

namespace {

const QString kFailed = QStringLiteral("Ошибка перевода");
const QString kErrorPrefix = QStringLiteral("Ошибка: ");

// A value of the query, encoded as one URI component: every reserved
// character is escaped, so "&", "?", "=" and "+" stay inside the text.
QString component(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl endpoint(const QString &language, const QString &text)
{
    // The fully encoded form keeps existing escapes intact when the string is parsed into a URL
    // again below.
    QString base = Config::instance().translateUrl().toString(QUrl::FullyEncoded);
    // kPath brings its own leading slash, so a base ending in "//" loses both here and the joined
    // address has exactly one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QLatin1String(TranslationService::kPath));
    // The order the endpoint's clients use: source detected, text only.
    const QString query = QStringLiteral("client=gtx&sl=auto&tl=") + component(language)
        + QStringLiteral("&dt=t&q=") + component(text);
    // The values are already percent-encoded: "a&b" arrives as "a%26b" and must not be split into
    // two parameters.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

// The body as text by the charset its content type names (any the system's
// converters know, windows-1251 included); JSON without one is UTF-8,
// anything else without one, or with one nobody knows, Latin-1.
QString bodyText(const QByteArray &body, const QString &contentType)
{
    // Stays unset when no charset is named, which is handled differently from a name the decoder
    // does not know. If the parameter is repeated, the last one wins.
    std::optional<QByteArray> charset;
    for (const QString &parameter : contentType.split(QLatin1Char(';'))) {
        const QString trimmed = parameter.trimmed();
        if (trimmed.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            // Skips the 8 characters of "charset=" and then one pair of quotes, so both
            // charset=utf-8 and charset="utf-8" give utf-8.
            QString name = trimmed.mid(8).trimmed();
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"'))
                && name.endsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);
            charset = name.toLatin1();
        }
    }
    if (charset) {
        QStringDecoder named(charset->constData());
        if (named.isValid())
            return named(body);
        return QString::fromLatin1(body);
    }
    if (contentType.contains(QLatin1String("json"), Qt::CaseInsensitive))
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

// A piece of translated text as text, whatever JSON value carries it.
QString pieceText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers are printed as integers, because the shortest 'g' format would turn
        // 1000000 into "1e+06".
        if (number == static_cast<double>(static_cast<qint64>(number)))
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// The translation in the endpoint's answer: [[[piece, original, ...], ...], ...].
QString readAnswer(const QString &text)
{
    QJsonParseError parseError{};
    // The parser accepts UTF-8 only, so the decoded text is encoded again; the offset in the error
    // message counts bytes of this copy, not of the body received.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return kErrorPrefix
            + QStringLiteral("the answer is not JSON (%1 at offset %2)")
                  .arg(parseError.errorString())
                  .arg(parseError.offset);
    }
    if (!document.isArray())
        return kErrorPrefix + QStringLiteral("the answer is not a list");
    const QJsonArray answer = document.array();
    if (answer.isEmpty() || answer.first().isNull())
        return kFailed;
    if (!answer.first().isArray())
        return kErrorPrefix
            + QStringLiteral("the answer's first element is not a list of segments");
    QString translated;
    for (const QJsonValue &segment : answer.first().toArray()) {
        // One malformed segment discards the pieces gathered so far, so a partial translation is
        // never returned as a whole one.
        if (!segment.isArray() || segment.toArray().isEmpty())
            return kErrorPrefix + QStringLiteral("a segment of the answer is not a list");
        const QJsonValue piece = segment.toArray().first();
        // A null piece adds nothing: [[["Hal","Hel"],[null,"x"],["lo","lo"]]] gives "Hallo".
        if (!piece.isNull())
            translated += pieceText(piece);
    }
    return translated;
}

struct ReplyDeleter
{
    // The coroutine may resume from inside a signal of the reply, so deletion waits for the event
    // loop instead of destroying the object while it is still emitting.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

TranslationService &TranslationService::instance()
{
    // Created on first use and never deleted, so references to it stay valid until the process
    // ends.
    static TranslationService *service = new TranslationService();
    return *service;
}

TranslationService *TranslationService::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would own the object and delete it on shutdown, while C++ code
    // still holds references to it.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

TranslationService::TranslationService(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // Follows redirects, but not from https to http, which would send the text unencrypted.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void TranslationService::setTargetLanguage(const QString &code)
{
    // Setting the same code again emits nothing, so QML bindings are not evaluated needlessly.
    if (code == m_targetLanguage)
        return;
    m_targetLanguage = code;
    emit targetLanguageChanged();
}

QCoro::Task<QString> TranslationService::translate(QString text)
{
    if (text.isEmpty())
        co_return QString();
    // The language in force when the request leaves.
    const QString language = m_targetLanguage;
    QNetworkRequest request(endpoint(language, text));
    // A transfer that stalls this long is aborted and shows up below as a cancelled operation;
    // 30000 ms reads as "no answer within 30 s".
    request.setTransferTimeout(m_timeoutMs);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->get(request));
    co_await qCoro(reply.get()).waitForFinished();

    // Without a response the attribute is an invalid variant, which converts to 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        // No answer at all: refused, cut, or silent past the time-out.
        const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                || reply->error() == QNetworkReply::TimeoutError
            ? QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000.0)
            : reply->errorString();
        co_return kErrorPrefix + reason;
    }
    if (status != 200)
        co_return kFailed;
    // The status arrives with the headers, so a connection can still break during the body after a
    // 200; the truncated body must not be parsed.
    if (reply->error() != QNetworkReply::NoError)
        co_return kErrorPrefix + reply->errorString();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    co_return readAnswer(bodyText(reply->readAll(), contentType));
}
