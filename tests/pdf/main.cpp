// Runs the document tests with a widget application object (fonts and images need one, the
// screens and print dialogs a widget one; the offscreen platform serves) in a fixed time zone.
#include <QApplication>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    // Fonts need a platform also while ctest lists the tests; headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
