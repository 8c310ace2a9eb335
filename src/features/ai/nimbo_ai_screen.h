#pragma once

#include "ai_chat_repository.h"
#include "ai_completion_client.h"
#include "ai_message_model.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

// The texts the assistant screen shows, in one place for the view and the tests.
namespace AiTexts {
inline const QString kTitle = QStringLiteral("Nimbo AI");
inline const QString kNewChatTitle = QStringLiteral("Новый диалог");
inline const QString kImageOnly = QStringLiteral("🖼️ Изображение");
inline const QString kNoImagesInSmart
    = QStringLiteral("В режиме рассуждения нельзя прикреплять изображения");
inline const QString kCopied = QStringLiteral("Скопировано!");
inline const QString kGenerating = QStringLiteral("Nimbo AI генерирует...");
inline const QString kHint = QStringLiteral("Спроси...");
inline const QString kChats = QStringLiteral("ЧАТЫ");
inline const QString kRename = QStringLiteral("Переименовать");
inline const QString kDelete = QStringLiteral("Удалить");
inline const QString kNewName = QStringLiteral("Новое имя");
inline const QString kCancel = QStringLiteral("Отмена");
inline const QString kOk = QStringLiteral("ОК");
inline const QString kTranslated = QStringLiteral("ПЕРЕВЕДЕНО");
inline const QString kReasoning = QStringLiteral("ХОД МЫСЛЕЙ");
inline const QString kSaveError = QStringLiteral("Save error: ");
} // namespace AiTexts

// The assistant section of the main screen: the stored AI chats, the open
// chat's messages with answers that stream in, the two modes, a picture for
// the next question, and the answers' copy, retry and translate actions. The
// main screen keeps it alive across section switches, so the open chat, the
// mode and the typed text survive them. Streams that outlive the screen still
// save their answer.
class NimboAiScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The drawer: [{"id", "title"}] in the server's order.
    Q_PROPERTY(QVariantList chats READ chats NOTIFY chatsChanged)
    // Empty when no chat is selected.
    Q_PROPERTY(QString currentChatId READ currentChatIdText NOTIFY changed)
    Q_PROPERTY(AiMessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool isLoadingChat READ isLoadingChat NOTIFY changed)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(bool hasPendingImage READ hasPendingImage NOTIFY changed)
    Q_PROPERTY(bool isSmart READ isSmart NOTIFY changed)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY changed)
    // The input field's text, kept here so that it survives section switches.
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    // The bottom inset of the on-screen keyboard (0 when there is none).
    Q_PROPERTY(qreal keyboardInset READ keyboardInset WRITE setKeyboardInset NOTIFY layoutChanged)
    Q_PROPERTY(bool isDesktop READ _isDesktop NOTIFY layoutChanged)
    Q_PROPERTY(int listBottomPadding READ listBottomPadding NOTIFY layoutChanged)
    Q_PROPERTY(int inputBottomPadding READ inputBottomPadding NOTIFY layoutChanged)
    // The chat whose menu is open, the chat being renamed, the reasoning
    // shown in its sheet: empty when closed.
    Q_PROPERTY(QString menuChatId READ menuChatId NOTIFY dialogsChanged)
    Q_PROPERTY(QString renameChatId READ renameChatId NOTIFY dialogsChanged)
    Q_PROPERTY(QString shownReasoning READ shownReasoning NOTIFY dialogsChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
public:
    explicit NimboAiScreenState(QObject *parent = nullptr);

    QVariantList chats() const;
    std::optional<QString> currentChatId() const { return m_currentChatId; }
    QString currentChatIdText() const { return m_currentChatId.value_or(QString()); }
    AiMessageListModel *messages() { return &m_messages; }
    bool isLoadingChat() const { return m_isLoadingChat; }
    bool isGenerating() const { return m_isGenerating; }
    std::optional<QString> pendingImage() const { return m_pendingImage; }
    bool hasPendingImage() const { return m_pendingImage.has_value(); }
    AiMode mode() const { return m_mode; }
    bool isSmart() const { return m_mode == AiMode::smart; }
    QString modeLabel() const { return AiModes::label(m_mode); }
    std::optional<QString> userId() const { return m_userId; }
    const QHash<QString, QString> &translations() const { return m_translations; }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    qreal windowWidth() const { return m_windowWidth; }
    void setWindowWidth(qreal width);
    qreal keyboardInset() const { return m_keyboardInset; }
    void setKeyboardInset(qreal inset);
    bool _isDesktop() const;
    bool keyboardOpen() const { return m_keyboardInset > 0; }
    int listBottomPadding() const;
    int inputBottomPadding() const;
    QString menuChatId() const { return m_menuChatId; }
    QString renameChatId() const { return m_renameChatId; }
    QString shownReasoning() const { return m_shownReasoning; }
    static QVariantMap texts();

    // The operations of the screen, each as its steps go.
    QCoro::Task<> _initData();
    QCoro::Task<> _loadChats();
    QCoro::Task<> _selectChat(QString id);
    QCoro::Task<> _createNewChat();
    QCoro::Task<> _sendMessage(std::optional<QString> customPrompt = std::nullopt);
    QCoro::Task<> _startStreamingResponse(QString prompt, std::optional<QString> image,
                                          std::optional<QString> chatId);
    QCoro::Task<> _retryMessage();
    QCoro::Task<> _translateMessage(QString id, QString text);
    // The chat menu's "Удалить" and the rename dialog's "ОК"; each closes
    // its sheet or dialog when the server agreed.
    QCoro::Task<> _deleteChat(QString id);
    QCoro::Task<> _renameChat(QString id, QString title);

    // The view's entry points.
    Q_INVOKABLE void start() { _initData(); }
    Q_INVOKABLE void selectChat(const QString &id) { _selectChat(id); }
    Q_INVOKABLE void createNewChat() { _createNewChat(); }
    Q_INVOKABLE void sendMessage() { _sendMessage(); }
    Q_INVOKABLE void retryMessage() { _retryMessage(); }
    Q_INVOKABLE void translateMessage(const QString &id, const QString &text)
    {
        _translateMessage(id, text);
    }
    Q_INVOKABLE void deleteChat(const QString &id) { _deleteChat(id); }
    Q_INVOKABLE void renameChat(const QString &id, const QString &title) { _renameChat(id, title); }
    Q_INVOKABLE void _copyToClipboard(const QString &text);
    // A link in an answer: http, https and mailto open with the system's handler.
    Q_INVOKABLE bool openLink(const QString &link) const;
    // The picture chosen in the file picker; an unreadable file changes nothing.
    Q_INVOKABLE bool _pickImage(const QUrl &file);
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void _scrollToBottom(bool immediate = false);
    Q_INVOKABLE void _showChatMenu(const QString &chatId);
    Q_INVOKABLE void closeChatMenu();
    // From the chat menu: the menu closes, the dialog opens.
    Q_INVOKABLE void _showRename(const QString &chatId);
    Q_INVOKABLE void closeRename();
    Q_INVOKABLE void _showReasoningModal(const QString &reasoning);
    Q_INVOKABLE void closeReasoning();

    Q_INVOKABLE static bool _isForeignLanguage(const QString &text)
    {
        return AiMessageListModel::isForeignLanguage(text);
    }

    static constexpr int kCopiedNoticeMs = 1000;
    static constexpr int kNoticeMs = 4000;

signals:
    void changed();
    void chatsChanged();
    void inputTextChanged();
    void layoutChanged();
    void dialogsChanged();
    // After the next frame the list scrolls to its end: at once, or
    // animated over 300 ms.
    void scrollToBottomRequested(bool immediate);

private:
    // "temp_" or "ai_" and the time in milliseconds, made unique in the list
    // when two entries are made within the same millisecond.
    QString newEntryId(const QString &prefix) const;

    AiChatRepository m_repository;
    AiCompletionClient m_client;
    QJsonArray m_chats;
    std::optional<QString> m_currentChatId;
    QHash<QString, QString> m_translations;
    AiMessageListModel m_messages{&m_translations};
    bool m_isLoadingChat = false;
    bool m_isGenerating = false;
    bool m_creatingChat = false;
    std::optional<QString> m_pendingImage;
    AiMode m_mode = AiMode::fast;
    std::optional<QString> m_userId;
    QString m_inputText;
    qreal m_windowWidth = 0;
    qreal m_keyboardInset = 0;
    QString m_menuChatId;
    QString m_renameChatId;
    QString m_shownReasoning;
};
