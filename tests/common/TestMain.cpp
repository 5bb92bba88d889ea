// One main for every test executable: sets up the per-user folders the test setup points at,
// creates the application object Qt needs, then runs GoogleTest.
#include <gtest/gtest.h>

#include <QDir>
#include <QtGlobal>

#ifdef ORVO_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char **argv)
{
    // The ctest setup sets these; a test run by hand gets the same isolation.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
        const QString path = qEnvironmentVariable(name);
        if (!path.isEmpty())
            QDir().mkpath(path);
    }
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
