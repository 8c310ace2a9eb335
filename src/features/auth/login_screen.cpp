/*
 * Signs a user in by phone code, by e-mail or as a guest, and ends at the chat list. The phone and
 * e-mail paths share afterSession, which first asks for a nickname when the account has none; the
 * guest path skips it. m_isLoading is true while a request runs, and it holds back the automatic
 * code check and a second nickname save. The coroutines check a QPointer after their requests,
 * since the screen can be destroyed in the meantime.
 */
#include "login_screen.h"

#include "core/config.h"
#include "core/navigator.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcLogin, "nimbo.login")

LoginScreenState::LoginScreenState(QObject *parent) : QObject(parent) { }

void LoginScreenState::setMethod(int method)
{
    // Any value but Email becomes Phone, so 7 gives Phone. The phone path starts again at its
    // first step, with the typed texts kept.
    m_method = method == Email ? Email : Phone;
    m_codeSent = false;
    emit changed();
}

void LoginScreenState::setCodeSent(bool sent)
{
    m_codeSent = sent;
    emit changed();
}

void LoginScreenState::setIsRegister(bool value)
{
    m_isRegister = value;
    emit changed();
}

void LoginScreenState::setLoading(bool loading)
{
    m_isLoading = loading;
    emit changed();
}

void LoginScreenState::setCode(const QString &code)
{
    // Needed for the check below: writing the same "1234" back must not send it again, while
    // deleting a digit and typing it anew does.
    if (m_code == code)
        return;
    m_code = code;
    emit changed();
    // Every time the field reaches four characters, also the same four again
    // after a failed attempt; never while a request runs.
    if (m_code.size() == 4 && !m_isLoading)
        _verifyCode();
}

void LoginScreenState::_showError(const QString &text)
{
    Notices::instance().show(text, Notices::Failure);
}

QCoro::Task<> LoginScreenState::_sendSms()
{
    const QString phone = m_phone.trimmed();
    if (phone.isEmpty()) {
        _showError(QStringLiteral("Введите номер телефона"));
        co_return;
    }
    QPointer self(this);
    setLoading(true);
    const auto result = co_await m_repository.requestSms(phone);
    if (!self)
        co_return;
    const bool failed = result && result->contains(QStringLiteral("error"));
    // Set directly, not through setLoading, so the view gets one signal for both fields.
    m_isLoading = false;
    if (!failed)
        m_codeSent = true;
    emit changed();
    // failed is true only when result holds a value, so it can be read here.
    if (failed)
        _showError(result->value(QStringLiteral("error")).toString());
}

QCoro::Task<> LoginScreenState::afterSession(std::optional<QJsonObject> result,
                                             QString fallbackError)
{
    if (result && !result->contains(QStringLiteral("error"))) {
        const QJsonObject user = result->value(QStringLiteral("user")).toObject();
        const QJsonValue username = user.value(QStringLiteral("username"));
        // A username that is missing, null or empty leads to the nickname dialog. toVariant also
        // turns a numeric value into text, which toString on the JSON value would make empty.
        if (!username.isNull() && !username.isUndefined()
            && !username.toVariant().toString().isEmpty()) {
            _goToMain();
        } else {
            _showUsernameSetup(user.value(QStringLiteral("id")).toVariant().toString());
        }
        co_return;
    }
    if (result && result->contains(QStringLiteral("error")))
        _showError(result->value(QStringLiteral("error")).toVariant().toString());
    else
        _showError(fallbackError);
}

QCoro::Task<> LoginScreenState::_verifyCode()
{
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        _showError(QStringLiteral("Введите код"));
        co_return;
    }
    QPointer self(this);
    setLoading(true);
    const auto result = co_await m_repository.verifyCode(m_phone.trimmed(), code);
    if (!self)
        co_return;
    // Must come before afterSession: the nickname dialog it may open cannot save while m_isLoading
    // is true.
    setLoading(false);
    co_await afterSession(result, QStringLiteral("Неверный код"));
}

QCoro::Task<> LoginScreenState::_handleEmailAuth()
{
    const QString email = m_email.trimmed();
    // Trimmed for registering and signing in alike, so " abc " is the same password in both.
    const QString password = m_password.trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        _showError(QStringLiteral("Введите почту и пароль"));
        co_return;
    }
    QPointer self(this);
    setLoading(true);
    // One co_await per statement: GCC 12 miscompiles co_await inside ?:.
    std::optional<QJsonObject> result;
    if (m_isRegister)
        result = co_await m_repository.registerEmail(email, password);
    else
        result = co_await m_repository.loginEmail(email, password);
    if (!self)
        co_return;
    setLoading(false);
    co_await afterSession(result, QStringLiteral("Ошибка авторизации"));
}

QCoro::Task<> LoginScreenState::_loginGuest()
{
    QPointer self(this);
    setLoading(true);
    // A guest is an ordinary code sign-in with the phone and code from the configuration.
    const auto result = co_await m_repository.verifyCode(Config::instance().guestPhone(),
                                                         Config::instance().guestCode());
    if (!self)
        co_return;
    setLoading(false);
    if (!result)
        co_return;
    // A session the keychain refused would look signed in with no session at
    // all: that failure stays here. Any other answer, an error included,
    // goes on to the chats.
    if (result->value(QStringLiteral("error")).toString() == AuthRepository::kSessionNotSaved) {
        _showError(AuthRepository::kSessionNotSaved);
        co_return;
    }
    _goToMain();
}

void LoginScreenState::_goToMain()
{
    Navigator::instance().replaceAll(Navigator::ChatList);
}

void LoginScreenState::_showUsernameSetup(const QString &userId)
{
    // Storing the id is what opens the dialog.
    m_usernameUserId = userId;
    emit changed();
}

QCoro::Task<> LoginScreenState::_saveUsername(QString name)
{
    if (!m_usernameUserId || m_isLoading)
        co_return;
    name = name.trimmed();
    // The length is checked before the "@" goes: "@ab" passes and sends "ab".
    if (name.size() < 3) {
        _showError(QStringLiteral("Минимум 3 символа"));
        co_return;
    }
    QPointer self(this);
    setLoading(true);
    // Only the first "@" goes, wherever it stands: "@ann" becomes "ann", and "a@b@c" becomes
    // "ab@c".
    const int at = name.indexOf(QLatin1Char('@'));
    if (at >= 0)
        name.remove(at, 1);
    const QString userId = *m_usernameUserId;
    qCDebug(lcLogin).noquote() << QStringLiteral("📤 Отправка никнейма: ") + name
            + QStringLiteral(" для ") + userId;
    QJsonObject fields;
    fields.insert(QStringLiteral("username"), name);
    const ApiResult result = co_await m_repository.updateProfile(userId, fields);
    if (!self)
        co_return;
    if (!result.ok()) {
        qCDebug(lcLogin).noquote()
            << QStringLiteral("❌ Ошибка профиля: ") + result.error->toString();
        _showError(QStringLiteral("Ошибка сети или сервера"));
        setLoading(false);
        co_return;
    }
    const QJsonObject answer = result.response.object();
    // Only an explicit false is a refusal; an answer without "success" counts as saved. After a
    // refusal or a failed request m_usernameUserId stays, so the dialog remains open for another
    // try.
    if (answer.value(QStringLiteral("success")) == QJsonValue(false)) {
        const QJsonValue error = answer.value(QStringLiteral("error"));
        _showError(error.isUndefined() || error.isNull() ? QStringLiteral("Ошибка сохранения")
                                                         : error.toVariant().toString());
        setLoading(false);
        co_return;
    }
    // Closes the dialog and ends the loading state under one signal.
    m_usernameUserId.reset();
    m_isLoading = false;
    emit changed();
    Notices::instance().show(QStringLiteral("Профиль настроен!"), Notices::Success, 4000);
    _goToMain();
}
