#include "core/repositories/auth_repository.h"

#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAuthRepo, "nimbo.auth.repository")

namespace {

QByteArray encode(const QJsonObject &body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

QJsonObject AuthRepository::errorResult(const QString &text)
{
    return QJsonObject{{QStringLiteral("error"), text}};
}

QCoro::Task<std::optional<QJsonObject>> AuthRepository::requestSms(QString phone) const
{
    // A co_await only ever initialises a named value, and its arguments are
    // named values: GCC 12 miscompiles a co_await inside an if condition or a
    // conditional expression, and braced lists among its arguments.
    QJsonObject body;
    body.insert(QStringLiteral("phone"), phone);
    const QString path = QStringLiteral("/auth/request");
    const QByteArray encoded = encode(body);
    const ApiResult result = co_await ApiClient::instance().postEncoded(path, encoded);
    if (!result.ok())
        co_return errorResult(_getErrorMessage(*result.error));
    // Whatever the body says, an accepted status means the code is on its way.
    QJsonObject success;
    success.insert(QStringLiteral("success"), true);
    co_return success;
}

QCoro::Task<ApiResult> AuthRepository::getUser(QString userId) const
{
    return ApiClient::instance().get(QStringLiteral("/auth/me/") + ApiClient::segment(userId));
}

QCoro::Task<ApiResult> AuthRepository::updateProfile(QString userId, QJsonObject fields) const
{
    return ApiClient::instance().put(QStringLiteral("/auth/profile/") + ApiClient::segment(userId),
                                     fields);
}

QCoro::Task<ApiResult> AuthRepository::resolve(QString name) const
{
    return ApiClient::instance().get(QStringLiteral("/auth/resolve/") + ApiClient::segment(name));
}

namespace {

// The server's half of a logout; its outcome changes nothing here.
QCoro::Task<> endServerSession(QCoro::Task<ApiResult> request)
{
    const ApiResult result = co_await std::move(request);
    if (!result.ok())
        qCWarning(lcAuthRepo).noquote()
            << QStringLiteral(
                   "⚠️ [SESSION] Сервер не подтвердил выход: ")
                + result.error->toString();
}

} // namespace

QCoro::Task<> AuthRepository::logout() const
{
    // The request is built (header included) when the call is made, so the
    // local session can go at once.
    const QJsonObject nothing;
    auto pending
        = endServerSession(ApiClient::instance().post(QStringLiteral("/auth/logout"), nothing));
    Q_UNUSED(pending);
    SocketService::instance().disconnect();
    ApiClient::instance().clearToken();
    co_await TokenService::clear();
}

QCoro::Task<std::optional<QJsonObject>> AuthRepository::verifyCode(QString phone,
                                                                   QString code) const
{
    return sessionCall(QStringLiteral("/auth/verify"),
                       {{QStringLiteral("phone"), phone}, {QStringLiteral("code"), code}});
}

QCoro::Task<std::optional<QJsonObject>> AuthRepository::loginEmail(QString email,
                                                                   QString password) const
{
    return sessionCall(QStringLiteral("/auth/login"),
                       {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

QCoro::Task<std::optional<QJsonObject>> AuthRepository::registerEmail(QString email,
                                                                      QString password) const
{
    return sessionCall(QStringLiteral("/auth/register"),
                       {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

QCoro::Task<std::optional<QJsonObject>> AuthRepository::sessionCall(QString path, QJsonObject body)
{
    // The body travels only in the request; the client logs method and address.
    const QByteArray encoded = encode(body);
    const ApiResult result = co_await ApiClient::instance().postEncoded(path, encoded);
    if (!result.ok())
        co_return errorResult(_getErrorMessage(*result.error));
    std::optional<QJsonObject> session;
    if (result.response.data.isObject())
        session = result.response.data.toObject();
    const std::optional<QJsonObject> saved = co_await _saveSession(session);
    co_return saved;
}

QCoro::Task<std::optional<QJsonObject>>
AuthRepository::_saveSession(std::optional<QJsonObject> body)
{
    if (!body)
        co_return std::nullopt;
    const std::optional<QString> token
        = Records::optionalText(*body, QStringLiteral("accessToken"));
    const QJsonValue user = body->value(QStringLiteral("user"));
    if (!token || token->isEmpty() || !user.isObject())
        co_return std::nullopt;

    const QJsonObject userObject = user.toObject();
    const QString idText = Records::idText(userObject.value(QStringLiteral("id")));
    std::optional<QString> id;
    if (!idText.isEmpty())
        id = idText;
    const std::optional<QString> phone = Records::optionalText(userObject, QStringLiteral("phone"));

    // A keychain that refuses the token would leave a session that is gone at
    // the next start while this run looks signed in. Report it as a failed
    // sign-in instead, and leave the client's bearer token as it was.
    const bool stored = co_await TokenService::saveToken(*token, id, phone);
    if (!stored)
        co_return errorResult(kSessionNotSaved);
    ApiClient::instance().setToken(*token);
    co_return body;
}

QString AuthRepository::_getErrorMessage(const ApiError &error)
{
    if (!error.response)
        return kNetworkError;
    const QJsonValue message = error.response->object().value(QStringLiteral("message"));
    QString text;
    if (message.isObject() || message.isArray()) {
        text = QString::fromUtf8(
            message.isObject() ? QJsonDocument(message.toObject()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(message.toArray()).toJson(QJsonDocument::Compact));
    } else {
        text = Records::text(error.response->object(), QStringLiteral("message"));
    }
    // An empty message would leave the notice without a reason.
    return text.trimmed().isEmpty() ? kNetworkError : text;
}
