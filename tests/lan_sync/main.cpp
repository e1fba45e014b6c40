// Runs the LAN sync tests with an application object (sockets, timers and the store run on its
// event loop) and in a fixed time zone (India, UTC+05:30).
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
