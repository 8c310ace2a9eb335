#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

// The stored session: the token in the keychain under "auth_token", the user's
// id and phone in the key-value store of the profile.
class TokenService
{
public:
    // Returns false when the keychain refused the token; nothing is then
    // stored anywhere else.
    static QCoro::Task<bool> saveToken(QString token, std::optional<QString> userId = std::nullopt,
                                       std::optional<QString> phone = std::nullopt);
    static QCoro::Task<std::optional<QString>> getToken();
    static QCoro::Task<bool> hasToken();
    static QCoro::Task<std::optional<QString>> getUserId();
    // Logout: removes the token and every entry of the key-value store.
    static QCoro::Task<> clear();

    static constexpr const char *kTokenKey = "auth_token";
    static constexpr const char *kUserIdKey = "user_id";
    static constexpr const char *kPhoneKey = "user_phone";
};
