/*
 * Runs every test inside a themed QApplication, created before Google Test reads its arguments.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include "ui/theme.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quorvane::ui::applyTheme(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
