/*
 * Gathers the bytes of each loopback connection until a whole request is in, logs it in requests,
 * emits received() and writes the answer set for its method and path, or the fallback. Unfinished
 * input is kept on the socket itself, so connections don't mix, while the answers and the log are
 * shared. Call listen() before url(), which needs the bound port.
 */
#include "scripted_http_server.h"

#include <QTcpSocket>

ScriptedHttpServer::ScriptedHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
        }
    });
}

bool ScriptedHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedHttpServer::setAnswer(const QByteArray &methodAndPath, const Answer &answer)
{
    m_answers.insert(methodAndPath, answer);
}

void ScriptedHttpServer::handle(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length").toInt();
    // The 4 skips the blank line's CRLFCRLF: with headerEnd 50 and Content-Length 10 the body
    // starts at 54 and the request is complete at 64 bytes. A missing length counts as 0.
    if (buffer.size() - headerEnd - 4 < length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", buffer.mid(headerEnd + 4 + length));
    requests.append(request);
    // Emitted after logging but before the lookup, so silent routes are reported too and a
    // directly connected slot can still change the answer to this request.
    emit received();

    QByteArray path = request.path;
    const int q = path.indexOf('?');
    if (q >= 0)
        path.truncate(q);
    const Answer answer = m_answers.value(request.method + ' ' + path, m_fallback);
    if (answer.silent)
        return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    response += "Content-Type: " + answer.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    response += "Connection: keep-alive\r\n\r\n";
    response += answer.body;
    socket->write(response);
}
