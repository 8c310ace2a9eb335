#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

// The onboarding poll: five fixed questions, one at a time, the answers sent
// in one request after the last. Answering the last question (whether the
// request succeeds or not) and skipping both end the poll: complete() is
// emitted exactly once.
class SocialPollDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(int total READ total CONSTANT)
    Q_PROPERTY(QString question READ question NOTIFY changed)
    Q_PROPERTY(QStringList answers READ answers NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    Q_PROPERTY(qreal progress READ progress NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool completed READ completed NOTIFY changed)
public:
    struct Question
    {
        QString text;
        QStringList answers;
    };
    static const QList<Question> &questions();
    static constexpr QStringView kSkip = u"Пропустить опрос";

    explicit SocialPollDialogState(QObject *parent = nullptr);

    QString userId() const { return m_userId; }
    void setUserId(const QString &userId);
    int index() const { return m_index; }
    int total() const { return int(questions().size()); }
    QString question() const { return questions().at(m_index).text; }
    QStringList answers() const { return questions().at(m_index).answers; }
    // "Вопрос 1 из 5".
    QString counterText() const;
    // The bar: (index + 1) / 5.
    qreal progress() const { return qreal(m_index + 1) / total(); }
    bool sending() const { return m_sending; }
    bool completed() const { return m_completed; }
    // The answers so far, in the order the questions were asked.
    QList<QPair<QString, QString>> given() const { return m_given; }

    // A tap on an answer of the current question.
    Q_INVOKABLE void choose(const QString &answer);
    Q_INVOKABLE void _skip();
    QCoro::Task<> _submitAnswers();

signals:
    void userIdChanged();
    void changed();
    // onComplete.
    void complete();

private:
    void finish();

    QString m_userId;
    int m_index = 0;
    QList<QPair<QString, QString>> m_given;
    bool m_sending = false;
    bool m_completed = false;
};
