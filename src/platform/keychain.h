#pragma once

#include <QString>
#include <QCoro/QCoroTask>

// The platform's protected credential store (Secret Service on Linux,
// Credential Manager on Windows). There is no plain-text fallback.
namespace Keychain {

struct Result
{
    bool ok = false;
    bool notFound = false;
    QString value;
    QString error;
};

QCoro::Task<Result> read(QString service, QString key);
QCoro::Task<Result> write(QString service, QString key, QString value);
QCoro::Task<Result> remove(QString service, QString key);

} // namespace Keychain
