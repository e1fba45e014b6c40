// Runs the document tests with a GUI application object (fonts and images need one; the
// offscreen platform serves) in a fixed time zone.
#include <QGuiApplication>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    // Fonts need a platform also while ctest lists the tests; headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
