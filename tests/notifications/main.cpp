// Runs the notification and admin tests headless, with an application object whose event loop
// drives the store, the cloud clients and the screens, in a fixed time zone (UTC+05:30).
#include <QApplication>

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "ui/theme.h"

int main(int argc, char** argv) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::ui::applyTheme(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
