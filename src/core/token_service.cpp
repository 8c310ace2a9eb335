/*
 * Keeps the session in two stores: the token in the platform keychain and the user's id and phone
 * in the settings. Saving writes the keychain first and touches the settings only once that
 * succeeds, while clearing goes through both whatever the keychain answers. Keychain trouble is
 * logged and reaches callers as false or an absent value, except in clear(), which returns
 * nothing.
 */
#include "core/token_service.h"

#include "core/config.h"
#include "core/encryption_service.h"
#include "platform/keychain.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "nimbo.session")

QCoro::Task<bool> TokenService::saveToken(QString token, std::optional<QString> userId,
                                          std::optional<QString> phone)
{
    const auto written = co_await Keychain::write(Config::instance().keychainService(),
                                                  QLatin1String(kTokenKey), token);
    if (!written.ok) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("❌ [SESSION] Хранилище ключей недоступно, сессия не сохранена: ")
                + written.error;
        co_return false;
    }
    QSettings &settings = Config::instance().settings();
    // An absent id or phone leaves the value from an earlier save in place; it does not erase it.
    if (userId)
        settings.setValue(QLatin1String(kUserIdKey), *userId);
    if (phone)
        settings.setValue(QLatin1String(kPhoneKey), *phone);
    settings.sync();
    co_return true;
}

QCoro::Task<std::optional<QString>> TokenService::getToken()
{
    const auto read
        = co_await Keychain::read(Config::instance().keychainService(), QLatin1String(kTokenKey));
    if (!read.ok) {
        // A missing entry is the ordinary signed-out state and stays silent. Callers get the same
        // absent value in both cases, so only the log tells them apart.
        if (!read.notFound) {
            qCWarning(lcSession).noquote()
                << QStringLiteral(
                       "⚠️ [SESSION] Хранилище ключей недоступно: ")
                    + read.error;
        }
        co_return std::nullopt;
    }
    co_return read.value;
}

QCoro::Task<bool> TokenService::hasToken()
{
    // This reads the secret itself, so false also covers a keychain that could not be read.
    const auto token = co_await getToken();
    co_return token.has_value();
}

QCoro::Task<std::optional<QString>> TokenService::getUserId()
{
    const QVariant value = Config::instance().settings().value(QLatin1String(kUserIdKey));
    // An unset key gives an invalid variant. A stored empty string is valid and comes back as a
    // present, empty id.
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> TokenService::clear()
{
    const QString service = Config::instance().keychainService();
    const auto removed = co_await Keychain::remove(service, QLatin1String(kTokenKey));
    // An entry that was already gone counts as removed, so clearing twice logs nothing.
    if (!removed.ok && !removed.notFound) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("⚠️ [SESSION] Не удалось удалить токен: ")
                + removed.error;
    }
    // A locked keyring reports a delete as done while the secret stays.
    const auto check = co_await Keychain::read(service, QLatin1String(kTokenKey));
    if (check.ok)
        qCWarning(lcSession) << "⚠️ [SESSION] Токен остался в хранилище ключей после "
                                "выхода";

    QSettings &settings = Config::instance().settings();
    settings.clear();
    settings.sync();
    EncryptionService::clearKeyCache();
}
