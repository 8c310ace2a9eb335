#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

// Message content as stored on the server: Base64(iv) ":" Base64(ciphertext),
// AES-256-CBC with PKCS#7 padding under a key that belongs to the chat. Every
// member derives the same key from the chat id and the deployment's salt, so no
// key exchange is needed. Safe to call from any thread; the only state is a
// small per-thread cache of the keys of the chats in use.
class EncryptionService
{
public:
    // The stored form of text, or text unchanged when it is empty or the
    // cipher failed.
    static QString encryptMessage(const QString &text, const QString &chatId);
    // The plain text; text unchanged when it is not in the stored form; the
    // marker when it looks like the stored form but does not decrypt.
    static QString decryptMessage(const QString &text, const QString &chatId);
    // The same for text read as Latin-1 (the stored form is ASCII), without
    // making a QString of it first.
    static QString decryptMessage(QLatin1StringView text, const QString &chatId);
    // SHA-256 of UTF-8(chatId) followed by the salt: 32 bytes.
    static QByteArray _getChatKey(const QString &chatId);
    // The same, kept for the chats in use (derived again after a logout or a
    // change of the salt).
    static QByteArray chatKey(const QString &chatId);
    // Logout: every kept key is derived again.
    static void clearKeyCache();

    static constexpr QStringView kUnreadableMarker = u"[Зашифрованное сообщение]";
    static constexpr int kIvSize = 16;
    static constexpr int kKeySize = 32;
};
