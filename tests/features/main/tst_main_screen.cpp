// QtQuickTest suite for the logic that lives in MainScreen.qml: which section
// shows where, the placeholders of sections without a screen, and the
// floating windows of the desktop layout.
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The statically linked modules register their files under qrc:/.
        engine->addImportPath(QStringLiteral("qrc:/"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_main_screen, Setup)

#include "tst_main_screen.moc"
