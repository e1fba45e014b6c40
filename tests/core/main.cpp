// Runs the tests with an application object (the store and the async operations run on its event
// loop) and in a fixed time zone (India, UTC+05:30, no daylight saving).
#include <QCoreApplication>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
