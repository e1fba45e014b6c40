// Runs the tests with an application object, so that queued resumptions have an event loop, and
// in a fixed time zone (India, no daylight saving) so that local times are known.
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
