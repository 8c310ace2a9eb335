#include "chat_screen.h"

#include <QTextBoundaryFinder>

// The emoji panel of the composer: the view opens its sheet on request; the
// composer's text changes only through the two text rules below.

void ChatScreenState::_showEmojiPicker()
{
    emit emojiPickerRequested();
}

QString ChatScreenState::textWithEmoji(const QString &text, const QString &emoji)
{
    return text + emoji;
}

QString ChatScreenState::textWithoutLastEmoji(const QString &text)
{
    // One user-perceived character: a whole ZWJ sequence, an emoji with its
    // skin tone or presentation selector, a flag's pair, a letter with its
    // combining marks.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.toEnd();
    const qsizetype start = graphemes.toPreviousBoundary();
    return start <= 0 ? QString() : text.left(start);
}
