#include <QApplication>

#include <gtest/gtest.h>

#include "ui/theme.h"

int main(int argc, char** argv) {
    // Widgets need a platform also while ctest lists the tests; headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::ui::applyTheme(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
