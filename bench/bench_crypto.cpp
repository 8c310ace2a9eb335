// Message encryption and decryption through EncryptionService, against the
// raw AES-256-CBC rate of OpenSSL's EVP interface on the same bytes, measured
// in the same run and on the same thread.

#include "bench_common.h"
#include "core/config.h"
#include "core/encryption_service.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <functional>
#include <openssl/evp.h>

namespace {

// Measures everything through one helper that repeats a step over a small pool and answers calls
// per second. For each message size the pool is built and both ways of decrypting are compared
// with the expected text; only then are the service and the bare cipher timed in alternating
// rounds. Afterwards the fixed costs inside a service call, key derivation and Base64 decoding,
// are timed alone. Medians over the rounds are reported, and a size that fails its check prints no
// figure and makes the program exit with 1.
constexpr int kPoolSize = 64;
constexpr int kRounds = 5;
// This is the least time for one rate. A message size takes four rates in each of five rounds, so
// at least 6 seconds.
constexpr double kRoundMs = 300;
const QString kChatId = QStringLiteral("5f0c7a52-3d1e-4b8a-9c61-2f7d8e4a1b90");

// Printable ASCII, so the UTF-8 form has exactly `bytes` bytes.
QString makeText(QRandomGenerator &random, int bytes)
{
    static const QByteArray alphabet
        = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,!?-";
    QByteArray text(bytes, Qt::Uninitialized);
    for (char &c : text)
        c = alphabet.at(random.bounded(alphabet.size()));
    return QString::fromLatin1(text);
}

// Calls step(i) over the pool until kRoundMs have passed; messages per second.
double rate(const std::function<void(int)> &step)
{
    // The clock is read once per 256 calls, so its cost hardly counts for short steps. 256 is four
    // passes over the 64 entries, which gives each entry the same share. The division uses the
    // real elapsed time, not kRoundMs: 2560 calls in 320 ms give 8000 per second.
    const double start = Bench::nowMs();
    qint64 done = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 256; ++i)
            step(static_cast<int>((done + i) % kPoolSize));
        done += 256;
        elapsed = Bench::nowMs() - start;
    } while (elapsed < kRoundMs);
    return static_cast<double>(done) * 1000.0 / elapsed;
}

// One pool message in the form RawCipher takes: the vector and cipher text for decryption, and the
// plain text to encrypt again under the same vector.
struct Raw
{
    QByteArray iv;
    QByteArray cipherText;
    QByteArray plain;
};

// AES-256-CBC straight through EVP: the cipher fetched once, one context
// re-initialised with key and vector per message (the cheapest correct use).
class RawCipher
{
public:
    RawCipher()
        : m_cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)), m_ctx(EVP_CIPHER_CTX_new())
    { }
    ~RawCipher()
    {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_cipher);
    }
    // The destructor frees both handles, so a copy would free them a second time.
    RawCipher(const RawCipher &) = delete;
    RawCipher &operator=(const RawCipher &) = delete;

    // Answers the number of bytes produced, or -1 on failure. Only pointers to the key and vector
    // are passed on, so they must hold at least 32 and 16 bytes. The output stays in m_out until
    // the next call overwrites it.
    int run(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input)
    {
        // Padding adds at most one 16-byte block, so 32 spare bytes are enough. The buffer only
        // grows, so repeated calls of one size do not allocate it again; the pointer below is
        // taken after the resize, which may move the data.
        if (m_out.size() < input.size() + 32)
            m_out.resize(input.size() + 32);
        auto *out = reinterpret_cast<unsigned char *>(m_out.data());
        int written = 0;
        int last = 0;
        // After the first success the cipher is passed as null: the context keeps it, and only the
        // key, vector and direction are set anew.
        if (EVP_CipherInit_ex2(m_ctx, m_ready ? nullptr : m_cipher,
                               reinterpret_cast<const unsigned char *>(key.constData()),
                               reinterpret_cast<const unsigned char *>(iv.constData()),
                               encrypt ? 1 : 0, nullptr)
            != 1)
            return -1;
        m_ready = true;
        // The final call handles the padded last block and writes right behind the first part.
        // Encrypting 100 bytes gives 96 and then 16, 112 in all. When decrypting, it fails on
        // wrong padding, which ends in -1.
        if (EVP_CipherUpdate(m_ctx, out, &written,
                             reinterpret_cast<const unsigned char *>(input.constData()),
                             static_cast<int>(input.size()))
                != 1
            || EVP_CipherFinal_ex(m_ctx, out + written, &last) != 1)
            return -1;
        return written + last;
    }

    // Copies the start of the buffer, so the size must come from the latest run. Only the check
    // before the timing uses it; the timed rounds do not pay for the copy.
    QByteArray last(int size) const { return m_out.left(size); }

private:
    EVP_CIPHER *m_cipher;
    EVP_CIPHER_CTX *m_ctx;
    bool m_ready = false;
    QByteArray m_out;
};

bool measureSize(int bytes, const QString &label)
{
    QRandomGenerator random(bytes);
    QStringList texts;
    QStringList forms;
    std::vector<Raw> raw;
    // The raw side gets its key once, outside the timing, while the service is given the chat id
    // on every call. The reported ratio includes that difference.
    const QByteArray key = EncryptionService::_getChatKey(kChatId);
    RawCipher cipher;
    for (int i = 0; i < kPoolSize; ++i) {
        texts << makeText(random, bytes);
        forms << EncryptionService::encryptMessage(texts.last(), kChatId);
        // The stored form is the vector and the cipher text, both in Base64, with a colon between
        // them. Base64 has no colon of its own, so the split is unambiguous.
        const QStringList parts = forms.last().split(QLatin1Char(':'));
        Raw entry{QByteArray::fromBase64(parts.value(0).toLatin1()),
                  QByteArray::fromBase64(parts.value(1).toLatin1()), texts.last().toUtf8()};
        // Both paths must agree on every message before anything is timed.
        const int size = cipher.run(false, key, entry.iv, entry.cipherText);
        if (size < 0 || cipher.last(size) != entry.plain
            || EncryptionService::decryptMessage(forms.last(), kChatId) != texts.last()) {
            Bench::note(QStringLiteral("the stored form does not decrypt: %1").arg(label));
            return false;
        }
        raw.push_back(entry);
    }

    qint64 sink = 0;
    std::vector<double> decrypt, rawDecrypt, encrypt, rawEncrypt;
    // Interleaved rounds, so a busy neighbour on the machine hits both sides alike.
    for (int round = 0; round < kRounds; ++round) {
        decrypt.push_back(rate(
            [&](int i) { sink += EncryptionService::decryptMessage(forms[i], kChatId).size(); }));
        rawDecrypt.push_back(
            rate([&](int i) { sink += cipher.run(false, key, raw[i].iv, raw[i].cipherText); }));
        encrypt.push_back(rate(
            [&](int i) { sink += EncryptionService::encryptMessage(texts[i], kChatId).size(); }));
        rawEncrypt.push_back(
            rate([&](int i) { sink += cipher.run(true, key, raw[i].iv, raw[i].plain); }));
    }
    if (sink == 0)
        Bench::note(QStringLiteral("nothing was produced"));

    const auto line = [&](const QString &name, const std::vector<double> &service,
                          const std::vector<double> &aes) {
        // Both rates are multiplied by the plain text size, with a megabyte of 10^6 bytes: 50,000
        // messages of 4096 bytes are 204.8 MB/s. A ratio of 1 would mean the service is as fast as
        // the bare cipher.
        const double ours = Bench::median(service);
        const double floor = Bench::median(aes);
        Bench::report(name, Bench::fixed(ours, 0), QStringLiteral("msg/s"),
                      QStringLiteral("[%1 MB/s; raw AES-256-CBC %2 msg/s = %3 MB/s; ratio %4]")
                          .arg(Bench::fixed(ours * bytes / 1e6, 1), Bench::fixed(floor, 0),
                               Bench::fixed(floor * bytes / 1e6, 1),
                               Bench::fixed(ours / floor, 3)));
    };
    line(QStringLiteral("decrypt_") + label, decrypt, rawDecrypt);
    line(QStringLiteral("encrypt_") + label, encrypt, rawEncrypt);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Config::instance().load(app.arguments());
    bool ok = measureSize(100, QStringLiteral("100B"));
    // The call stands before "&& ok" so that the second size is measured even when the first one
    // failed.
    ok = measureSize(4096, QStringLiteral("4KiB")) && ok;

    // The part of every call that does not depend on the text: the chat key,
    // derived anew (SHA-256) for each message.
    qint64 sink = 0;
    std::vector<double> keys;
    for (int round = 0; round < kRounds; ++round)
        keys.push_back(rate([&](int) { sink += EncryptionService::_getChatKey(kChatId).size(); }));
    // Base64 decoding of a 4 KiB message's cipher text (about 5,500
    // characters), distinct texts as in a real list: Qt's strict decoder, which
    // the service uses, against OpenSSL's table-driven EVP_DecodeBlock.
    QRandomGenerator random(7);
    QList<QByteArray> encoded;
    for (int i = 0; i < kPoolSize; ++i) {
        // 4112 bytes are 4096 bytes of text plus a full padding block; in Base64 that is 5484
        // characters.
        QByteArray bytes(4112, Qt::Uninitialized);
        for (char &c : bytes)
            c = static_cast<char>(random.bounded(256));
        encoded << bytes.toBase64();
    }
    // EVP_DecodeBlock writes three bytes for every four characters and counts the padding as well,
    // so 5484 characters give 4113 bytes; the buffer must hold at least that.
    QByteArray decoded(4200, Qt::Uninitialized);
    std::vector<double> qtRate, evpRate;
    for (int round = 0; round < kRounds; ++round) {
        qtRate.push_back(rate([&](int i) {
            sink += QByteArray::fromBase64Encoding(encoded[i],
                                                   QByteArray::AbortOnBase64DecodingErrors)
                        .decoded.size();
        }));
        evpRate.push_back(rate([&](int i) {
            sink += EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                    reinterpret_cast<const unsigned char *>(encoded[i].constData()),
                                    static_cast<int>(encoded[i].size()));
        }));
    }
    // Turns calls per second into microseconds per call: 200,000 per second are 5 us.
    Bench::report(QStringLiteral("base64_decode_4KiB"),
                  Bench::fixed(1e6 / Bench::median(qtRate), 2), QStringLiteral("us"),
                  QStringLiteral("[QByteArray::fromBase64Encoding, strict; OpenSSL EVP_DecodeBlock "
                                 "%1 us on the same texts]")
                      .arg(Bench::fixed(1e6 / Bench::median(evpRate), 2)));
    Bench::report(QStringLiteral("chat_key_derivation"), Bench::fixed(Bench::median(keys), 0),
                  QStringLiteral("keys/s"), QStringLiteral("[SHA-256 per message, not cached]"));
    return ok && sink > 0 ? 0 : 1;
}
