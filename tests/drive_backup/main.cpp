// Runs the tests with a widget application (the backup screen is tested offscreen) in a fixed
// time zone (India, UTC+05:30, no daylight saving).
#include <QApplication>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "ui/theme.h"

int main(int argc, char** argv) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    // Widgets need a platform also while ctest lists the tests; headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::ui::applyTheme(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
