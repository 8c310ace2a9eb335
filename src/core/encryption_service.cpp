#include "core/encryption_service.h"

#include "core/config.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <QHash>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <type_traits>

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

// The standard Base64 alphabet: each character's six bits, or -1.
constexpr std::array<qint8, 128> kBase64Values = [] {
    std::array<qint8, 128> values{};
    values.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = qint8(i);
    return values;
}();

// Decodes standard Base64 with padding straight from the text into out (which
// is overwritten): anything else (URL-safe characters, blanks, characters
// beyond ASCII, a length that is not a multiple of four, "=" anywhere but at
// the end, non-zero bits after the last byte) is not our stored form.
template<typename Char>
bool decodeBase64Strict(const Char *in, qsizetype length, QByteArray &out)
{
    if (length == 0 || length % 4 != 0)
        return false;
    int padding = 0;
    if (in[length - 1] == Char('='))
        padding = in[length - 2] == Char('=') ? 2 : 1;
    const qsizetype bytes = length / 4 * 3 - padding;
    out.resize(bytes);
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    const auto value = [](Char c) {
        const auto code = static_cast<std::make_unsigned_t<Char>>(c);
        return code < 128 ? int(kBase64Values[code]) : -1;
    };
    const qsizetype fullQuads = (length - (padding ? 4 : 0)) / 4;
    for (qsizetype q = 0; q < fullQuads; ++q, in += 4) {
        const int a = value(in[0]), b = value(in[1]), c = value(in[2]), d = value(in[3]);
        if ((a | b | c | d) < 0)
            return false;
        const quint32 group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        *to++ = uchar(group >> 16);
        *to++ = uchar(group >> 8);
        *to++ = uchar(group);
    }
    if (padding) {
        const int a = value(in[0]), b = value(in[1]);
        const int c = padding == 1 ? value(in[2]) : 0;
        if ((a | b | c) < 0)
            return false;
        const quint32 group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
        // The bits after the last byte must be zero, as every encoder writes them.
        if ((padding == 2 && (group & 0xFFFF)) || (padding == 1 && (group & 0xFF)))
            return false;
        *to++ = uchar(group >> 16);
        if (padding == 1)
            *to++ = uchar(group >> 8);
    }
    return true;
}

// Base64 with padding, appended to a text.
void appendBase64(QString &out, const QByteArray &bytes)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *from = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    const qsizetype start = out.size();
    out.resize(start + (size + 2) / 3 * 4);
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + start;
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const quint32 group = quint32(from[i]) << 16 | quint32(from[i + 1]) << 8 | from[i + 2];
        *to++ = char16_t(alphabet[group >> 18]);
        *to++ = char16_t(alphabet[(group >> 12) & 63]);
        *to++ = char16_t(alphabet[(group >> 6) & 63]);
        *to++ = char16_t(alphabet[group & 63]);
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const quint32 group = quint32(from[i]) << 16 | (two ? quint32(from[i + 1]) << 8 : 0);
        *to++ = char16_t(alphabet[group >> 18]);
        *to++ = char16_t(alphabet[(group >> 12) & 63]);
        *to++ = two ? char16_t(alphabet[(group >> 6) & 63]) : u'=';
        *to++ = u'=';
    }
}

// Buffers reused by every call on this thread: a list of messages decodes
// without an allocation per piece.
struct Scratch
{
    QByteArray iv;
    QByteArray cipherText;
};

Scratch &scratch()
{
    thread_local Scratch buffers;
    return buffers;
}

} // namespace

namespace {

// The keys of the chats in use, per thread: deriving one costs a third of a
// short message's decryption, and a list screen asks for the same chat's key
// for every row. Small, dropped whole when full, on logout and when the salt
// changes.
struct KeyCache
{
    QString salt;
    QHash<QString, QByteArray> keys;
    quint64 generation = 0;
};

std::atomic<quint64> keyCacheGeneration{0};

KeyCache &keyCache()
{
    thread_local KeyCache cache;
    return cache;
}

constexpr qsizetype kKeyCacheSize = 64;

} // namespace

void EncryptionService::clearKeyCache()
{
    ++keyCacheGeneration;
}

QByteArray EncryptionService::chatKey(const QString &chatId)
{
    KeyCache &cache = keyCache();
    const QString salt = Config::instance().encryptionSalt();
    const quint64 generation = keyCacheGeneration.load();
    if (cache.generation != generation || cache.salt != salt || cache.keys.size() >= kKeyCacheSize) {
        cache.keys.clear();
        cache.salt = salt;
        cache.generation = generation;
    }
    const auto found = cache.keys.constFind(chatId);
    if (found != cache.keys.cend())
        return found.value();
    const QByteArray key = _getChatKey(chatId);
    if (key.size() == kKeySize)
        cache.keys.insert(chatId, key);
    return key;
}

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
    const QByteArray key = chatKey(chatId);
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
    // One text built in place: Base64(iv) ":" Base64(ciphertext).
    QString stored;
    stored.reserve((kIvSize + 2) / 3 * 4 + 1 + (cipherText->size() + 2) / 3 * 4);
    appendBase64(stored, iv);
    stored.append(QLatin1Char(':'));
    appendBase64(stored, *cipherText);
    return stored;
}

namespace {

// The plain text of the stored form held in text; nullopt when text is not in
// the stored form (exactly one colon); the marker when it looks like it but
// does not decrypt.
template<typename Char>
std::optional<QString> decryptStored(const Char *text, qsizetype size, const QString &chatId)
{
    const Char *end = text + size;
    const Char *colon = std::find(text, end, Char(':'));
    if (colon == end || std::find(colon + 1, end, Char(':')) != end)
        return std::nullopt;

    const auto marker = [] { return EncryptionService::kUnreadableMarker.toString(); };
    Scratch &buffers = scratch();
    if (!decodeBase64Strict(text, colon - text, buffers.iv)
        || !decodeBase64Strict(colon + 1, end - colon - 1, buffers.cipherText)
        || buffers.iv.size() != EncryptionService::kIvSize
        || buffers.cipherText.size() % kBlockSize != 0) {
        return marker();
    }
    const QByteArray key = EncryptionService::chatKey(chatId);
    if (key.size() != EncryptionService::kKeySize)
        return marker();
    const auto plain = cipherContext().run(false, key, buffers.iv, buffers.cipherText);
    if (!plain)
        return marker();
    // Every client encrypts valid UTF-8: bytes that are not (a wrong key that
    // happens to pass the padding check) are unreadable, not a message.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(*plain);
    if (utf8.hasError())
        return marker();
    return decoded;
}

} // namespace

QString EncryptionService::decryptMessage(const QString &text, const QString &chatId)
{
    if (text.isEmpty())
        return text;
    const auto plain = decryptStored(reinterpret_cast<const char16_t *>(text.utf16()), text.size(),
                                     chatId);
    return plain ? *plain : text;
}

QString EncryptionService::decryptMessage(QLatin1StringView text, const QString &chatId)
{
    if (text.isEmpty())
        return QString();
    const auto plain = decryptStored(text.data(), text.size(), chatId);
    return plain ? *plain : QString(text);
}
