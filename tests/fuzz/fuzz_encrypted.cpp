// The stored form of encrypted content: whatever a message's "content" holds.
#include "core/encryption_service.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    const QString plain = EncryptionService::decryptMessage(text, QStringLiteral("chat-1"));
    // Without exactly one colon the text is taken as plain text.
    if (text.count(QLatin1Char(':')) != 1)
        FUZZ_CHECK(plain == text);
    // What it encrypts, it decrypts again to the same text.
    if (!text.isEmpty() && size < 4096) {
        const QString stored = EncryptionService::encryptMessage(text, QStringLiteral("chat-1"));
        FUZZ_CHECK(EncryptionService::decryptMessage(stored, QStringLiteral("chat-1")) == text);
    }
    return 0;
}
