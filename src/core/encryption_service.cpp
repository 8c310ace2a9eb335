#include "core/encryption_service.h"

#include "core/config.h"

#include <QLoggingCategory>
#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>

// Failures are logged without the text, the key or the vector.
Q_LOGGING_CATEGORY(lcCrypto, "nimbo.crypto")

namespace {

constexpr int kBlockSize = 16;

// Fetched once for the life of the process: an implicit fetch on every call
// costs about a third of a short message's decryption.
const EVP_CIPHER *aes256Cbc()
{
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

const EVP_MD *sha256()
{
    static EVP_MD *const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

// One cipher context per thread, set up with the cipher on first use and
// afterwards only re-keyed: re-keying a context that already holds the cipher
// keeps its provider state, which is what makes a list of messages cheap.
class CipherContext
{
public:
    CipherContext() : m_ctx(EVP_CIPHER_CTX_new()) { }

    std::optional<QByteArray> run(bool encrypt, const QByteArray &key, const QByteArray &iv,
                                  const QByteArray &input)
    {
        const EVP_CIPHER *cipher = aes256Cbc();
        if (!m_ctx || !cipher || input.size() > INT_MAX - 2 * kBlockSize)
            return std::nullopt;
        const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
        const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
        // Each init sets key and vector anew and clears any partial block, also
        // after an earlier failure (a bad padding) on this context.
        if (EVP_CipherInit_ex2(m_ctx.get(), m_ready ? nullptr : cipher, keyBytes, ivBytes,
                               encrypt ? 1 : 0, nullptr)
            != 1) {
            renew();
            return std::nullopt;
        }
        m_ready = true;

        QByteArray output(input.size() + kBlockSize, Qt::Uninitialized);
        auto *out = reinterpret_cast<unsigned char *>(output.data());
        int written = 0;
        int last = 0;
        if (EVP_CipherUpdate(m_ctx.get(), out, &written,
                             reinterpret_cast<const unsigned char *>(input.constData()),
                             static_cast<int>(input.size()))
                != 1
            || EVP_CipherFinal_ex(m_ctx.get(), out + written, &last) != 1) {
            // Wrong padding lands here; the context stays usable.
            return std::nullopt;
        }
        output.resize(written + last);
        return output;
    }

private:
    struct Free
    {
        void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };

    void renew()
    {
        m_ctx.reset(EVP_CIPHER_CTX_new());
        m_ready = false;
    }

    std::unique_ptr<EVP_CIPHER_CTX, Free> m_ctx;
    bool m_ready = false;
};

CipherContext &cipherContext()
{
    thread_local CipherContext context;
    return context;
}

// Standard alphabet, padded to a multiple of four: anything else (URL-safe
// characters, blanks, missing or misplaced "=") is not our stored form.
std::optional<QByteArray> decodeBase64Strict(QStringView piece)
{
    if (piece.size() % 4 != 0)
        return std::nullopt;
    // Characters outside Latin-1 become '?', which the strict decoder refuses.
    auto decoded
        = QByteArray::fromBase64Encoding(piece.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QByteArray EncryptionService::_getChatKey(const QString &chatId)
{
    const QByteArray input = chatId.toUtf8() + Config::instance().encryptionSalt().toUtf8();
    QByteArray key(kKeySize, Qt::Uninitialized);
    unsigned int size = 0;
    const EVP_MD *digest = sha256();
    if (!digest
        || EVP_Digest(input.constData(), static_cast<size_t>(input.size()),
                      reinterpret_cast<unsigned char *>(key.data()), &size, digest, nullptr)
            != 1
        || size != kKeySize) {
        return {};
    }
    return key;
}

QString EncryptionService::encryptMessage(const QString &text, const QString &chatId)
{
    if (text.isEmpty())
        return text;
    const QByteArray key = _getChatKey(chatId);
    if (key.size() != kKeySize)
        return text;

    // A fresh vector for every message, so equal texts never look equal.
    QByteArray iv(kIvSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kIvSize) != 1) {
        qCWarning(lcCrypto) << "encryption skipped: no random bytes for the vector";
        return text;
    }
    const auto cipherText = cipherContext().run(true, key, iv, text.toUtf8());
    if (!cipherText) {
        qCWarning(lcCrypto) << "encryption skipped: the cipher failed";
        return text;
    }
    return QString::fromLatin1(iv.toBase64()) + QLatin1Char(':')
        + QString::fromLatin1(cipherText->toBase64());
}

QString EncryptionService::decryptMessage(const QString &text, const QString &chatId)
{
    if (text.isEmpty())
        return text;
    // Exactly one colon is the stored form; anything else is plain text.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || text.indexOf(QLatin1Char(':'), colon + 1) >= 0)
        return text;

    const QString marker = kUnreadableMarker.toString();
    const auto iv = decodeBase64Strict(QStringView(text).left(colon));
    const auto cipherText = decodeBase64Strict(QStringView(text).mid(colon + 1));
    if (!iv || !cipherText || iv->size() != kIvSize || cipherText->isEmpty()
        || cipherText->size() % kBlockSize != 0) {
        return marker;
    }
    const QByteArray key = _getChatKey(chatId);
    if (key.size() != kKeySize)
        return marker;
    const auto plain = cipherContext().run(false, key, *iv, *cipherText);
    if (!plain)
        return marker;
    // Malformed sequences become U+FFFD: a wrong key that happens to pass the
    // padding check yields unreadable text, never an error.
    return QString::fromUtf8(*plain);
}
