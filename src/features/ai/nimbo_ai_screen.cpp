/*
 * Runs the AI chat section: it loads the user's chats, opens one, sends questions and streams the
 * answers into the message list. The start path goes from the user id to the chat list and then to
 * the first chat, or to a new one when the list is empty. A send saves the question, then appends
 * an empty answer row that grows as updates arrive, and saves the complete answer. The operations
 * are coroutines that may outlive the object, so a QPointer is checked after a co_await before
 * members are used again.
 */
#include "nimbo_ai_screen.h"

#include "core/desktop_share.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/theme_service.h"
#include "core/token_service.h"
#include "core/translation_service.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAiScreen, "nimbo.ai.screen")

// A co_await only ever initialises a named value, and its arguments are named
// values: GCC 12 miscompiles a co_await inside an if condition or a conditional
// expression, and braced lists among its arguments.

namespace {

const QString kId = QStringLiteral("id");

} // namespace

NimboAiScreenState::NimboAiScreenState(QObject *parent) : QObject(parent) { }

QVariantList NimboAiScreenState::chats() const
{
    QVariantList list;
    for (const QJsonValue &value : m_chats) {
        const QJsonObject chat = value.toObject();
        list.append(
            QVariantMap{{QStringLiteral("id"), Records::idText(chat.value(kId))},
                        {QStringLiteral("title"), Records::text(chat, QStringLiteral("title"))}});
    }
    return list;
}

void NimboAiScreenState::setInputText(const QString &text)
{
    if (text == m_inputText)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void NimboAiScreenState::setWindowWidth(qreal width)
{
    if (qFuzzyCompare(width, m_windowWidth))
        return;
    m_windowWidth = width;
    emit layoutChanged();
}

void NimboAiScreenState::setKeyboardInset(qreal inset)
{
    // The comparison is relative, so 0 equals only 0: a keyboard opening from 0 to 300 and closing
    // back to 0 both count as changes, while rounding noise in a large inset does not.
    if (qFuzzyCompare(inset, m_keyboardInset))
        return;
    m_keyboardInset = inset;
    emit layoutChanged();
}

bool NimboAiScreenState::_isDesktop() const
{
    return ThemeService::isDesktopWidth(m_windowWidth);
}

int NimboAiScreenState::listBottomPadding() const
{
    // On narrow windows the main screen's bottom bar lies over the end.
    return keyboardOpen() || _isDesktop() ? 20 : 120;
}

int NimboAiScreenState::inputBottomPadding() const
{
    if (keyboardOpen())
        return 8;
    return _isDesktop() ? 16 : 90;
}

QVariantMap NimboAiScreenState::texts()
{
    return {
        {QStringLiteral("title"), AiTexts::kTitle},
        {QStringLiteral("generating"), AiTexts::kGenerating},
        {QStringLiteral("hint"), AiTexts::kHint},
        {QStringLiteral("chats"), AiTexts::kChats},
        {QStringLiteral("rename"), AiTexts::kRename},
        {QStringLiteral("delete"), AiTexts::kDelete},
        {QStringLiteral("newName"), AiTexts::kNewName},
        {QStringLiteral("cancel"), AiTexts::kCancel},
        {QStringLiteral("ok"), AiTexts::kOk},
        {QStringLiteral("translated"), AiTexts::kTranslated},
        {QStringLiteral("reasoning"), AiTexts::kReasoning},
    };
}

QString NimboAiScreenState::newEntryId(const QString &prefix) const
{
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With temp_1000 and temp_1001 already in the list at time 1000 this gives temp_1002. Only the
    // shown messages are searched, and the prefix keeps a question and an answer of the same
    // millisecond apart.
    while (m_messages.contains(prefix + QString::number(now)))
        ++now;
    return prefix + QString::number(now);
}

QCoro::Task<> NimboAiScreenState::_initData()
{
    QPointer self(this);
    const std::optional<QString> userId = co_await TokenService::getUserId();
    if (!self)
        co_return;
    m_userId = userId;
    if (!m_userId)
        co_return;
    co_await _loadChats();
}

// Fetches the chat list again, at the start and after a chat was made, renamed or deleted. It and
// _createNewChat call each other; m_creatingChat ends that circle.
QCoro::Task<> NimboAiScreenState::_loadChats()
{
    if (!m_userId)
        co_return;
    QPointer self(this);
    const QString userId = *m_userId;
    const ApiResult result = co_await m_repository.listChats(userId);
    if (!self)
        co_return;
    // A failure leaves the list as it was.
    if (!result.ok() || !result.response.data.isArray())
        co_return;
    m_chats = result.response.data.toArray();
    emit chatsChanged();
    if (m_chats.isEmpty()) {
        // Not while a chat is being made: a server that answers with an
        // empty list all the same would otherwise get chat after chat.
        if (!m_creatingChat)
            co_await _createNewChat();
    } else if (!m_currentChatId) {
        // Reached only when no chat is open, so a reload after a rename leaves the reader where
        // they are.
        const QString first = Records::idText(m_chats.first().toObject().value(kId));
        co_await _selectChat(first);
    }
}

// The id is taken by value because selectChat drops the task and its own reference may be gone
// when the coroutine resumes. Setting m_currentChatId before the request makes it the mark of the
// latest choice: with A and then B chosen, A's late answer finds B there and stops.
QCoro::Task<> NimboAiScreenState::_selectChat(QString id)
{
    m_currentChatId = id;
    m_isLoadingChat = true;
    m_messages.clear();
    emit changed();
    QPointer self(this);
    const ApiResult result = co_await m_repository.listMessages(id);
    if (!self)
        co_return;
    // The answer for a chat that is no longer selected is dropped, its
    // failure too: the spinner belongs to the chat now loading.
    if (m_currentChatId != id)
        co_return;
    m_isLoadingChat = false;
    if (result.ok())
        m_messages.reset(result.response.data.toArray());
    emit changed();
    if (result.ok())
        _scrollToBottom(true);
}

QCoro::Task<> NimboAiScreenState::_createNewChat()
{
    if (!m_userId)
        co_return;
    // With no chat selected the reload below may open the first listed one; the final _selectChat
    // then moves on to the new chat.
    m_currentChatId.reset();
    m_messages.clear();
    m_isLoadingChat = true;
    m_creatingChat = true;
    emit changed();
    QPointer self(this);
    const QString userId = *m_userId;
    const QString title = AiTexts::kNewChatTitle;
    const ApiResult result = co_await m_repository.createChat(userId, title);
    if (!self)
        co_return;
    const QString id = Records::idText(result.response.object().value(kId));
    // An answer without an id counts as a failure too, since there would be nothing to select. The
    // flag must be cleared here as well, or later reloads with an empty list would not make a
    // chat.
    if (!result.ok() || id.isEmpty()) {
        m_creatingChat = false;
        m_isLoadingChat = false;
        emit changed();
        co_return;
    }
    co_await _loadChats();
    if (!self)
        co_return;
    m_creatingChat = false;
    co_await _selectChat(id);
}

// A customPrompt repeats a question already in the list: it gets no new row, is not trimmed, and
// leaves the typed text alone. Without one the input field is the source and is emptied.
QCoro::Task<> NimboAiScreenState::_sendMessage(std::optional<QString> customPrompt)
{
    const QString prompt = customPrompt ? *customPrompt : m_inputText.trimmed();
    if (prompt.isEmpty() && !m_pendingImage)
        co_return;
    if (m_mode == AiMode::smart && m_pendingImage) {
        // Text and picture stay for a send in the fast mode.
        Notices::instance().show(AiTexts::kNoImagesInSmart, Notices::Warning, kNoticeMs);
        co_return;
    }
    // Only the row and its stored copy get this placeholder; the streaming step below is still
    // handed the empty prompt with the picture.
    const QString content = prompt.isEmpty() ? AiTexts::kImageOnly : prompt;
    // The chat the question is asked in: its answer is saved there too, even
    // if another chat is open by the time it is complete.
    const std::optional<QString> chatId = m_currentChatId;
    const std::optional<QString> image = m_pendingImage;
    QJsonObject question{
        {kId, newEntryId(QStringLiteral("temp_"))},
        {QStringLiteral("role"), QStringLiteral("user")},
        {QStringLiteral("content"), content},
        {QStringLiteral("imageUrl"), image ? QJsonValue(*image) : QJsonValue(QJsonValue::Null)},
    };
    if (!customPrompt)
        m_messages.append(question);
    m_isGenerating = true;
    if (!customPrompt)
        setInputText(QString());
    m_pendingImage.reset();
    emit changed();
    _scrollToBottom(false);

    QPointer self(this);
    const QString userId = m_userId.value_or(QString());
    const ApiResult saved = co_await m_repository.saveMessage(chatId, userId, question);
    // A question that could not be saved is only logged and still gets its answer. The line uses
    // no members, so it may run before the check of self.
    if (!saved.ok())
        qCWarning(lcAiScreen).noquote() << AiTexts::kSaveError + saved.error->toString();
    if (!self)
        co_return;
    co_await _startStreamingResponse(prompt, image, chatId);
}

QCoro::Task<> NimboAiScreenState::_startStreamingResponse(QString prompt,
                                                          std::optional<QString> image,
                                                          std::optional<QString> chatId)
{
    const QString answerId = newEntryId(QStringLiteral("ai_"));
    // Kept for the whole answer: switching the mode while it streams changes neither the request
    // nor the model id saved with it.
    const AiMode mode = m_mode;
    const QString userId = m_userId.value_or(QString());
    m_messages.append({
        {kId, answerId},
        {QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"), QString()},
        {QStringLiteral("reasoning"), QString()},
        {QStringLiteral("isStreaming"), true},
    });
    emit changed();

    QPointer self(this);
    // What has arrived, kept here: the screen may be gone before the end.
    CompletionUpdate received;
    bool failed = false;
    try {
        QCoro::AsyncGenerator<CompletionUpdate> updates
            = m_client.streamCompletion(mode, m_messages.toArray(), prompt, image);
        auto it = co_await updates.begin();
        while (it != updates.end()) {
            // Each update carries the whole text so far, so it replaces the last one: after "Hel"
            // comes "Hello", and the final value is what gets saved.
            received = *it;
            // updateAnswer returns false once another chat is shown; then nothing scrolls, but the
            // loop reads on so the answer can be saved.
            if (self
                && self->m_messages.updateAnswer(answerId, received.answer, received.reasoning))
                self->_scrollToBottom(false);
            [[maybe_unused]] auto &next = co_await ++it;
        }
    } catch (const AiCompletionError &error) {
        qCWarning(lcAiScreen).noquote() << QStringLiteral("AI answer error: ") + error.message();
        failed = true;
    }

    if (!failed) {
        // A repository of its own, as m_repository is gone if the screen was destroyed while the
        // answer streamed.
        AiChatRepository repository;
        const QJsonObject answer{
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("content"), received.answer},
            {QStringLiteral("reasoning"), received.reasoning},
            {QStringLiteral("model"), AiModes::modelId(mode)},
        };
        const ApiResult saved = co_await repository.saveMessage(chatId, userId, answer);
        if (!saved.ok()) {
            qCWarning(lcAiScreen).noquote() << AiTexts::kSaveError + saved.error->toString();
            failed = true;
        }
    }
    if (!self)
        co_return;
    m_isGenerating = false;
    // A failed answer keeps what arrived and its mark: no actions, and no
    // part of later requests.
    if (!failed)
        m_messages.finishAnswer(answerId);
    emit changed();
}

QCoro::Task<> NimboAiScreenState::_retryMessage()
{
    const QList<QJsonObject> &entries = m_messages.entries();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (Records::text(*it, QStringLiteral("role")) == QLatin1String("user")) {
            const QString content = Records::text(*it, QStringLiteral("content"));
            co_await _sendMessage(content);
            // The send may have appended an answer row, which can invalidate the iterators, so the
            // loop must end here.
            co_return;
        }
    }
}

QCoro::Task<> NimboAiScreenState::_translateMessage(QString id, QString text)
{
    // A toggle: remove returns 1 when a translation was shown, and the row goes back to the
    // original. The model only points at this hash and gets no word of changes, hence the refresh
    // here and below.
    if (m_translations.remove(id) > 0) {
        m_messages.refresh(id);
        co_return;
    }
    QPointer self(this);
    const QString translated = co_await TranslationService::instance().translate(text);
    if (!self)
        co_return;
    // Whatever came back is shown, an error text included.
    m_translations.insert(id, translated);
    m_messages.refresh(id);
}

void NimboAiScreenState::_copyToClipboard(const QString &text)
{
    DesktopShare::copyText(text);
    Notices::instance().show(AiTexts::kCopied, Notices::Highlight, kCopiedNoticeMs);
}

bool NimboAiScreenState::openLink(const QString &link) const
{
    return DesktopShare::openLink(link);
}

bool NimboAiScreenState::_pickImage(const QUrl &file)
{
    QFile picked(file.isLocalFile() ? file.toLocalFile() : file.toString());
    if (!picked.open(QIODevice::ReadOnly))
        return false;
    // Reached only after a successful open, so a failed pick keeps the earlier picture. Base64 is
    // plain ASCII, which makes fromLatin1 exact.
    m_pendingImage = QString::fromLatin1(picked.readAll().toBase64());
    emit changed();
    return true;
}

void NimboAiScreenState::toggleMode()
{
    m_mode = m_mode == AiMode::fast ? AiMode::smart : AiMode::fast;
    emit changed();
}

void NimboAiScreenState::_scrollToBottom(bool immediate)
{
    emit scrollToBottomRequested(immediate);
}

void NimboAiScreenState::_showChatMenu(const QString &chatId)
{
    m_menuChatId = chatId;
    emit dialogsChanged();
}

void NimboAiScreenState::closeChatMenu()
{
    m_menuChatId.clear();
    emit dialogsChanged();
}

void NimboAiScreenState::_showRename(const QString &chatId)
{
    m_menuChatId.clear();
    m_renameChatId = chatId;
    emit dialogsChanged();
}

void NimboAiScreenState::closeRename()
{
    m_renameChatId.clear();
    emit dialogsChanged();
}

void NimboAiScreenState::_showReasoningModal(const QString &reasoning)
{
    m_shownReasoning = reasoning;
    emit dialogsChanged();
}

void NimboAiScreenState::closeReasoning()
{
    m_shownReasoning.clear();
    emit dialogsChanged();
}

QCoro::Task<> NimboAiScreenState::_deleteChat(QString id)
{
    QPointer self(this);
    const ApiResult result = co_await m_repository.deleteChat(id);
    if (!self || !result.ok())
        co_return;
    // The open chat is gone: the first remaining one opens, or a new one.
    if (m_currentChatId == id) {
        // Without this reset the reload would keep the deleted chat selected, as it picks a chat
        // only when there is none.
        m_currentChatId.reset();
        m_messages.clear();
        emit changed();
    }
    // Not awaited: a QCoro task starts at once and goes on by itself, so the menu closes without
    // waiting for the list.
    _loadChats();
    // By now the menu may be open for another chat; that one stays.
    if (m_menuChatId == id)
        closeChatMenu();
}

QCoro::Task<> NimboAiScreenState::_renameChat(QString id, QString title)
{
    QPointer self(this);
    const ApiResult result = co_await m_repository.renameChat(id, title);
    if (!self || !result.ok())
        co_return;
    // The new title reaches the drawer through the server's list; it is not set by hand here.
    _loadChats();
    if (m_renameChatId == id)
        closeRename();
}
