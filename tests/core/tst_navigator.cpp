// The navigator's pushes: each waiting caller gets its own page's result,
// also when several pages close at once.
#include "core/navigator.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

namespace {

// Pushes a page and records what came back into the given slot.
QCoro::Task<> pushInto(Navigator::Page page, QVariant *result, bool *done)
{
    const QVariant answer = co_await Navigator::instance().push(page);
    *result = answer;
    *done = true;
}

} // namespace

class TestNavigator : public QObject
{
    Q_OBJECT
private slots:
    void init() { Navigator::instance().setAttached(true); }
    void cleanup() { Navigator::instance().setAttached(false); }

    void popsAnswerTheirOwnPushes()
    {
        QVariant first, second;
        bool firstDone = false, secondDone = false;
        pushInto(Navigator::Profile, &first, &firstDone);
        pushInto(Navigator::Settings, &second, &secondDone);
        QCOMPARE(Navigator::instance().openPages(), 2);

        Navigator::instance().pop(QStringLiteral("top"));
        QTRY_VERIFY(secondDone);
        QCOMPARE(second.toString(), QStringLiteral("top"));
        QVERIFY(!firstDone);

        Navigator::instance().pop(42);
        QTRY_VERIFY(firstDone);
        QCOMPARE(first.toInt(), 42);
        QCOMPARE(Navigator::instance().openPages(), 0);
    }

    // Replacing the stack closes every open page in one go; each waiter
    // still hears about its own page, and nothing is resumed twice.
    void replaceAllAnswersEveryWaiter_data()
    {
        QTest::addColumn<int>("pages");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("eight") << 8;
    }
    void replaceAllAnswersEveryWaiter()
    {
        QFETCH(int, pages);
        std::vector<QVariant> results(pages, QVariant(1));
        std::unique_ptr<bool[]> done(new bool[pages]());
        for (int i = 0; i < pages; ++i)
            pushInto(Navigator::CreatePost, &results[i], &done[i]);

        Navigator::instance().replaceAll(Navigator::Main);
        for (int i = 0; i < pages; ++i) {
            QTRY_VERIFY(done[i]);
            QVERIFY(!results[i].isValid());
        }
        QCOMPARE(Navigator::instance().openPages(), 0);
    }

    // A page may be pushed again from the code that got the last result,
    // while the stack is still being closed.
    void pushFromAResultWhileClosing()
    {
        bool reopened = false;
        QVariant last;
        bool lastDone = false;
        auto chain = [&]() -> QCoro::Task<> {
            co_await Navigator::instance().push(Navigator::ImageEditor);
            reopened = true;
            const QVariant answer = co_await Navigator::instance().push(Navigator::ImageEditor);
            last = answer;
            lastDone = true;
        };
        chain();
        QVariant other;
        bool otherDone = false;
        pushInto(Navigator::Profile, &other, &otherDone);

        Navigator::instance().setAttached(false);
        QTRY_VERIFY(otherDone);
        QTRY_VERIFY(reopened);
        // Detached: the second push answers null at once.
        QTRY_VERIFY(lastDone);
        QVERIFY(!last.isValid());
    }

    void detachedPushAnswersNullAtOnce()
    {
        Navigator::instance().setAttached(false);
        QVariant result(7);
        bool done = false;
        pushInto(Navigator::Chat, &result, &done);
        QVERIFY(done);
        QVERIFY(!result.isValid());
    }
};

QTEST_GUILESS_MAIN(TestNavigator)
#include "tst_navigator.moc"
