/*
 * Checks how a chat message becomes what its bubble shows: the roles MessageListModel derives from
 * JSON, the state MessageBubbleState computes from its inputs, the rich text MarkdownText produces
 * and the pictures NetworkImageProvider loads. One local server is started and one CSV uploaded
 * before the first test, and the file-opening tests share that upload. URLs meant for the desktop
 * go to a replaced opener that records them in m_opened, which is reset after each test so that
 * counts start at zero. The rule tests are table driven: a _data method supplies the rows for the
 * method of the same name.
 */
#include "core/desktop_share.h"
#include "core/navigator.h"
#include "core/network_images.h"
#include "core/records.h"
#include "core/theme_service.h"
#include "core/markdown_text.h"
#include "features/chat/message_bubble.h"
#include "features/chat/message_list_model.h"
#include "log_capture.h"
#include "media_samples.h"

#include <QJsonDocument>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

// Text that is not a JSON object gives an empty object instead of an error, so a malformed row
// would look like a message without any keys.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The model's roles for a single message.
QVariant role(const QJsonObject &message, MessageListModel::Role role,
              const QString &me = QStringLiteral("me"), const QString &chatType = {})
{
    // A fresh model for each call keeps one row's context and messages from reaching the next.
    MessageListModel model;
    // Watches the model while it is filled and reports a broken index or signal contract as a
    // failure of the running test. It is declared after the model, so it is destroyed first and
    // never watches a dead one.
    QAbstractItemModelTester modelTester(&model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setContext(me, chatType);
    model.setMessages({message});
    // Only one message was set, so row 0 is the one asked about.
    return model.data(model.index(0), role);
}

// The first run of text that contains the needle, with its format.
std::optional<QTextCharFormat> formatOf(const QTextDocument &doc, const QString &needle)
{
    // Walks blocks and their fragments in document order. A fragment is a run with a single
    // format, so the needle must lie inside one run: in a quotation "цитата с **силой**" the words
    // "цитата" and "силой" are found separately, but "с силой" is not.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.text().contains(needle))
                return fragment.charFormat();
        }
    }
    // Lets a caller tell missing text from text with a default format; callers check the result
    // before they read it, or dereference it where the text must be there.
    return std::nullopt;
}

// The rich text of all blocks, one after the other.
QString blocksText(const QVariantList &blocks)
{
    // A block without an "html" entry adds an empty string, so the result is empty when there are
    // no blocks.
    QString html;
    for (const QVariant &block : blocks)
        html += block.toMap().value(QStringLiteral("html")).toString();
    return html;
}

// What the replaced opener has been given, and what it replies.
struct Opened
{
    QList<QUrl> urls;
    // True plays a desktop that accepted the URL; openFileFailureShowsNotice sets it to false to
    // play one with no suitable application.
    bool answer = true;
};

} // namespace

class TestMessageBubble : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void kindToDraw_data();
    void kindToDraw();
    void timeLabel_data();
    void timeLabel();
    void mine_data();
    void mine();
    void deleted_data();
    void deleted();
    void fileCard_data();
    void fileCard();
    void bubbleColours_data();
    void bubbleColours();
    void translationIsShownAndMarked();
    void markdownStyles();
    void quotationHasItalicDimTextAndBar();
    void markupAndPicturesInTextAreInert();
    void captionLinksAreDrawnButInert();
    void linksOpenOnlyForWebAndMail_data();
    void linksOpenOnlyForWebAndMail();
    void stickerAddress_data();
    void stickerAddress();
    void imageSourceWhileUploading();
    void openFileDownloadsWithoutTokenAndOpens();
    void openFileFailureShowsNotice();
    void networkPicturesScaleCacheAndReportFailures();

private:
    // Declared before the profile, so it is destroyed after it and the address the profile was
    // given stays served for the profile's whole life.
    ReferenceServer m_server;
    // Held by pointer because it takes the server's address and so is built only after the server
    // has started.
    std::unique_ptr<TestProfile> m_profile;
    QTemporaryDir m_dir;
    Opened m_opened;
    // The uploaded bytes, kept to compare with what openFile writes to disk.
    QByteArray m_sheet;
    QString m_sheetKey;
};

void TestMessageBubble::initTestCase()
{
    // A failed check here returns at once, and Qt Test then runs none of the tests, which could
    // not work without the server, the sign-in and the upload.
    QVERIFY(m_server.start());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    QVERIFY(MediaSamples::signIn(m_server, QStringLiteral("+79990007101")));
    // One round is 8 + 11 + 13 = 32 bytes in UTF-8, header included, so the sheet has 6400 bytes.
    // The Cyrillic names make it differ from its length in characters.
    m_sheet = QByteArray("id;name\n1;Анна\n2;Борис\n").repeated(200);
    const QString path = m_dir.filePath(QStringLiteral("sheet.csv"));
    QVERIFY(MediaSamples::writeFile(path, m_sheet));
    m_sheetKey = MediaSamples::upload(path, QStringLiteral("sheet.csv"));
    QVERIFY(!m_sheetKey.isEmpty());
    // Stays in place for the whole run. The lambda writes to this object's m_opened, and its
    // return value is what the code under test takes as the desktop's reply.
    DesktopShare::setOpenerForTesting([this](const QUrl &url) {
        m_opened.urls.append(url);
        return m_opened.answer;
    });
}

void TestMessageBubble::cleanup()
{
    // Qt Test calls this after each test function and also after each data row, so the exact
    // counts in linksOpenOnlyForWebAndMail hold per row. It also turns the reply back to true
    // after a test that refused.
    m_opened = {};
}

void TestMessageBubble::kindToDraw_data()
{
    QTest::addColumn<QString>("type"); // null: no "type" key
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("kind");
    // The extension outranks the declared type and is matched without regard to case.
    QTest::newRow("FILE ending in .PNG is a picture") << "FILE"
                                                      << "k1/scan.PNG"
                                                      << "IMAGE";
    QTest::newRow("VOICE ending in .mp4 is a video") << "VOICE"
                                                     << "a.mp4"
                                                     << "VIDEO";
    // The exception to that: a video note keeps its own kind, although the same extension turns
    // VOICE into VIDEO.
    QTest::newRow("VIDEO_NOTE with .mp4 stays a circle") << "VIDEO_NOTE"
                                                         << "n.mp4"
                                                         << "VIDEO_NOTE";
    QTest::newRow("VIDEO_NOTE with .MOV stays a circle") << "VIDEO_NOTE"
                                                         << "n.MOV"
                                                         << "VIDEO_NOTE";
    // The extension wins between media types too, not just over the general FILE.
    QTest::newRow("IMAGE ending in .wav is a voice") << "IMAGE"
                                                     << "x.wav"
                                                     << "VOICE";
    QTest::newRow("VIDEO ending in .mkv") << "VIDEO"
                                          << "movie.mkv"
                                          << "VIDEO";
    QTest::newRow("FILE .jpeg") << "FILE"
                                << "http://h/p/photo.jpeg"
                                << "IMAGE";
    // An extension that names no picture, video or voice leaves the declared type alone.
    QTest::newRow("FILE .pdf is kept") << "FILE"
                                       << "doc.pdf"
                                       << "FILE";
    QTest::newRow("VIDEO without extension is kept") << "VIDEO"
                                                     << "abc"
                                                     << "VIDEO";
    // The content of a text message is its wording, so a sentence that happens to end in ".png"
    // must not turn into a picture.
    QTest::newRow("TEXT is never re-derived") << "TEXT"
                                              << "look.png"
                                              << "TEXT";
    QTest::newRow("STICKER is never re-derived") << "STICKER"
                                                 << "s.mp4"
                                                 << "STICKER";
    // QString() is null, not merely empty, and that is what tells kindToDraw to leave the key out.
    QTest::newRow("no type is text") << QString() << "hello.gif"
                                     << "TEXT";
}

void TestMessageBubble::kindToDraw()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, kind);
    QJsonObject message{{"id", "1"}, {"content", content}};
    // An inserted null string would still create the key, and the row for a message without a type
    // would test something else.
    if (!type.isNull())
        message.insert(QStringLiteral("type"), type);
    QCOMPARE(role(message, MessageListModel::KindRole).toString(), kind);
}

void TestMessageBubble::timeLabel_data()
{
    QTest::addColumn<QJsonValue>("createdAt"); // undefined: missing
    QTest::addColumn<QString>("label"); // "now": the current time
    // Built in the machine's local time zone, so the expected labels hold wherever the test runs.
    const QDateTime local(QDate(2024, 5, 1), QTime(12, 34, 56));
    QTest::newRow("missing gives now") << QJsonValue(QJsonValue::Undefined) << "now";
    QTest::newRow("null gives now") << QJsonValue(QJsonValue::Null) << "now";
    QTest::newRow("unparsable") << QJsonValue("вчера вечером") << "--:--";
    // Only strings are parsed; a number is not read as a count of seconds, and the label falls
    // back to dashes.
    QTest::newRow("a number does not parse") << QJsonValue(1714560000) << "--:--";
    // Without a zone suffix the text is already local time. Seconds and fractions are cut off, not
    // rounded: 12:34:56 shows as 12:34.
    QTest::newRow("local ISO") << QJsonValue("2024-05-01T12:34:56.123456") << "12:34";
    // The text is the same moment written in UTC, so the label must come back to 12:34 after
    // conversion, whatever the offset of this machine.
    QTest::newRow("UTC becomes local")
        << QJsonValue(local.toUTC().toString(Qt::ISODate)) << local.toString("HH:mm");
}

void TestMessageBubble::timeLabel()
{
    QFETCH(QJsonValue, createdAt);
    QFETCH(QString, label);
    QJsonObject message{{"id", "1"}, {"type", "TEXT"}, {"content", "x"}};
    // Keeps two cases apart: an undefined value leaves the key out, while a null value is stored
    // as JSON null. Both must give the current time.
    if (!createdAt.isUndefined())
        message.insert(QStringLiteral("createdAt"), createdAt);
    // The clock is read on both sides of the call, because the minute may change in between. If it
    // was 12:34 before and the label says 12:35, the second reading still matches.
    const QString before = QDateTime::currentDateTime().toString("HH:mm");
    const QString shown = role(message, MessageListModel::TimeLabelRole).toString();
    const QString after = QDateTime::currentDateTime().toString("HH:mm");
    if (label == QLatin1String("now"))
        QVERIFY2(shown == before || shown == after, qPrintable(shown));
    else
        QCOMPARE(shown, label);
}

void TestMessageBubble::mine_data()
{
    QTest::addColumn<QString>("chatType");
    QTest::addColumn<QJsonValue>("senderId");
    QTest::addColumn<bool>("mine");
    QTest::newRow("own in private chat") << "PRIVATE" << QJsonValue("42") << true;
    // The user id is the string "42" and the sender here is the number 42; the comparison must not
    // depend on the JSON type.
    QTest::newRow("number id is the same user") << "GROUP" << QJsonValue(42) << true;
    QTest::newRow("someone else") << "PRIVATE" << QJsonValue("7") << false;
    // A default QJsonValue is null, which mine() takes as the sign to leave out "senderId".
    QTest::newRow("missing sender") << "PRIVATE" << QJsonValue() << false;
    // Posts in a channel are not drawn as own, even when the sender id matches.
    QTest::newRow("own post in a channel") << "CHANNEL" << QJsonValue("42") << false;
}

void TestMessageBubble::mine()
{
    QFETCH(QString, chatType);
    QFETCH(QJsonValue, senderId);
    QFETCH(bool, mine);
    QJsonObject message{{"id", "1"}, {"content", "x"}};
    if (!senderId.isNull())
        message.insert(QStringLiteral("senderId"), senderId);
    const bool fromModel
        = role(message, MessageListModel::MineRole, QStringLiteral("42"), chatType).toBool();
    QCOMPARE(fromModel, mine);

    // The bubble applies the channel rule too, whatever it is handed.
    MessageBubbleState bubble;
    // Handed true on purpose in every row, so that only the chat type can turn the answer to
    // false.
    bubble.setMine(true);
    bubble.setChatType(chatType);
    QCOMPARE(bubble.isMine(), chatType != QLatin1String("CHANNEL"));
}

void TestMessageBubble::deleted_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("isDeleted true") << QByteArray(R"({"isDeleted":true,"content":"hi"})") << true;
    // A number counts as a flag, with 1 as true and 0 as false, but the string "true" further down
    // does not.
    QTest::newRow("isDeleted 1") << QByteArray(R"({"isDeleted":1,"content":"hi"})") << true;
    // The placeholder wording alone marks a message as deleted, even with no flag present.
    QTest::newRow("deleted content") << QByteArray(R"({"content":"Сообщение удалено"})") << true;
    QTest::newRow("isDeleted false")
        << QByteArray(R"({"isDeleted":false,"content":"hi"})") << false;
    QTest::newRow("isDeleted 0") << QByteArray(R"({"isDeleted":0,"content":"hi"})") << false;
    QTest::newRow("isDeleted text")
        << QByteArray(R"({"isDeleted":"true","content":"hi"})") << false;
    QTest::newRow("nothing") << QByteArray(R"({"content":"hi"})") << false;
}

void TestMessageBubble::deleted()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, deleted);
    QCOMPARE(role(parse(json.constData()), MessageListModel::DeletedRole).toBool(), deleted);
}

void TestMessageBubble::fileCard_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("mine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QColor>("color");
    // One colour for each group of extensions. Grey and blue double as the fallback for other
    // files, where the colour depends on whose message it is.
    const QColor red(0xE5, 0x39, 0x35), blue(0x1E, 0x88, 0xE5), green(0x43, 0xA0, 0x47),
        orange(0xFB, 0x8C, 0x00), purple(0x8E, 0x24, 0xAA), grey(0xCF, 0xD8, 0xDC);
    // Only the part after the last dot counts as the extension; the earlier dots stay in the name,
    // and the label is in upper case.
    QTest::newRow("two dots, .XLSX")
        << "report.2024.final.XLSX" << false << "report.2024.final.XLSX"
        << "XLSX"
        << "table_chart" << green;
    // The folders of the key are dropped from the name shown: "k/abc/contract.pdf" becomes
    // "contract.pdf".
    QTest::newRow("key with folder") << "k/abc/contract.pdf" << true << "contract.pdf"
                                     << "PDF"
                                     << "picture_as_pdf" << red;
    QTest::newRow("docx") << "notes.docx" << false << "notes.docx"
                          << "DOCX"
                          << "description" << blue;
    QTest::newRow("csv") << "a.csv" << true << "a.csv"
                         << "CSV"
                         << "table_chart" << green;
    QTest::newRow("7z") << "backup.7z" << false << "backup.7z"
                        << "7Z"
                        << "folder_zip" << orange;
    QTest::newRow("m4a") << "song.m4a" << false << "song.m4a"
                         << "M4A"
                         << "audio_file" << purple;
    QTest::newRow("other, own") << "build.apk" << true << "build.apk"
                                << "APK"
                                << "insert_drive_file" << grey;
    QTest::newRow("other, theirs") << "build.apk" << false << "build.apk"
                                   << "APK"
                                   << "insert_drive_file" << blue;
    // Without a dot there is no label at all, and the icon and colour are those of any other file.
    QTest::newRow("no extension") << "README" << false << "README"
                                  << ""
                                  << "insert_drive_file" << blue;
}

void TestMessageBubble::fileCard()
{
    QFETCH(QString, content);
    QFETCH(bool, mine);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, icon);
    QFETCH(QColor, color);
    MessageBubbleState bubble;
    // The state is filled directly, without a model, so the card is shown to follow from kind,
    // content and ownership alone.
    bubble.setKind(QStringLiteral("FILE"));
    bubble.setContent(content);
    bubble.setMine(mine);
    QCOMPARE(bubble.fileName(), name);
    QCOMPARE(bubble.fileExtensionLabel(), label);
    QCOMPARE(bubble.fileIcon(), icon);
    QCOMPARE(bubble.fileIconColor(), color);
}

void TestMessageBubble::bubbleColours_data()
{
    QTest::addColumn<bool>("mine");
    QTest::addColumn<int>("accent");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QRgb>("bubble");
    QTest::addColumn<QRgb>("text");
    // Colours are written with their alpha byte first, and the leading FF means opaque. The
    // comparison uses rgba(), so a translucent colour with the right shade would fail.
    const QRgb white = 0xFFFFFFFF, nearBlack = 0xFF1A1A1A;
    QTest::newRow("own blue") << true << 0 << true << QRgb(0xFF2B5278) << white;
    QTest::newRow("own green") << true << 1 << false << QRgb(0xFF2B5240) << white;
    QTest::newRow("own purple") << true << 2 << true << QRgb(0xFF3D2B52) << white;
    QTest::newRow("own orange") << true << 3 << false << QRgb(0xFF524E2B) << white;
    QTest::newRow("own pink") << true << 4 << true << QRgb(0xFF522B3D) << white;
    QTest::newRow("own cyan") << true << 5 << false << QRgb(0xFF2B4F52) << white;
    // An accent outside the known 0 to 5 falls back to the same colour as accent 5.
    QTest::newRow("own, accent out of range") << true << 9 << true << QRgb(0xFF2B4F52) << white;
    QTest::newRow("theirs, dark") << false << 0 << true << QRgb(0xFF182533) << white;
    // Text turns dark only here: own bubbles keep white text in both themes, since their
    // backgrounds are dark in both.
    QTest::newRow("theirs, light") << false << 3 << false << white << nearBlack;
}

void TestMessageBubble::bubbleColours()
{
    QFETCH(bool, mine);
    QFETCH(int, accent);
    QFETCH(bool, dark);
    QFETCH(QRgb, bubble);
    QFETCH(QRgb, text);
    QCOMPARE(MessageBubbleState::bubbleColor(mine, accent, dark).rgba(), bubble);
    QCOMPARE(MessageBubbleState::textColor(mine, dark).rgba(), text);
}

void TestMessageBubble::translationIsShownAndMarked()
{
    MessageBubbleState bubble;
    bubble.setContent(QStringLiteral("Привет"));
    // Attached after the content is set, so that it counts only what setTranslation causes.
    QSignalSpy changed(&bubble, &MessageBubbleState::inputChanged);
    QVERIFY(!bubble.isTranslated());
    QVERIFY(blocksText(bubble.textBlocks()).contains(QStringLiteral("Привет")));

    bubble.setTranslation(QStringLiteral("Hello"));
    // One change of input must give exactly one signal; more would make the bindings that depend
    // on it work again for nothing.
    QCOMPARE(changed.count(), 1);
    QVERIFY(bubble.isTranslated());
    QCOMPARE(bubble.shownText(), QStringLiteral("Hello"));
    QVERIFY(blocksText(bubble.textBlocks()).contains(QStringLiteral("Hello")));
    QCOMPARE(bubble.translatedMarker(), QStringLiteral("ПЕРЕВЕДЕНО"));

    // An empty translation means none: the bubble returns to the original text, which
    // setTranslation has not overwritten.
    bubble.setTranslation(QString());
    QVERIFY(!bubble.isTranslated());
    QCOMPARE(bubble.shownText(), QStringLiteral("Привет"));
}

void TestMessageBubble::markdownStyles()
{
    MarkdownText::Style style;
    style.text = QColor(0x10, 0x20, 0x30);
    style.link = QColor(0x1A, 0x73, 0xE8);
    QTextDocument doc;
    // The markup is loaded into a QTextDocument and checked by its resulting formats, so the test
    // depends on how the text will look and not on which tags were written.
    doc.setHtml(MarkdownText::toRichText(
        QStringLiteral("Это **жирный**, *наклонный*, _тоже наклонный_ и "
                       "[ссылка](https://example.com/a?b=1&c=2) 😀\nвторая строка"),
        style));

    const auto bold = formatOf(doc, QStringLiteral("жирный"));
    QVERIFY(bold);
    QVERIFY(bold->fontWeight() >= QFont::Bold);
    QVERIFY(!bold->fontItalic());
    QCOMPARE(bold->foreground().color(), style.text);

    // The first hit for "наклонный" is the phrase in asterisks, while "тоже" occurs only in the
    // one in underscores, so both spellings are covered.
    for (const QString &word : {QStringLiteral("наклонный"), QStringLiteral("тоже")}) {
        const auto italic = formatOf(doc, word);
        QVERIFY(italic);
        QVERIFY(italic->fontItalic());
        // A single underscore means italic here, not underline.
        QVERIFY2(!italic->fontUnderline(), qPrintable(word));
    }

    const auto link = formatOf(doc, QStringLiteral("ссылка"));
    QVERIFY(link);
    QVERIFY(link->isAnchor());
    // The address holds an ampersand, which has to be escaped inside HTML. It must come back as a
    // single "&", neither doubled nor left as an entity.
    QCOMPARE(link->anchorHref(), QStringLiteral("https://example.com/a?b=1&c=2"));
    QVERIFY(link->fontUnderline());
    QCOMPARE(link->foreground().color(), style.link);

    const auto body = formatOf(doc, QStringLiteral("Это"));
    QVERIFY(body);
    QCOMPARE(body->font().pixelSize(), 15);
    // The emoji font has to be in the family list of ordinary text, as emoji are typed within it.
    QVERIFY(body->fontFamilies().toStringList().contains(QStringLiteral("Noto Color Emoji")));

    // A typed new line stays a new line.
    QVERIFY2(doc.toPlainText().contains(QStringLiteral("😀\nвторая")),
             qPrintable(doc.toPlainText()));
}

void TestMessageBubble::quotationHasItalicDimTextAndBar()
{
    MarkdownText::Style style;
    style.quote = QColor(0xB0, 0xB8, 0xC0);
    // Blank lines end the quotation on both sides, while the nested "> >" line belongs to the same
    // quotation and does not start a block of its own.
    const auto blocks = MarkdownText::toBlocks(
        QStringLiteral("До цитаты\n\n> цитата с **силой**\n> > и вложенная\n\nПосле"), style);
    // Text, the quotation (with the bar), text.
    QCOMPARE(blocks.size(), 3);
    QCOMPARE(blocks.at(0).quote, false);
    QCOMPARE(blocks.at(1).quote, true);
    QCOMPARE(blocks.at(2).quote, false);

    QTextDocument quote;
    quote.setHtml(blocks.at(1).html);
    const auto quoted = formatOf(quote, QStringLiteral("цитата"));
    QVERIFY(quoted);
    QVERIFY(quoted->fontItalic());
    QCOMPARE(quoted->foreground().color(), style.quote);
    const auto strong = formatOf(quote, QStringLiteral("силой"));
    QVERIFY(strong);
    // Bold adds to the italic of the quotation and does not replace it.
    QVERIFY(strong->fontItalic());
    QVERIFY(strong->fontWeight() >= QFont::Bold);
    QVERIFY(formatOf(quote, QStringLiteral("вложенная")));

    QTextDocument after;
    after.setHtml(blocks.at(2).html);
    // The quotation's style must not leak into the paragraph after it.
    QVERIFY(!formatOf(after, QStringLiteral("После"))->fontItalic());

    // The bubble's bar: a dimmer shade of its text on its background.
    MessageBubbleState bubble;
    bubble.setContent(QStringLiteral("> цитата"));
    const QVariantList list = bubble.textBlocks();
    QCOMPARE(list.size(), 1);
    QVERIFY(list.first().toMap().value(QStringLiteral("quote")).toBool());
    // The bar has to differ from both colours, or it would vanish into the background or look like
    // text.
    QVERIFY(bubble.quoteBarColor() != bubble.textColor());
    QVERIFY(bubble.quoteBarColor() != bubble.bubbleColor());
    QCOMPARE(MarkdownText::kQuoteBarWidth, 4);
}

void TestMessageBubble::markupAndPicturesInTextAreInert()
{
    MarkdownText::Style style;
    QTextDocument doc;
    // Three kinds of input with three outcomes: typed tags stay visible as characters, a Markdown
    // picture leaves just its description, and entities are decoded, so "&amp; &#x41;" reads "&
    // A".
    doc.setHtml(
        MarkdownText::toRichText(QStringLiteral("<b>not bold</b> <img src=\"http://x/t.png\"> "
                                                "![кот](http://127.0.0.1:9/cat.png) &amp; &#x41;"),
                                 style));
    QVERIFY(doc.toPlainText().contains(QStringLiteral("<b>not bold</b>")));
    QVERIFY(doc.toPlainText().contains(QStringLiteral("<img src=\"http://x/t.png\">")));
    QVERIFY(doc.toPlainText().contains(QStringLiteral("кот")));
    QVERIFY(doc.toPlainText().contains(QStringLiteral("& A")));
    // Had the typed tag been taken as markup, this run would be bold.
    const auto notBold = formatOf(doc, QStringLiteral("not bold"));
    QVERIFY(notBold);
    QVERIFY(notBold->fontWeight() < QFont::Bold);
    // A QTextDocument holds an inline picture as a fragment with an image format. Finding none
    // proves that displaying the text cannot make it fetch an address chosen by the sender.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
    // Text of nothing but white space gives an empty result, not an empty paragraph that would
    // take up room.
    QVERIFY(MarkdownText::toRichText(QStringLiteral("  \n "), style).isEmpty());
}

void TestMessageBubble::captionLinksAreDrawnButInert()
{
    MessageBubbleState bubble;
    bubble.setKind(QStringLiteral("IMAGE"));
    bubble.setContent(QStringLiteral("k.png"));
    bubble.setCaption(QStringLiteral("**Море** и [карта](https://maps.example.org)"));
    QTextDocument doc;
    doc.setHtml(blocksText(bubble.captionBlocks()));
    const auto link = formatOf(doc, QStringLiteral("карта"));
    QVERIFY(link);
    // The link has the underline and colour of a link but no target, so a click on the caption has
    // nothing to follow.
    QVERIFY(!link->isAnchor());
    QVERIFY(link->anchorHref().isEmpty());
    QVERIFY(link->fontUnderline());
    // The colour depends on the theme, so the expected value is taken for the theme in force now.
    QCOMPARE(link->foreground().color(),
             MessageBubbleState::linkColor(false, ThemeService::instance().isDark()));
    QVERIFY(formatOf(doc, QStringLiteral("Море"))->fontWeight() >= QFont::Bold);
    // Captions are set one pixel smaller than message text, which markdownStyles expects at 15.
    QCOMPARE(formatOf(doc, QStringLiteral("Море"))->font().pixelSize(), 14);

    bubble.setCaption(QStringLiteral("   "));
    QVERIFY(bubble.captionBlocks().isEmpty());
}

void TestMessageBubble::linksOpenOnlyForWebAndMail_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/x?y=1" << true;
    QTest::newRow("http") << "http://example.com" << true;
    // QUrl lower-cases the scheme and the host when it parses, so the check on the scheme must
    // accept this spelling as well.
    QTest::newRow("upper-case scheme") << "HTTPS://EXAMPLE.COM" << true;
    QTest::newRow("mailto") << "mailto:anna@example.com" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "nimbomessenger://chat/1" << false;
    QTest::newRow("ftp") << "ftp://example.com/a" << false;
    QTest::newRow("relative") << "/files/abc" << false;
    // A permitted scheme is not enough: a web link also needs a host, and a mail link an address.
    QTest::newRow("http without host") << "http://" << false;
    QTest::newRow("empty mailto") << "mailto:" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMessageBubble::linksOpenOnlyForWebAndMail()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    MessageBubbleState bubble;
    QCOMPARE(bubble.openLink(link), opens);
    // Checks the effect along with the return value: a refused link must not reach the opener at
    // all.
    QCOMPARE(m_opened.urls.size(), opens ? 1 : 0);
    // The list is empty for a refused link, and first() may not be called on an empty list.
    if (opens)
        QCOMPARE(m_opened.urls.first(), QUrl(link));
}

void TestMessageBubble::stickerAddress_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("address"); // "base" stands for the server's address
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("animated");
    QTest::newRow("empty") << ""
                           << "" << false << false;
    // The placeholder of a deleted message is not a key, so no address may be built from it.
    QTest::newRow("deleted text") << "Сообщение удалено"
                                  << "" << false << false;
    QTest::newRow("key") << "abc.webp"
                         << "base/files/abc.webp" << false << false;
    // A full address is used as it is; only a bare key is put behind the server's "/files/".
    QTest::newRow("address") << "https://cdn.example.com/s/1.png"
                             << "https://cdn.example.com/s/1.png" << false << false;
    // The extension is recognised in upper case, but the key keeps its spelling in the address.
    QTest::newRow("video key") << "clip.MP4"
                               << "base/files/clip.MP4" << true << false;
    QTest::newRow("mov address") << "http://h/a.mov"
                                 << "http://h/a.mov" << true << false;
    // A GIF is animated without being a video; no row has both flags set.
    QTest::newRow("gif") << "wave.gif"
                         << "base/files/wave.gif" << false << true;
}

void TestMessageBubble::stickerAddress()
{
    QFETCH(QString, key);
    QFETCH(QString, address);
    QFETCH(bool, video);
    QFETCH(bool, animated);
    // The server's address is known only at run time. Every "base" in the column is replaced, so a
    // new row must not use that word elsewhere in its address.
    address.replace(QStringLiteral("base"), m_server.url().toString());
    MessageBubbleState bubble;
    bubble.setKind(QStringLiteral("STICKER"));
    bubble.setContent(key);
    QCOMPARE(bubble.stickerUrl(), address);
    QCOMPARE(bubble.stickerMissing(), address.isEmpty());
    QCOMPARE(bubble.stickerIsVideo(), video);
    QCOMPARE(bubble.stickerIsAnimated(), animated);
}

void TestMessageBubble::imageSourceWhileUploading()
{
    const QString local = m_dir.filePath(QStringLiteral("p.jpg"));
    // The record of a message still being sent, whose attachment is a path on this machine. No
    // file is written at that path, as only the resulting address is checked.
    const QJsonObject temp = Records::tempAttachmentMessage(
        QStringLiteral("temp_1_0"), QStringLiteral("me"), QStringLiteral("IMAGE"), local,
        std::nullopt, QStringLiteral("2024-05-01T10:00:00.000000"));
    MessageBubbleState bubble;
    bubble.setRecord(temp.toVariantMap());
    bubble.setKind(QStringLiteral("IMAGE"));
    bubble.setContent(local);
    bubble.setUploading(true);
    QVERIFY(bubble.showsLocalFile());
    QCOMPARE(bubble.imageSource(), QUrl::fromLocalFile(local));

    // The server's copy: the picture through the cache, for its address.
    bubble.setUploading(false);
    bubble.setContent(QStringLiteral("abc.jpg"));
    QVERIFY(!bubble.showsLocalFile());
    const QString address = m_server.url().toString() + QStringLiteral("/files/abc.jpg");
    QCOMPARE(bubble.mediaUrl(), address);
    QCOMPARE(bubble.imageSource().scheme(), QStringLiteral("image"));
    // The path of an image URL begins with a slash that is not part of the provider's id, so it is
    // cut off before the id is turned back into the address.
    QCOMPARE(NetworkImages::addressOf(bubble.imageSource().path().mid(1)), address);
}

void TestMessageBubble::openFileDownloadsWithoutTokenAndOpens()
{
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    const QString url = UploadService::getPublicUrl(m_sheetKey);
    // A name from server data never leaves the temporary folder.
    const QString name = QStringLiteral("../../таблица.csv");
    QVERIFY(awaitTask(MessageBubbleState::openFile(url, name)));
    QCOMPARE(m_opened.urls.size(), 1);
    const QString path = m_opened.urls.first().toLocalFile();
    // Both sides are made absolute in the same way, so that a difference in how the folder is
    // written does not count.
    QCOMPARE(QFileInfo(path).dir().absolutePath(),
             QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).absolutePath());
    // The slashes have become underscores and the leading dots are gone, so the name can neither
    // climb out of the folder nor be a hidden file.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("_.._таблица.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_sheet);
    QCOMPARE(notices.count(), 0);
    // The file lies in the shared temporary folder, not in m_dir, so nothing else would remove it.
    file.remove();
}

void TestMessageBubble::openFileFailureShowsNotice()
{
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    LogCapture log;
    const QString url = m_server.url().toString() + QStringLiteral("/files/missing.pdf");
    QVERIFY(!awaitTask(MessageBubbleState::openFile(url, QStringLiteral("missing.pdf"))));
    // After a failed download there is nothing to show, so the opener must not have been called.
    QCOMPARE(m_opened.urls.size(), 0);
    QCOMPARE(notices.count(), 1);
    QVERIFY2(
        notices.last().at(0).toString().startsWith(QStringLiteral("Ошибка при открытии: HTTP 404")),
        qPrintable(notices.last().at(0).toString()));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Failure));
    // A failed download must not leave a file under the final name.
    QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                           + "/missing.pdf"));

    // Downloaded, but no application takes it.
    m_opened.answer = false;
    QVERIFY(!awaitTask(MessageBubbleState::openFile(UploadService::getPublicUrl(m_sheetKey),
                                                    QStringLiteral("sheet.csv"))));
    QCOMPARE(notices.count(), 2);
    QVERIFY(notices.last().at(0).toString().startsWith(QStringLiteral("Ошибка при открытии: ")));
}

void TestMessageBubble::networkPicturesScaleCacheAndReportFailures()
{
    const QString path = m_dir.filePath(QStringLiteral("big.png"));
    // The sides are in the ratio 3 to 2, which makes the scaled sizes below easy to work out.
    QVERIFY(MediaSamples::writeFile(path, MediaSamples::encoded(MediaSamples::picture(1200, 800))));
    const QString key = MediaSamples::upload(path, QStringLiteral("big.png"));
    QVERIFY(!key.isEmpty());
    const QString address = UploadService::getPublicUrl(key);

    NetworkImageProvider provider;
    // Asks the provider as Qt Quick would: the id is the path of the image URL without its leading
    // slash. The test owns the response and the texture factory, hence the unique pointers.
    auto load = [&](const QString &url, const QSize &size) {
        const QString id = NetworkImages::source(url).path().mid(1);
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        // QVERIFY returns without a value when it fails, which would not compile in a lambda that
        // returns a pair, so it gets one of its own. On a timeout only that inner lambda ends, and
        // the lines below still run.
        [&] { QVERIFY(finished.wait(10000)); }();
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        return std::make_pair(response->errorString(), texture ? texture->image() : QImage());
    };

    // Scaled down to the requested width, keeping the aspect ratio.
    const auto [error, image] = load(address, QSize(500, 0));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(image.size(), QSize(500, 333));

    // Served from the disk cache while the server does not answer.
    m_server.pause();
    const auto [cachedError, cached] = load(address, QSize(300, 0));
    // Resumed before the checks, because a failed check returns from the test and would leave the
    // server paused for whatever comes next.
    m_server.resume();
    QVERIFY2(cachedError.isEmpty(), qPrintable(cachedError));
    QCOMPARE(cached.width(), 300);

    // A failure is logged with the address and kept for the failure drawing.
    LogCapture log;
    const QString missing = m_server.url().toString() + QStringLiteral("/files/none.png");
    // An invalid size asks for the picture unscaled.
    const auto [failure, nothing] = load(missing, QSize());
    QCOMPARE(failure, QStringLiteral("HTTP 404"));
    QVERIFY(nothing.isNull());
    QVERIFY(log.contains(QStringLiteral("🖼️ [IMAGE_FAIL] Ошибка загрузки: ")
                         + missing + QStringLiteral(" | Error: HTTP 404")));
    // This bubble took no part in the loading and is given only the address, so the failure must
    // be kept by address outside any one bubble.
    MessageBubbleState bubble;
    QCOMPARE(bubble.imageErrorText(missing), QStringLiteral("Ошибка: HTTP 404"));
}

// Supplies main() with an application object. The include below it is needed because a Q_OBJECT
// class defined in a source file has its generated code compiled along with that file.
QTEST_MAIN(TestMessageBubble)
#include "tst_message_bubble.moc"
