#pragma once

#include "core/api_client.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <optional>

// The sign-in calls. Every outcome is a value: the server's session body, the
// object {"success": true} for a requested code, {"error": text ready to show},
// or absent when a session answer carries no usable token or user. A
// successful sign-in stores the session and sets the client's bearer token.
// Holds no state: a screen may drop its instance while a call runs.
class AuthRepository
{
public:
    QCoro::Task<std::optional<QJsonObject>> requestSms(QString phone) const;
    QCoro::Task<std::optional<QJsonObject>> verifyCode(QString phone, QString code) const;
    QCoro::Task<std::optional<QJsonObject>> loginEmail(QString email, QString password) const;
    QCoro::Task<std::optional<QJsonObject>> registerEmail(QString email, QString password) const;

    // GET /auth/me/{userId}: the user record, or the error.
    QCoro::Task<ApiResult> getUser(QString userId) const;
    // PUT /auth/profile/{userId} with the fields to change; the server answers
    // {"success": false, "error"} in the body when it refuses a value.
    QCoro::Task<ApiResult> updateProfile(QString userId, QJsonObject fields) const;

    // GET /auth/resolve/{name}: {"targetType", "id", "name", "avatarUrl"} of
    // the user or channel that name stands for, or the error.
    QCoro::Task<ApiResult> resolve(QString name) const;

    // Ends the session: POST /auth/logout goes out with the session header
    // (the server forgets the token and closes its sockets), then, without
    // waiting for its answer, this client drops everything of the account:
    // the socket and its unsent events, the request header, the keychain
    // entry and the key-value store. A server that does not answer cannot
    // keep anyone signed in here.
    QCoro::Task<> logout() const;

    // Stores token, user id and phone of a session body and sets the bearer token.
    static QCoro::Task<std::optional<QJsonObject>> _saveSession(std::optional<QJsonObject> body);
    static QString _getErrorMessage(const ApiError &error);

    static inline const QString kNetworkError = QStringLiteral("Ошибка сети или сервера");
    static inline const QString kSessionNotSaved = QStringLiteral("Не удалось сохранить сессию");

private:
    static QCoro::Task<std::optional<QJsonObject>> sessionCall(QString path, QJsonObject body);
    static QJsonObject errorResult(const QString &text);
};
