/*
 * Declares the QML type behind the login view. The view binds to its properties, which share the
 * one changed signal, and calls invokables that start a coroutine and drop its task, so an outcome
 * shows only as a property change, a notice or a move to the chat list.
 */
#pragma once

#include "core/repositories/auth_repository.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

// The state of the login screen: phone and code, e-mail and password (with
// registration), guest mode, and the nickname dialog for new accounts.
class LoginScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int method READ method WRITE setMethod NOTIFY changed)
    Q_PROPERTY(bool codeSent READ codeSent WRITE setCodeSent NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isRegister READ isRegister WRITE setIsRegister NOTIFY changed)
    Q_PROPERTY(QString phone MEMBER m_phone NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString email MEMBER m_email NOTIFY changed)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY changed)
    Q_PROPERTY(bool usernameDialogOpen READ usernameDialogOpen NOTIFY changed)
public:
    // The method property is an int, so these values are what the view reads and writes.
    enum AuthMethod { Phone = 0, Email = 1 };
    Q_ENUM(AuthMethod)

    explicit LoginScreenState(QObject *parent = nullptr);

    int method() const { return m_method; }
    void setMethod(int method);
    bool codeSent() const { return m_codeSent; }
    void setCodeSent(bool sent);
    bool isLoading() const { return m_isLoading; }
    bool isRegister() const { return m_isRegister; }
    void setIsRegister(bool value);
    QString code() const { return m_code; }
    // The fourth character of a code confirms it at once.
    void setCode(const QString &code);
    bool usernameDialogOpen() const { return m_usernameUserId.has_value(); }
    // For C++ callers: QML writes to the phone property go straight to the field, as a MEMBER
    // property does, and signal by themselves.
    void setPhone(const QString &phone)
    {
        m_phone = phone;
        emit changed();
    }
    void setEmail(const QString &email)
    {
        m_email = email;
        emit changed();
    }
    void setPassword(const QString &password)
    {
        m_password = password;
        emit changed();
    }

    // A QCoro task starts at once and runs on when its handle is dropped, so the view need not
    // wait.
    Q_INVOKABLE void sendSms() { _sendSms(); }
    Q_INVOKABLE void verifyCode() { _verifyCode(); }
    Q_INVOKABLE void handleEmailAuth() { _handleEmailAuth(); }
    Q_INVOKABLE void loginGuest() { _loginGuest(); }
    // "СОХРАНИТЬ" of the nickname dialog.
    Q_INVOKABLE void saveUsername(const QString &name) { _saveUsername(name); }

    QCoro::Task<> _sendSms();
    QCoro::Task<> _verifyCode();
    QCoro::Task<> _handleEmailAuth();
    QCoro::Task<> _loginGuest();
    // Takes its own copy of the name, as the caller's reference may end while the request runs.
    QCoro::Task<> _saveUsername(QString name);
    void _goToMain();
    void _showUsernameSetup(const QString &userId);
    void _showError(const QString &text);

signals:
    void changed();

private:
    void setLoading(bool loading);
    QCoro::Task<> afterSession(std::optional<QJsonObject> result, QString fallbackError);

    AuthRepository m_repository;
    int m_method = Phone;
    bool m_codeSent = false;
    bool m_isLoading = false;
    bool m_isRegister = false;
    QString m_phone;
    QString m_code;
    QString m_email;
    QString m_password;
    // Set while an account still needs a nickname, empty otherwise; it names the account the
    // nickname is saved to.
    std::optional<QString> m_usernameUserId;
};
