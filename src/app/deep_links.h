#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// Links that open a conversation: "nimbomessenger://resolve?domain=NAME",
// "nimbomessenger://open?username=NAME", and profile links on the messaging
// server's own web address ("https://HOST/@NAME"). The name is resolved on the
// configured server, and the private chat or channel it stands for opens.
// Only the configured server is ever asked: a link names a target, never a
// host to talk to.
namespace DeepLinks {

// The name a link asks to open, given the configured server's address;
// absent when the link names none.
std::optional<QString> targetOf(const QUrl &link, const QUrl &serverUrl);

// The first argument that is a deep link: a "nimbomessenger:" link, or a
// profile link (http or https) on the configured server's host. Empty when
// there is none.
QString linkFromArguments(const QStringList &arguments, const QUrl &serverUrl);

// Resolves one link and opens its conversation. Every failure is logged as
// "DeepLink Error: " and the error; the user sees nothing. Without a stored
// session the link is dropped.
QCoro::Task<> _handleDeepLink(QUrl uri);

} // namespace DeepLinks
