#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <optional>

// A forward-only reader of JSON text (UTF-8) for the large answers whose
// records go straight into a model: no document is built, strings are read
// where they stand.
//
// It takes a strict subset of what QJsonDocument takes: anything it does not
// read plainly (an unknown escape, a "\u" escape of a surrogate, a control
// character or broken UTF-8 in a string, a syntax error) makes it fail, and
// the caller then parses the same text with QJsonDocument, which decides. So
// what it accepts reads exactly as QJsonDocument reads it, and what it refuses
// costs a second parse, never a different result.
class JsonReader
{
public:
    explicit JsonReader(QByteArrayView text) : m_at(text.data()), m_end(text.data() + text.size()) { }

    bool failed() const { return m_failed; }
    // Where the reader stands: the text of a value is what lies between the
    // positions before and after reading it (blanks before it included).
    const char *position() const { return m_at; }
    // Only blanks are left (and nothing failed).
    bool atEnd();

    // '[' or '{' is next: consumed, true.
    bool beginArray() { return consume('['); }
    bool beginObject() { return consume('{'); }
    // Inside an array: true when an element follows (the comma before it is
    // consumed); false at the closing ']' (consumed) or when the text breaks.
    bool nextElement();
    // Inside an object: true with the member's key when a member follows (up
    // to and with its ':'); false at the closing '}' (consumed) or a break. A
    // key written with escapes is refused.
    bool nextMember(QByteArrayView *key);
    // What the next value is, by its first character: '"', '{', '[', 't',
    // 'f', 'n', or '-'/digit for a number; 0 at the end.
    char peek();

    // A string value whose text needs no decoding (printable ASCII, no
    // escape): its bytes between the quotes, consumed. nullopt (nothing
    // consumed) when the next value is another string or no string.
    std::optional<QByteArrayView> plainString();
    // The next value as a string, decoded.
    bool readString(QString *out);
    // The next value, whatever it is. Numbers, objects and arrays are handed
    // to QJsonDocument as they are written; objects and arrays that come
    // again with the same text are read once and shared.
    bool readValue(QJsonValue *out);

private:
    // The next value's text, found by its brackets and quotes only: what it
    // holds is left to QJsonDocument.
    bool skipValue(QByteArrayView *text);
    void skipBlanks();
    bool consume(char c);
    bool fail()
    {
        m_failed = true;
        return false;
    }
    bool stringEnd(const char **end, bool *plain);

    const char *m_at;
    const char *m_end;
    bool m_failed = false;
    bool m_first = true;
    QHash<QByteArray, QJsonValue> m_shared;
};
