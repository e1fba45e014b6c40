/*
 * Tests how Config reads its JSON file and how the cloud layer behaves with the result.
 * Config::fromJson parses text directly, while Config::load reads a path and turns every refusal
 * into a FormatError that names the file. writeFile and expectRefused drive load through a
 * temporary directory. Empty or absent values keep defaults such as the asia-south1 functions
 * region, and service URLs are derived from the options. The last test gives CloudApp a config
 * built from the shipped example file and checks that each Auth, Firestore and Storage call fails
 * with kNotConfigured.
 */
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cloud/auth.h"
#include "cloud/cloud_app.h"
#include "cloud/config.h"
#include "cloud/firestore.h"
#include "cloud/functions.h"
#include "cloud/storage.h"
#include "cloud_test_support.h"
#include "support/hostile_files.h"
#include "util/errors.h"

namespace quorvane::cloud {
namespace {

using test::failure;
using test::run;

// Each call writes to the same config.json in the directory, and WriteOnly truncates, so a shared
// directory holds only the latest case. The path is returned even if opening failed; the EXPECT
// only records that failure.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Loading the file fails with a FormatError that names the file and gives the reason.
void expectRefused(const QString& path, const char* reason) {
    try {
        Config::load(path);
        // Reached only when load returned normally. An exception of any type other than
        // FormatError leaves this helper and fails the test.
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        // The path is checked as well as the reason, so a refusal that loses the file's name fails
        // here.
        EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
    }
}

// Unknown keys such as "somethingElse" are not refused; they stay reachable through raw.
TEST(Config, ReadsEveryOption) {
    const Config c = Config::fromJson(R"({
      "project": {"apiKey": "k", "appId": "a", "messagingSenderId": "m", "projectId": "p",
                  "authDomain": "d", "storageBucket": "b", "measurementId": "g"},
      "functionsRegion": "europe-west1",
      "ewayBillEndpoint": "https://eway.example/api",
      "supportEmail": "help@example.in",
      "googleDrive": {"clientId": "cid", "clientSecret": "cs"},
      "endpoints": {"identityToolkit": "http://127.0.0.1:9/idt/", "firestore": "http://localhost:8/fs"},
      "somethingElse": 5
    })");
    EXPECT_EQ(c.project.apiKey, "k");
    EXPECT_EQ(c.project.appId, "a");
    EXPECT_EQ(c.project.messagingSenderId, "m");
    EXPECT_EQ(c.project.projectId, "p");
    EXPECT_EQ(c.project.authDomain, "d");
    EXPECT_EQ(c.project.storageBucket, "b");
    EXPECT_EQ(c.project.measurementId, "g");
    EXPECT_EQ(c.functionsRegion, "europe-west1");
    EXPECT_EQ(c.ewayBillEndpoint, "https://eway.example/api");
    EXPECT_EQ(c.supportEmail, "help@example.in");
    EXPECT_EQ(c.googleDrive.clientId, "cid");
    EXPECT_EQ(c.googleDrive.clientSecret, "cs");
    EXPECT_EQ(c.identityToolkitUrl(), "http://127.0.0.1:9/idt");
    EXPECT_EQ(c.firestoreUrl(), "http://localhost:8/fs");
    // Not set in the file, so the public host is used.
    EXPECT_EQ(c.secureTokenUrl(), "https://securetoken.googleapis.com");
    EXPECT_EQ(c.functionsUrl(), "https://europe-west1-p.cloudfunctions.net");
    EXPECT_EQ(c.raw.get("somethingElse"), nestra::Value(5));
}

TEST(Config, EmptyFileValuesKeepTheDefaults) {
    // An empty string counts as absent, so the region stays asia-south1 and still feeds
    // functionsUrl.
    const Config c = Config::fromJson(R"({"functionsRegion": "", "project": {"projectId": "p"}})");
    EXPECT_EQ(c.functionsRegion, "asia-south1");
    EXPECT_EQ(c.functionsUrl(), "https://asia-south1-p.cloudfunctions.net");
    EXPECT_TRUE(c.project.apiKey.isEmpty());
}

// An empty file is invalid JSON rather than an empty config, unlike a missing file. Errors about
// nested keys name the full dotted path, as in "project.apiKey".
TEST(Config, MalformedFilesAreRefusedWithTheReason) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"{\"project\": {", "is not valid JSON"},
        {"[1, 2]", "must hold a JSON object"},
        {"", "is not valid JSON"},
        {R"({"project": "p"})", "\"project\" must be an object"},
        {R"({"project": {"apiKey": 5}})", "\"project.apiKey\" must be a text"},
        {R"({"ewayBillEndpoint": true})", "\"ewayBillEndpoint\" must be a text"},
        {R"({"endpoints": {"firestore": ["x"]}})", "\"endpoints.firestore\" must be a text"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        expectRefused(writeFile(dir, c.json), c.expected);
    }
}

// A missing file does not throw; it gives the defaults, so the application can still start.
TEST(Config, MissingFileGivesTheEmptyConfig) {
    QTemporaryDir dir;
    const Config c = Config::load(dir.filePath(QStringLiteral("absent.json")));
    EXPECT_TRUE(c.project.apiKey.isEmpty());
    EXPECT_EQ(c.functionsRegion, "asia-south1");
}

// Only a regular file of at most 1 MiB is read; anything else is refused at once, saying why.
TEST(Config, WhatIsNotASmallRegularFileIsRefusedWithoutReading) {
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* expected;
    } cases[] = {
        {"folder", [](const QString& p) { return QDir().mkdir(p); }, "is not a regular file"},
        {"fifo", [](const QString& p) { return testing::makeFifo(p); }, "is not a regular file"},
        {"oversized", [](const QString& p) { return testing::writeFileOfSize(p, 1024 * 1024 + 1); },
         "is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so the folder made by one case cannot meet the file of
        // the next.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.json"));
        ASSERT_TRUE(c.make(path));
        // Opening a FIFO for reading would wait for a writer, so load must refuse from the file's
        // type before it opens the file. The wrapper fails the test if the call does not return.
        testing::expectReturnsWithoutBlocking([&] { expectRefused(path, c.expected); }, path);
    }
    // At the cap is still a config.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QByteArray json = R"({"supportEmail": "help@example.in"})";
    // Pads with spaces to exactly 1048576 bytes, the largest size accepted; trailing whitespace is
    // still valid JSON.
    json.append(QByteArray(1024 * 1024 - json.size(), ' '));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    EXPECT_EQ(Config::load(path).supportEmail, "help@example.in");
}

TEST(Config, PathComesFromTheEnvironment) {
    qputenv("QUORVANE_CONFIG", "/tmp/some/where.json");
    EXPECT_EQ(Config::defaultPath(), "/tmp/some/where.json");
    // Unset again so later tests see the default path. Without the variable, the path ends in
    // /config.json.
    qunsetenv("QUORVANE_CONFIG");
    EXPECT_TRUE(Config::defaultPath().endsWith(QLatin1String("/config.json")));
}

// Start-up: a missing or empty config lets the application start, and then every cloud
// operation says that the project is not configured.
TEST(CloudApp, EmptyConfigStartsAndEveryOperationSaysNotConfigured) {
    // The example file that ships has every option empty.
    CloudApp app(Config::load(QUORVANE_TEST_DATA "/../../config/quorvane.example.json"), makeMemoryCredentialStore());
    // With nothing stored there is no session to restore. A forced token request gives nullopt
    // instead of throwing.
    run(app.restoreSession());
    Auth& auth = app.auth();
    Firestore& firestore = app.firestore();
    Storage& storage = app.storage();
    EXPECT_FALSE(auth.currentUser().has_value());
    EXPECT_EQ(run(auth.getIdToken(true)), std::nullopt);

    // Named locals rather than braced aggregates inside co_await (g++ 12 destroys those twice).
    const std::vector<std::pair<const char*, std::function<QCoro::Task<void>()>>> operations = {
        {"sign in", [&] () -> QCoro::Task<void> { co_await auth.signInWithEmailAndPassword("a@b.in", "secret1"); }},
        {"sign up", [&] () -> QCoro::Task<void> { co_await auth.createUserWithEmailAndPassword("a@b.in", "secret1"); }},
        {"reset", [&] () -> QCoro::Task<void> { co_await auth.sendPasswordResetEmail("a@b.in"); }},
        {"get", [&] () -> QCoro::Task<void> { co_await firestore.getDocument("app_settings/features"); }},
        {"set", [&] () -> QCoro::Task<void> { nestra::Value::Map fields;
            co_await firestore.setDocument("app_settings/features", fields, true); }},
        {"list", [&] () -> QCoro::Task<void> { co_await firestore.listDocuments("users/u/deleted_notifications"); }},
        {"query", [&] () -> QCoro::Task<void> { Query query{"broadcast_notifications"};
            co_await firestore.runQuery(query); }},
        {"upload", [&] () -> QCoro::Task<void> { co_await storage.putBytes("a/b.jpg", "x", "image/jpeg"); }},
        {"download url", [&] () -> QCoro::Task<void> { co_await storage.downloadUrl("a/b.jpg"); }},
    };
    // Every operation must throw a CloudError carrying kNotConfigured; any other exception type
    // escapes the catch and fails the test.
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            run(operation());
            ADD_FAILURE() << "no error";
        } catch (const CloudError& e) {
            EXPECT_EQ(e.code(), kNotConfigured);
            EXPECT_NE(std::string(e.what()).find("not configured"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quorvane::cloud
