/*
 * Walks JSON text with one forward cursor, m_at, and hands out a key or value at a time. A caller
 * opens an array or object, then alternates nextElement() or nextMember() with one read of the
 * value that follows, until the step returns false. That false means either the closing bracket or
 * a break, so failed() has to tell them apart. The first failure sticks: peek() then gives 0 and
 * later steps refuse as well. m_first is a single flag shared by all nesting levels, so every
 * opening and closing has to set it correctly.
 */
#include "core/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Objects and arrays longer than this are not kept for sharing, and at most
// this many distinct ones are.
constexpr qsizetype kSharedTextLimit = 4096;
constexpr qsizetype kSharedCount = 1024;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at from (its first byte is
// 0x80 or above), or 0: no overlong forms, no surrogates, nothing beyond
// U+10FFFF.
int utf8Sequence(const unsigned char *from, const unsigned char *end)
{
    const unsigned char lead = from[0];
    int length = 0;
    // The lead byte narrows the range of the second byte only; later bytes may be anything from
    // 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 A0 80 is U+0800, the first value that needs three bytes, so a lower second byte would
        // be overlong. After ED, a second byte of A0 would start the surrogates at U+D800.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end is never read past it.
    if (end - from < length || from[1] < low || from[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (from[i] < 0x80 || from[i] > 0xBF)
            return 0;
    }
    return length;
}

// Encodes one UTF-16 unit in one to three bytes: 0x0416 becomes D0 96. A surrogate would come out
// as invalid UTF-8, so the caller has to refuse it beforehand.
void appendUtf8(QByteArray &out, char16_t unit)
{
    if (unit < 0x80) {
        out.append(char(unit));
    } else if (unit < 0x800) {
        out.append(char(0xC0 | (unit >> 6)));
        out.append(char(0x80 | (unit & 0x3F)));
    } else {
        out.append(char(0xE0 | (unit >> 12)));
        out.append(char(0x80 | ((unit >> 6) & 0x3F)));
        out.append(char(0x80 | (unit & 0x3F)));
    }
}

} // namespace

void JsonReader::skipBlanks()
{
    while (m_at < m_end && isBlank(*m_at))
        ++m_at;
}

bool JsonReader::atEnd()
{
    skipBlanks();
    return !m_failed && m_at == m_end;
}

bool JsonReader::consume(char c)
{
    skipBlanks();
    if (m_failed || m_at == m_end || *m_at != c)
        return fail();
    ++m_at;
    // Right after an opening bracket no comma is due. This also runs for the ':' of a member,
    // where nextMember() has to undo it.
    m_first = true;
    return true;
}

char JsonReader::peek()
{
    skipBlanks();
    return m_failed || m_at == m_end ? 0 : *m_at;
}

bool JsonReader::nextElement()
{
    const char c = peek();
    if (c == ']') {
        ++m_at;
        // The container just closed was itself an element or member value of the outer level, so
        // the outer level now expects a comma.
        m_first = false;
        return false;
    }
    // A first element is only announced, not checked: for "[,1]" this returns true, and reading
    // the value then fails on the comma.
    if (m_first) {
        m_first = false;
        return c != 0 || fail();
    }
    if (c != ',')
        return fail();
    ++m_at;
    return true;
}

bool JsonReader::nextMember(QByteArrayView *key)
{
    char c = peek();
    if (c == '}') {
        ++m_at;
        m_first = false;
        return false;
    }
    if (!m_first) {
        if (c != ',')
            return fail();
        ++m_at;
        // After a comma only a quote will do, so the trailing comma in {"a":1,} is refused below.
        c = peek();
    }
    m_first = false;
    if (c != '"')
        return fail();
    const auto text = plainString();
    if (!text || !consume(':'))
        return fail();
    // consume(':') has set the flag as if a container had opened; left so, the next member would
    // be expected without its comma.
    m_first = false;
    *key = *text;
    return true;
}

// From the opening quote at m_at: where the closing quote is, and whether
// the text between needs no decoding. Control characters are refused.
bool JsonReader::stringEnd(const char **end, bool *plain)
{
    *plain = true;
    const char *at = m_at + 1;
    while (at < m_end) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            *end = at;
            return true;
        }
        if (c < 0x20)
            return fail();
        if (c == '\\') {
            *plain = false;
            // The character after a backslash is stepped over unseen, so an escaped quote does not
            // end the string.
            if (++at == m_end)
                break;
        } else if (c >= 0x7F) {
            *plain = false;
        }
        ++at;
    }
    return fail();
}

// An escape or a non-ASCII byte gives nullopt without failing the reader, so readString() can
// still take the same value. A missing closing quote or a control character does set m_failed.
std::optional<QByteArrayView> JsonReader::plainString()
{
    if (peek() != '"')
        return std::nullopt;
    const char *end = nullptr;
    bool plain = false;
    if (!stringEnd(&end, &plain) || !plain)
        return std::nullopt;
    // The view points into the input text, so it is valid only as long as that buffer is.
    const QByteArrayView text(m_at + 1, end - m_at - 1);
    m_at = end + 1;
    return text;
}

bool JsonReader::readString(QString *out)
{
    if (peek() != '"')
        return fail();
    const char *end = nullptr;
    bool plain = false;
    if (!stringEnd(&end, &plain))
        return false;
    const auto *from = reinterpret_cast<const unsigned char *>(m_at + 1);
    const auto *stop = reinterpret_cast<const unsigned char *>(end);
    m_at = end + 1;
    // Plain text is pure ASCII, where Latin-1 and UTF-8 agree, so it is converted without the
    // decoding pass below.
    if (plain) {
        *out = QString::fromLatin1(reinterpret_cast<const char *>(from), stop - from);
        return true;
    }
    QByteArray utf8;
    utf8.reserve(stop - from);
    while (from < stop) {
        const unsigned char c = *from;
        if (c >= 0x80) {
            const int length = utf8Sequence(from, stop);
            if (length == 0)
                return fail();
            utf8.append(reinterpret_cast<const char *>(from), length);
            from += length;
            continue;
        }
        if (c != '\\') {
            utf8.append(char(c));
            ++from;
            continue;
        }
        // stringEnd saw a character after every backslash.
        const char escape = char(from[1]);
        from += 2;
        switch (escape) {
        case '"': utf8.append('"'); break;
        case '\\': utf8.append('\\'); break;
        case '/': utf8.append('/'); break;
        case 'b': utf8.append('\b'); break;
        case 'f': utf8.append('\f'); break;
        case 'n': utf8.append('\n'); break;
        case 'r': utf8.append('\r'); break;
        case 't': utf8.append('\t'); break;
        case 'u': {
            // stop is the closing quote, so the four digits cannot be taken from beyond the
            // string.
            if (stop - from < 4)
                return fail();
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(char(from[i]));
                if (digit < 0)
                    return fail();
                unit = char16_t(unit << 4 | digit);
            }
            from += 4;
            // Pairs of escaped surrogates are left to QJsonDocument.
            if (unit >= 0xD800 && unit <= 0xDFFF)
                return fail();
            appendUtf8(utf8, unit);
            break;
        }
        default:
            return fail();
        }
    }
    *out = QString::fromUtf8(utf8);
    return true;
}

bool JsonReader::skipValue(QByteArrayView *text)
{
    const char first = peek();
    const char *start = m_at;
    if (first == 0)
        return fail();
    if (first == '"') {
        const char *end = nullptr;
        bool plain = false;
        if (!stringEnd(&end, &plain))
            return false;
        m_at = end + 1;
    } else if (first == '{' || first == '[') {
        // Both kinds of bracket share one count, so "[1}" passes here as balanced; QJsonDocument
        // refuses it in readValue().
        int depth = 0;
        while (m_at < m_end) {
            const char c = *m_at;
            // Strings are jumped over whole, so the brace inside {"a":"}"} is not counted.
            if (c == '"') {
                const char *end = nullptr;
                bool plain = false;
                if (!stringEnd(&end, &plain))
                    return false;
                m_at = end + 1;
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    break;
            }
        }
        // The text ended before the outermost bracket was closed.
        if (depth != 0)
            return fail();
    } else {
        // A number or a literal: up to the next delimiter.
        while (m_at < m_end && !isBlank(*m_at) && !std::strchr(",]}:", *m_at))
            ++m_at;
    }
    *text = QByteArrayView(start, m_at - start);
    return true;
}

bool JsonReader::readValue(QJsonValue *out)
{
    const char first = peek();
    if (first == '"') {
        QString text;
        if (!readString(&text))
            return false;
        *out = text;
        return true;
    }
    QByteArrayView text;
    if (!skipValue(&text))
        return false;
    if (text == "true" || text == "false" || text == "null") {
        *out = text == "null" ? QJsonValue(QJsonValue::Null) : QJsonValue(text == "true");
        return true;
    }
    const bool compound = first == '{' || first == '[';
    const bool sharable = compound && text.size() <= kSharedTextLimit;
    if (sharable) {
        // The lookup key borrows the input bytes, so a hit costs no copy. Texts match byte for
        // byte: the same object with other blanks is another entry.
        const auto found = m_shared.constFind(QByteArray::fromRawData(text.data(), text.size()));
        if (found != m_shared.constEnd()) {
            *out = found.value();
            return true;
        }
    }
    // QJsonDocument takes only objects and arrays: the value goes in one.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    // A missing value, as in {"a":}, gives an empty text and so the valid array "[]"; only the
    // size check catches it.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return fail();
    *out = document.array().first();
    // The stored key is a copy of its own, independent of the input buffer. Once the table is
    // full, nothing is evicted and new texts are simply parsed each time.
    if (sharable && m_shared.size() < kSharedCount)
        m_shared.insert(text.toByteArray(), *out);
    return true;
}
