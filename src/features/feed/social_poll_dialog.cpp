/*
 * Walks the user through a fixed list of multiple-choice questions and posts the answers in one
 * request at the end. Each accepted choice is recorded and moves to the next question; the last
 * one starts the upload. Upload and skip both end in finish(), which announces completion once,
 * and the sending and completed flags keep late input out.
 */
#include "social_poll_dialog.h"

#include "core/api_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcPoll, "nimbo.feed.poll")

const QList<SocialPollDialogState::Question> &SocialPollDialogState::questions()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<Question> list{
        {QStringLiteral("Что ты любишь больше всего?"),
         {QStringLiteral("Спорт"), QStringLiteral("Игры"), QStringLiteral("Музыку"),
          QStringLiteral("Кино"), QStringLiteral("Другое")}},
        {QStringLiteral("Сколько тебе лет?"),
         {QStringLiteral("до 18"), QStringLiteral("18-25"), QStringLiteral("26-35"),
          QStringLiteral("36-50"), QStringLiteral("50+")}},
        {QStringLiteral("Твой любимый жанр новостей?"),
         {QStringLiteral("Технологии"), QStringLiteral("Политика"), QStringLiteral("Развлечения"),
          QStringLiteral("Наука")}},
        {QStringLiteral("Как часто заходишь в Нимбо?"),
         {QStringLiteral("Каждый день"), QStringLiteral("Раз в неделю"), QStringLiteral("Редко")}},
        {QStringLiteral("Что нам добавить в ленту?"),
         {QStringLiteral("Видео (Reels)"), QStringLiteral("Музыку"), QStringLiteral("Магазин")}},
    };
    return list;
}

SocialPollDialogState::SocialPollDialogState(QObject *parent) : QObject(parent) { }

// The id is read when the answers are submitted, so it has to be set before the last question is
// answered.
void SocialPollDialogState::setUserId(const QString &userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    emit userIdChanged();
}

QString SocialPollDialogState::counterText() const
{
    return QStringLiteral("Вопрос %1 из %2").arg(m_index + 1).arg(total());
}

void SocialPollDialogState::choose(const QString &answer)
{
    if (m_sending || m_completed || !answers().contains(answer))
        return;
    // The question's text is the key in m_given, so two questions worded alike would share one
    // entry.
    const QString current = question();
    // The dialog never goes back, so the answers stay in question order.
    auto it = std::find_if(m_given.begin(), m_given.end(),
                           [&](const auto &entry) { return entry.first == current; });
    if (it != m_given.end())
        it->second = answer;
    else
        m_given.append({current, answer});
    // With five questions, indexes 0 to 3 advance; at index 4, 5 < 5 is false and the answers are
    // submitted.
    if (m_index + 1 < total()) {
        ++m_index;
        emit changed();
        return;
    }
    _submitAnswers();
}

QCoro::Task<> SocialPollDialogState::_submitAnswers()
{
    if (m_sending || m_completed)
        co_return;
    // The dialog can be destroyed while the request is pending; the coroutine then resumes with a
    // dangling this, so self is checked before any member is touched.
    QPointer self(this);
    // Set before the co_await, so that a further choice or a skip during the request is ignored.
    m_sending = true;
    emit changed();
    QJsonArray answers;
    for (const auto &[question, answer] : std::as_const(m_given))
        answers.append(QJsonObject{{QStringLiteral("question"), question},
                                   {QStringLiteral("answer"), answer}});
    const QJsonObject body{{QStringLiteral("userId"), m_userId},
                           {QStringLiteral("answers"), answers}};
    const QString path = QStringLiteral("/social/poll/batch");
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    if (!self)
        co_return;
    // Not retried and not shown: the poll counts as done either way.
    if (!result.ok())
        qCWarning(lcPoll).noquote() << QStringLiteral("Poll error: ") + result.error->toString();
    finish();
}

// Ends the poll without posting, dropping the answers given so far.
void SocialPollDialogState::_skip()
{
    if (m_sending)
        return;
    finish();
}

void SocialPollDialogState::finish()
{
    if (m_completed)
        return;
    // Set before the signals, so a slot that calls back in here returns at the check above and
    // complete() is not emitted twice.
    m_completed = true;
    m_sending = false;
    emit changed();
    emit complete();
}
