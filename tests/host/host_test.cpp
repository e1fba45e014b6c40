// The program as a user starts it: one copy runs; a second copy on the same data says why it
// cannot start and exits with 1, leaving the first untouched.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QProcessEnvironment environmentFor(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QUORVANE_DOCUMENTS_DIR", home.path() + "/Documents");
    env.insert("QUORVANE_APP_DATA_DIR", home.path() + "/data");
    env.insert("QUORVANE_CONFIG", home.path() + "/no-config.json");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

TEST(Program, ASecondCopyOnTheSameDataExitsWithOneAndSaysWhy) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess first;
    first.setProcessEnvironment(environmentFor(home));
    first.start(QUORVANE_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Running once the last of its boxes is open.
    const QString lastBox = home.path() + "/Documents/pendingsyncbox.nestra";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(lastBox) || first.state() != QProcess::Running; }, 60000))
        << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(environmentFor(home));
    second.start(QUORVANE_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const std::string err = second.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Quorvane could not start: "), std::string::npos) << err;
    EXPECT_NE(err.find("invoicesbox"), std::string::npos) << err;
    EXPECT_NE(err.find("STARTUP TIME"), std::string::npos) << err;
    EXPECT_EQ(err.find("invoicesBox opened"), std::string::npos) << err;

    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) first.kill();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
