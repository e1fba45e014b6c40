// The program as a user starts it: one copy runs; a second copy on the same data says why it
// cannot start and exits with 1, leaving the first untouched.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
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

// Starts the program on the data under `home`; false when it does not start.
bool startProgram(QProcess& program, const QTemporaryDir& home) {
    program.setProcessEnvironment(environmentFor(home));
    program.start(QUORVANE_PROGRAM, {});
    return program.waitForStarted(10000);
}

TEST(Program, ASecondCopyOnTheSameDataExitsWithOneAndSaysWhy) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess first;
    ASSERT_TRUE(startProgram(first, home));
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

// The log says how long the process ran before start-up's own clock started and before its
// window was first shown, both counted from the process's start as the system knows it.
TEST(Program, LogsTheTimeFromTheProcessStartToTheFirstWindow) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    ASSERT_TRUE(startProgram(program, home));
    QString err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(program.readAllStandardError());
            return err.contains("first window shown") || program.state() != QProcess::Running;
        },
        60000))
        << err.toStdString();
    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
    auto millisBefore = [&err](const QString& what) -> long {
        const QRegularExpression line("^PROCESS TIME (\\d+) ms: " + QRegularExpression::escape(what) + "$",
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(err);
        return m.hasMatch() ? m.captured(1).toLong() : -1;
    };
    const long clockStarted = millisBefore("start-up clock started");
    const long windowShown = millisBefore("first window shown");
    EXPECT_GE(clockStarted, 0) << err.toStdString();
    EXPECT_GE(windowShown, clockStarted) << err.toStdString();
    // After the clock started, the window waited at least for the boxes to open.
    EXPECT_LT(err.indexOf("PROCESS TIME"), err.indexOf("invoicesBox opened")) << err.toStdString();
    EXPECT_GT(err.indexOf("first window shown"), err.indexOf("Root view started")) << err.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
