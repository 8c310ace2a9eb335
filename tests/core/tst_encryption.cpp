/*
 * Checks message encryption in both directions, against itself and against the openssl command
 * line tool. A stored message is a base64 vector, a colon and base64 AES-256-CBC ciphertext, and
 * its key is the SHA-256 of the chat id followed by the configured salt. The helpers let openssl
 * compute the key and the cipher in a child process, so the client's output is read by a second
 * implementation and the other way round. The remaining tests give decryptMessage() damaged input:
 * text without exactly one colon comes back unchanged, and anything else unreadable becomes a
 * fixed marker. The test profile is set up first, before the salt is read.
 */
#include "core/config.h"
#include "core/encryption_service.h"
#include "test_profile.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const QString kChat = QStringLiteral("chat-7f3a");

// Result of one openssl call. An exit code of -1 with no output stands for a process that did not
// start or did not end in time, so comparing with 0 catches that too.
struct Run
{
    int exitCode = -1;
    QByteArray out;
};

// Feeds the input through stdin and collects stdout as raw bytes, with up to ten seconds each for
// starting and for finishing.
Run openssl(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    // Signals the end of the input. Without it openssl would keep waiting for more bytes and run
    // into the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

// The chat key as OpenSSL computes it from the chat id and the salt.
QByteArray opensslChatKeyHex(const QString &chatId)
{
    // With -r the hex digest comes first on the line; the default format puts a label before it.
    // The chat id and the salt are joined as UTF-8 with nothing between them.
    const Run digest = openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                QStringLiteral("-hex"), QStringLiteral("-r")},
                               chatId.toUtf8() + Config::instance().encryptionSalt().toUtf8());
    // 64 hex digits are the 32 bytes of the key; what follows on the line is the input's name.
    return digest.out.left(64);
}

// -K and -iv take the key and vector directly in hex, so openssl derives nothing from a password
// and writes no salt header. It adds or strips PKCS#7 padding unless -nopad is appended.
QStringList aes(bool encrypt, const QByteArray &keyHex, const QByteArray &ivHex)
{
    return {QStringLiteral("enc"),          encrypt ? QStringLiteral("-e") : QStringLiteral("-d"),
            QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
            QString::fromLatin1(keyHex),    QStringLiteral("-iv"),
            QString::fromLatin1(ivHex)};
}

// Joins the two parts the way the client stores them. A 16-byte vector always becomes 24
// characters, the last two being "==".
QString storedForm(const QByteArray &iv, const QByteArray &cipherText)
{
    return QString::fromLatin1(iv.toBase64()) + QLatin1Char(':')
        + QString::fromLatin1(cipherText.toBase64());
}

// Fills the array in whole 32-bit words, so the size has to be a multiple of 4. The callers ask
// for 16 bytes, which is four words.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class TestEncryption : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTripKeepsEveryByte_data();
    void roundTripKeepsEveryByte();
    void sameTextTwiceGivesTwoForms();
    void otherChatNeverYieldsTheText();
    void textNotInStoredFormComesBack_data();
    void textNotInStoredFormComesBack();
    void brokenStoredFormGivesMarker_data();
    void brokenStoredFormGivesMarker();
    void wrongPaddingGivesMarker_data();
    void wrongPaddingGivesMarker();
    void keyIsSha256OfChatIdAndSalt();
    void opensslReadsWhatTheClientWrites_data();
    void opensslReadsWhatTheClientWrites();
    void clientReadsWhatOpensslWrites_data();
    void clientReadsWhatOpensslWrites();
    void bytesThatAreNotUtf8GiveTheMarker();

private:
    // Made before the salt is first read and kept until the run ends.
    std::unique_ptr<TestProfile> m_profile;
};

void TestEncryption::initTestCase()
{
    m_profile = std::make_unique<TestProfile>();
    // Client and openssl helpers take the salt from the same Config, so a wrong one would still
    // let them agree. This length check is what notices an empty or shortened salt.
    QCOMPARE(Config::instance().encryptionSalt().size(), 29);
}

void TestEncryption::roundTripKeepsEveryByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("latin") << QStringLiteral("hello");
    QTest::newRow("cyrillic") << QStringLiteral("Привет, как дела? Ёжик в тумане");
    QTest::newRow("emoji") << QStringLiteral("👍🏽 👨‍👩‍👧‍👦 🇷🇺 ❤️");
    // A colon in the message must not add one to the stored form, where the colon is the
    // separator.
    QTest::newRow("one colon inside") << QStringLiteral("встреча в 12:30 😀");
    QTest::newRow("markdown and lines") << QStringLiteral("**bold** _it_\n> quote\n\nend");
    QTest::newRow("exactly one block") << QStringLiteral("0123456789abcdef");
    // One character but two bytes in UTF-8, so a length counted in characters would be wrong here.
    QTest::newRow("one character") << QStringLiteral("я");
    QTest::newRow("long") << QString(QStringLiteral("Длинный текст 🚀 ")).repeated(800);
    // The lengths around the cipher's block, and a long message.
    for (const int bytes : {1, 15, 16, 17, 4096})
        QTest::addRow("%d bytes", bytes) << QString(bytes, QLatin1Char('.'));
}

// Checks the shape of the stored form before decrypting it, so a form that only this client could
// read does not pass.
void TestEncryption::roundTripKeepsEveryByte()
{
    QFETCH(QString, text);
    const QString stored = EncryptionService::encryptMessage(text, kChat);
    QCOMPARE(stored.count(QLatin1Char(':')), 1);
    const QStringList parts = stored.split(QLatin1Char(':'));
    // 16 bytes in base64 are six groups of four characters.
    QCOMPARE(parts[0].size(), 24);
    QCOMPARE(QByteArray::fromBase64(parts[0].toLatin1()).size(), 16);
    const QByteArray cipherText = QByteArray::fromBase64(parts[1].toLatin1());
    QCOMPARE(cipherText.size() % 16, 0);
    // Strictly larger even when the text fills whole blocks, because a full block of padding is
    // then added: 16 bytes become 32.
    QVERIFY(cipherText.size() > text.toUtf8().size());
    // The one-character rows use "." and "я", which are not in the base64 alphabet and so cannot
    // turn up by chance.
    QVERIFY(!stored.contains(text));

    const QString back = EncryptionService::decryptMessage(stored, kChat);
    QCOMPARE(back.toUtf8(), text.toUtf8());
}

// Equal texts must not be recognisable as equal in storage, which needs a new vector for each
// message.
void TestEncryption::sameTextTwiceGivesTwoForms()
{
    const QString text = QStringLiteral("одинаковый текст");
    const QString first = EncryptionService::encryptMessage(text, kChat);
    const QString second = EncryptionService::encryptMessage(text, kChat);
    QVERIFY(first != second);
    // Compares the part before the colon. With the same key and the same vector, CBC would give
    // the same ciphertext again.
    QVERIFY(first.section(QLatin1Char(':'), 0, 0) != second.section(QLatin1Char(':'), 0, 0));
    QCOMPARE(EncryptionService::decryptMessage(first, kChat), text);
    QCOMPARE(EncryptionService::decryptMessage(second, kChat), text);
}

// Decrypts one message under 600 other chat ids, made by appending a number to the right one, each
// of which yields a different key.
void TestEncryption::otherChatNeverYieldsTheText()
{
    const QString text = QStringLiteral("секрет для одного чата");
    const QString stored = EncryptionService::encryptMessage(text, kChat);
    int markers = 0;
    // Many keys, so the rare wrong key that passes the padding check shows up too.
    for (int i = 0; i < 600; ++i) {
        // A wrong key leaves noise in the last block, which looks like valid padding about once in
        // 256 times, so some two or three of the 600 tries get past that check.
        const QString other = EncryptionService::decryptMessage(stored, kChat + QString::number(i));
        QVERIFY(other != text);
        if (other == EncryptionService::kUnreadableMarker)
            ++markers;
        else
            QVERIFY2(!other.contains(QStringLiteral("секрет")), qPrintable(other));
    }
    // Leaves room for the few tries that are not answered with the marker, and still fails if
    // wrong keys commonly gave text.
    QVERIFY(markers > 500);
    // The context is still good after all those failures.
    QCOMPARE(EncryptionService::decryptMessage(stored, kChat), text);
}

// What these rows share is a number of colons other than one, which marks them as ordinary text.
void TestEncryption::textNotInStoredFormComesBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("no colon") << QStringLiteral("просто текст");
    QTest::newRow("two colons") << QStringLiteral("10:20:30");
    // The first two pieces are valid base64 by themselves, so the number of colons alone decides
    // here.
    QTest::newRow("two colons around valid pieces")
        << QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==:AAAAAAAAAAAAAAAAAAAAAA==:x");
    QTest::newRow("only colons") << QStringLiteral("::");
    QTest::newRow("deleted text") << QStringLiteral("Сообщение удалено");
}

void TestEncryption::textNotInStoredFormComesBack()
{
    QFETCH(QString, text);
    QCOMPARE(EncryptionService::decryptMessage(text, kChat), text);
    // Empty text is passed through in both directions, without a vector or a padding block.
    if (text.isEmpty())
        QCOMPARE(EncryptionService::encryptMessage(text, kChat), text);
}

// Each row has exactly one colon and is therefore taken for a stored message, but one of its parts
// breaks a rule. Many rows change a single character and keep the length, so that just the named
// rule is broken.
void TestEncryption::brokenStoredFormGivesMarker_data()
{
    QTest::addColumn<QString>("text");
    // 16 bytes give 24 characters ending in "==", and the 32 bytes below give 44 ending in "=".
    // The cuts and replacements further down count on these lengths.
    const QString iv = QString::fromLatin1(QByteArray(16, 'i').toBase64());
    const QString block = QString::fromLatin1(QByteArray(32, 'c').toBase64());
    // Ordinary text with a single colon looks like a stored form too, and so it gives the marker.
    QTest::newRow("time") << QStringLiteral("12:30");
    QTest::newRow("web address") << QStringLiteral("https://example.com");
    // QByteArray::fromBase64 by default skips characters outside the alphabet. Rows such as the
    // blank or the line break would decode to the right bytes if the input were not checked
    // strictly.
    QTest::newRow("bad base64 characters") << QStringLiteral("!!!!:") + block;
    // Sixteen 0xFB bytes are "+/v7..." in the standard alphabet.
    QString urlSafe = QString::fromLatin1(QByteArray(16, '\xFB').toBase64());
    urlSafe.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    QTest::newRow("url-safe alphabet") << urlSafe + QLatin1Char(':') + block;
    QTest::newRow("missing padding") << iv.left(22) + QLatin1Char(':') + block;
    QTest::newRow("blank inside") << iv + QStringLiteral(": ") + block;
    QTest::newRow("15-byte vector")
        << QString::fromLatin1(QByteArray(15, 'i').toBase64()) + QLatin1Char(':') + block;
    QTest::newRow("17-byte vector")
        << QString::fromLatin1(QByteArray(17, 'i').toBase64()) + QLatin1Char(':') + block;
    QTest::newRow("ciphertext not a multiple of 16")
        << iv + QLatin1Char(':') + QString::fromLatin1(QByteArray(20, 'c').toBase64());
    // Padding makes even the shortest message a full block, so valid ciphertext is never empty.
    QTest::newRow("empty ciphertext") << iv + QLatin1Char(':');
    QTest::newRow("empty vector") << QLatin1Char(':') + block;
    QTest::newRow("padding inside") << iv + QLatin1Char(':') + block.left(4) + QStringLiteral("=") + block.mid(5);
    // Keeps 44 characters, but the last group has one data character. Its 6 bits cannot make up a
    // byte.
    QTest::newRow("three padding characters") << iv + QLatin1Char(':') + block.left(block.size() - 4) + QStringLiteral("c===");
    // 21 characters carry 126 of the vector's 128 bits, so the 22nd supplies two and its low four
    // bits must be zero. "B" has the value 1 and sets one of them.
    QTest::newRow("bits after the last byte") << iv.left(21) + QStringLiteral("B==") + QLatin1Char(':') + block;
    QTest::newRow("line break inside") << iv + QLatin1Char(':') + block.left(8) + QLatin1Char('\n') + block.mid(9);
    QTest::newRow("non-ASCII letter") << iv + QLatin1Char(':') + block.left(8) + QStringLiteral("ж") + block.mid(9);
}

// Compared with the literal text instead of kUnreadableMarker, so a change of the constant shows
// up here.
void TestEncryption::brokenStoredFormGivesMarker()
{
    QFETCH(QString, text);
    QCOMPARE(EncryptionService::decryptMessage(text, kChat),
             QStringLiteral("[Зашифрованное сообщение]"));
}

// Valid padding ends in a byte n from 1 to 16, and the last n bytes all equal n. The rows break
// the lower bound, the upper bound and the agreement: the last one says 3, but the byte in the
// middle is 2.
void TestEncryption::wrongPaddingGivesMarker_data()
{
    QTest::addColumn<QByteArray>("lastBlock");
    QTest::newRow("zero pad byte") << QByteArray(15, 'x') + char(0);
    QTest::newRow("pad byte above 16") << QByteArray(15, 'x') + char(17);
    QTest::newRow("pad bytes disagree") << QByteArray(13, 'x') + QByteArray("\x03\x02\x03");
}

void TestEncryption::wrongPaddingGivesMarker()
{
    QFETCH(QByteArray, lastBlock);
    // Encrypted with the right key but without padding, so the last block
    // carries the bytes above where the padding should be.
    const QByteArray iv = randomBytes(16);
    // The array gets -nopad appended below, since openssl would otherwise add a correct padding
    // block after the bad one. The input must then fill whole blocks, and 16 + 16 bytes do.
    QStringList arguments = aes(true, opensslChatKeyHex(kChat), iv.toHex());
    arguments << QStringLiteral("-nopad");
    const Run cipherText = openssl(arguments, QByteArray(16, 'a') + lastBlock);
    QCOMPARE(cipherText.exitCode, 0);
    // 32 bytes show that no padding block was added; with one there would be 48.
    QCOMPARE(cipherText.out.size(), 32);
    QCOMPARE(EncryptionService::decryptMessage(storedForm(iv, cipherText.out), kChat),
             QStringLiteral("[Зашифрованное сообщение]"));
}

// Checks the key against openssl and against Qt's own hash. The third id has non-ASCII characters,
// so an encoding other than UTF-8 would give a different key.
void TestEncryption::keyIsSha256OfChatIdAndSalt()
{
    for (const QString &chatId : {kChat, QStringLiteral("42"), QStringLiteral("чат/🙂")}) {
        const QByteArray key = EncryptionService::_getChatKey(chatId);
        QCOMPARE(key.size(), 32);
        QCOMPARE(key.toHex(), opensslChatKeyHex(chatId));
        QCOMPARE(
            key,
            QCryptographicHash::hash(chatId.toUtf8() + Config::instance().encryptionSalt().toUtf8(),
                                     QCryptographicHash::Sha256));
    }
    QVERIFY(EncryptionService::_getChatKey(QStringLiteral("1"))
            != EncryptionService::_getChatKey(QStringLiteral("2")));
}

// The rows serve both directions: 16 bytes that need a whole block of padding, and 300 times 13
// bytes, 3900 in all, which end in the middle of a block.
void TestEncryption::opensslReadsWhatTheClientWrites_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("cyrillic and emoji") << QStringLiteral("Привет 👋 мир");
    QTest::newRow("one block") << QStringLiteral("abcdefghijklmnop");
    QTest::newRow("long") << QStringLiteral("строка ").repeated(300);
}

// Splits the client's output and hands the vector over as hex and the ciphertext as raw bytes, the
// forms that openssl expects.
void TestEncryption::opensslReadsWhatTheClientWrites()
{
    QFETCH(QString, text);
    const QString stored = EncryptionService::encryptMessage(text, kChat);
    const QStringList parts = stored.split(QLatin1Char(':'));
    QCOMPARE(parts.size(), 2);
    const QByteArray ivHex = QByteArray::fromBase64(parts[0].toLatin1()).toHex();
    const Run plain = openssl(aes(false, opensslChatKeyHex(kChat), ivHex),
                              QByteArray::fromBase64(parts[1].toLatin1()));
    // openssl ends with an error when the padding is wrong, so 0 already speaks for the right key
    // and mode.
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(plain.out, text.toUtf8());
}

void TestEncryption::clientReadsWhatOpensslWrites_data()
{
    // Columns and rows go into the table of the test being prepared, so the other data function
    // can simply be called.
    opensslReadsWhatTheClientWrites_data();
}

// The opposite direction: openssl encrypts with a vector chosen here, and the client has to read
// the result.
void TestEncryption::clientReadsWhatOpensslWrites()
{
    QFETCH(QString, text);
    const QByteArray iv = randomBytes(16);
    const Run cipherText = openssl(aes(true, opensslChatKeyHex(kChat), iv.toHex()), text.toUtf8());
    QCOMPARE(cipherText.exitCode, 0);
    QCOMPARE(cipherText.out.size() % 16, 0);
    QCOMPARE(EncryptionService::decryptMessage(storedForm(iv, cipherText.out), kChat), text);
}

void TestEncryption::bytesThatAreNotUtf8GiveTheMarker()
{
    const QByteArray iv = randomBytes(16);
    // C3 opens a two-byte character but a blank follows it, and FF occurs nowhere in UTF-8. Key
    // and padding are right, so the check of the text itself has to refuse these bytes.
    const QByteArray bytes = QByteArray("ok ") + char(0xC3) + QByteArray(" \xFF end");
    const Run cipherText = openssl(aes(true, opensslChatKeyHex(kChat), iv.toHex()), bytes);
    QCOMPARE(cipherText.exitCode, 0);
    // What a wrong key gives when it happens to pass the padding check: no
    // client writes such bytes, so they are not shown as text.
    const QString text = EncryptionService::decryptMessage(storedForm(iv, cipherText.out), kChat);
    QCOMPARE(text, QStringLiteral("[Зашифрованное сообщение]"));
}

// No window is needed, so this runs on a core application without a display.
QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
