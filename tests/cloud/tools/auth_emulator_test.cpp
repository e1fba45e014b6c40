// The identity client against the identity service's local emulator, started once for this
// program on free loopback ports and stopped (with its whole process group) at the end.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "cloud/auth.h"
#include "cloud/http_transport.h"
#include "cloud/cloud_test_support.h"

namespace quorvane::cloud {
namespace {

using test::failure;
using test::run;

// Passed both to the emulator's --project flag and to the client's config, so the two agree on the
// project.
const QString kProject = QStringLiteral("demo-quorvane");

// Listening on port 0 lets the system pick a free loopback port; the probe is destroyed on return,
// which closes it so the emulator can bind that port.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Registered as a global environment: SetUp starts the emulator once before any test, TearDown
// stops it after all tests.
class AuthEmulator : public ::testing::Environment {
public:
    static AuthEmulator* instance;
    // Still 0 if SetUp returned before choosing a port, which each test's SetUp checks.
    quint16 port = 0;

    QString base() const { return "http://127.0.0.1:" + QString::number(port); }

    void SetUp() override {
        // The directory comes from a compile-time macro pasted onto the string literal; the
        // assertion's text names the script that installs the tool.
        const QString firebase = QStringLiteral(QUORVANE_AUTH_EMULATOR_DIR "/node_modules/.bin/firebase");
        ASSERT_TRUE(QFile::exists(firebase))
            << "The identity emulator is not installed: run scripts/test.d/10-auth-emulator (needs npm).";
        ASSERT_TRUE(_dir.isValid());
        port = freePort();
        // The auth emulator gets the chosen port; the hub and logging services each get another
        // free port so that nothing uses fixed ports, and the UI is turned off.
        const QJsonObject emulators{
            {"auth", QJsonObject{{"port", port}, {"host", "127.0.0.1"}}},
            {"hub", QJsonObject{{"port", freePort()}, {"host", "127.0.0.1"}}},
            {"logging", QJsonObject{{"port", freePort()}, {"host", "127.0.0.1"}}},
            {"ui", QJsonObject{{"enabled", false}}},
            {"singleProjectMode", true},
        };
        // The config goes into the temporary directory, which is also the process's working
        // directory, so the emulator reads it from there.
        QFile config(_dir.filePath(QStringLiteral("firebase.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{"emulators", emulators}}).toJson());
        config.close();

        _process.setWorkingDirectory(_dir.path());
        // Stdout and stderr are merged, so the ready text is found whichever stream prints it.
        _process.setProcessChannelMode(QProcess::MergedChannels);
        // Its own process group, so that stopping it reaches every process it starts; and it
        // dies with this program, should this program be killed.
        _process.setChildProcessModifier([] {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        _process.start(firebase, {"emulators:start", "--only", "auth", "--project", kProject});
        ASSERT_TRUE(_process.waitForStarted(10000)) << "The identity emulator did not start.";

        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        // Output is accumulated because the ready text may arrive split over reads; each wait is
        // bounded to 500 ms so the 120 s limit and the process state are checked often.
        while (!output.contains("All emulators ready!")) {
            ASSERT_LT(clock.elapsed(), 120000) << "The identity emulator was not ready in time:\n"
                                               << output.toStdString();
            ASSERT_EQ(_process.state(), QProcess::Running) << "The identity emulator ended:\n" << output.toStdString();
            _process.waitForReadyRead(500);
            output += _process.readAll();
        }
    }

    void TearDown() override {
        // If the emulator never started or has already ended there is no group to signal.
        if (_process.state() == QProcess::NotRunning) return;
        const qint64 group = _process.processId();
        ::kill(-static_cast<pid_t>(group), SIGTERM);
        if (!_process.waitForFinished(15000)) {
            ::kill(-static_cast<pid_t>(group), SIGKILL);
            _process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

// Registering during static initialisation puts the environment in place before any test runs;
// gtest keeps the object, and instance gives the tests its port.
AuthEmulator* AuthEmulator::instance =
    static_cast<AuthEmulator*>(::testing::AddGlobalTestEnvironment(new AuthEmulator));

class AuthAgainstEmulator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(AuthEmulator::instance->port, 0) << "no emulator"; }

    // Points the identity and token endpoints at the emulator, each under a path named after the
    // real service's host.
    Config config() const {
        Config c;
        c.project.apiKey = QStringLiteral("demo-api-key");
        c.project.projectId = kProject;
        c.endpoints.identityToolkit = AuthEmulator::instance->base() + "/identitytoolkit.googleapis.com";
        c.endpoints.secureToken = AuthEmulator::instance->base() + "/securetoken.googleapis.com";
        return c;
    }

    static QString uniqueEmail() {
        // Twelve characters of a fresh UUID give each test and case a new account, since all tests
        // share one emulator.
        return "user-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12) + "@example.in";
    }

    // The emulator's administrative update of an account (the project owner may do it).
    void disable(const QString& uid) {
        // Sent directly through the transport rather than through Auth; the test fails unless the
        // emulator answers 200.
        HttpTransport http(HttpLimits{10000});
        const QByteArray body = QJsonDocument(QJsonObject{{"localId", uid}, {"disableUser", true}}).toJson();
        const HttpResponse response = run(http.send(
            "POST",
            QUrl(AuthEmulator::instance->base() + "/identitytoolkit.googleapis.com/v1/projects/" + kProject +
                 "/accounts:update"),
            {qMakePair(QByteArray("Content-Type"), QByteArray("application/json")),
             qMakePair(QByteArray("Authorization"), QByteArray("Bearer owner"))},
            body));
        ASSERT_EQ(response.status, 200) << response.body.toStdString();
    }

    static QJsonObject tokenClaims(const QString& token) {
        // Takes the middle, dot-separated part of the token and decodes it as base64url JSON; the
        // signature is not checked, and an unreadable part gives an empty object.
        const QByteArray payload = token.section(QLatin1Char('.'), 1, 1).toLatin1();
        return QJsonDocument::fromJson(QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding)).object();
    }

    // Shared by every Auth a test builds, so a later instance can restore what an earlier one
    // stored.
    std::shared_ptr<CredentialStore> store = makeMemoryCredentialStore();
};

TEST_F(AuthAgainstEmulator, SignUpSignOutAndSignInAgain) {
    Auth auth(config(), store);
    const QString email = uniqueEmail();
    const auto created = run(auth.createUserWithEmailAndPassword(email, "secret1"));
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(created->uid.isEmpty());
    EXPECT_EQ(created->email, email);
    EXPECT_EQ(auth.currentUser(), created);

    run(auth.signOut());
    EXPECT_EQ(auth.currentUser(), std::nullopt);
    // After sign-out a forced token request gives no token rather than an error.
    EXPECT_EQ(run(auth.getIdToken(true)), std::nullopt);

    const auto signedIn = run(auth.signInWithEmailAndPassword(email, "secret1"));
    ASSERT_TRUE(signedIn.has_value());
    EXPECT_EQ(signedIn->uid, created->uid);
    EXPECT_EQ(auth.currentUser(), signedIn);
}

TEST_F(AuthAgainstEmulator, RefusalsCarryTheCodesTheScreensShow) {
    Auth auth(config(), store);
    const QString email = uniqueEmail();
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(email, "secret1")).has_value());
    run(auth.signOut());

    struct Case {
        const char* name;
        // Each case builds its task only when called, so an operation starts inside failure<> and
        // not when the table is built.
        std::function<QCoro::Task<std::optional<CloudUser>>()> operation;
        const char* code;
    } cases[] = {
        {"wrong password", [&] { return auth.signInWithEmailAndPassword(email, "wrong-one"); }, "wrong-password"},
        {"unknown e-mail", [&] { return auth.signInWithEmailAndPassword(uniqueEmail(), "secret1"); }, "user-not-found"},
        {"taken e-mail", [&] { return auth.createUserWithEmailAndPassword(email, "secret1"); }, "email-already-in-use"},
        {"short password", [&] { return auth.createUserWithEmailAndPassword(uniqueEmail(), "12345"); }, "weak-password"},
        {"malformed e-mail", [&] { return auth.createUserWithEmailAndPassword("not-an-address", "secret1"); }, "invalid-email"},
        {"empty password", [&] { return auth.createUserWithEmailAndPassword(uniqueEmail(), ""); }, "missing-password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AuthError e = failure<AuthError>(c.operation());
        EXPECT_EQ(e.code(), c.code) << e.what();
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_EQ(auth.currentUser(), std::nullopt);
    }
}

TEST_F(AuthAgainstEmulator, PasswordResetMail) {
    Auth auth(config(), store);
    const QString email = uniqueEmail();
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(email, "secret1")).has_value());
    run(auth.sendPasswordResetEmail(email));
    EXPECT_EQ(failure<AuthError>(auth.sendPasswordResetEmail(uniqueEmail())).code(), "user-not-found");
}

TEST_F(AuthAgainstEmulator, ForcedRefreshGivesAFreshTokenOfTheSameUser) {
    Auth auth(config(), store);
    const auto user = run(auth.createUserWithEmailAndPassword(uniqueEmail(), "secret1"));
    ASSERT_TRUE(user.has_value());
    // Both the cached token and the one from a forced refresh must name the same user_id as the
    // account.
    const auto cached = run(auth.getIdToken(false));
    ASSERT_TRUE(cached.has_value());
    const auto refreshed = run(auth.getIdToken(true));
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(tokenClaims(*refreshed).value("user_id").toString(), user->uid);
    EXPECT_EQ(tokenClaims(*cached).value("user_id").toString(), user->uid);
    // Without force, the refreshed token is served from memory.
    EXPECT_EQ(run(auth.getIdToken(false)), refreshed);
}

TEST_F(AuthAgainstEmulator, ARestartKeepsTheSession) {
    std::optional<CloudUser> user;
    {
        // The first Auth is destroyed at the end of the block, so the second must find the user
        // only through the shared store.
        Auth first(config(), store);
        user = run(first.createUserWithEmailAndPassword(uniqueEmail(), "secret1"));
        ASSERT_TRUE(user.has_value());
    }
    Auth second(config(), store);
    // A new Auth has no user until restoreSession reads the store.
    EXPECT_EQ(second.currentUser(), std::nullopt);
    run(second.restoreSession());
    EXPECT_EQ(second.currentUser(), user);
    // The stored refresh token still works at the service.
    const auto token = run(second.getIdToken(true));
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(tokenClaims(*token).value("user_id").toString(), user->uid);

    // After a sign-out, the next start finds nobody.
    run(second.signOut());
    // The sign-out must also have cleared the store, or this third instance would restore the
    // user.
    Auth third(config(), store);
    run(third.restoreSession());
    EXPECT_EQ(third.currentUser(), std::nullopt);
}

TEST_F(AuthAgainstEmulator, ADisabledAccountIsSignedOutAtTheNextRefresh) {
    Auth auth(config(), store);
    const QString email = uniqueEmail();
    const auto user = run(auth.createUserWithEmailAndPassword(email, "secret1"));
    ASSERT_TRUE(user.has_value());
    // The account is disabled behind the client's back, so only the next forced refresh can notice
    // it.
    disable(user->uid);

    EXPECT_EQ(failure<AuthError>(auth.getIdToken(true)).code(), "user-disabled");
    // The failed refresh also signs the user out, and a restart finds no stored session.
    EXPECT_EQ(auth.currentUser(), std::nullopt);
    Auth restarted(config(), store);
    run(restarted.restoreSession());
    EXPECT_EQ(restarted.currentUser(), std::nullopt);
    EXPECT_EQ(failure<AuthError>(auth.signInWithEmailAndPassword(email, "secret1")).code(), "user-disabled");
}

}  // namespace
}  // namespace quorvane::cloud
