/*
 * Tests the storage client, the functions client and the fake cloud against a scripted fake HTTP
 * server. SignedInTest signs in once per test with a queued identity reply and then forgets that
 * request, so each test sees only its own traffic. Each test enqueues replies in the order its
 * calls consume them, then checks the recorded requests (method, path, query, headers, body) or
 * the code of the error that failure<> gets from a task. The Firestore request is expected to
 * carry a "Bearer" token, while Storage uploads carry a "Firebase" one.
 */
#include <gtest/gtest.h>

#include "cloud/auth.h"
#include "cloud/firestore.h"
#include "cloud/functions.h"
#include "cloud/json_support.h"
#include "cloud/storage.h"
#include "cloud_test_support.h"
#include "support/fake_cloud.h"
#include "util/errors.h"

namespace quorvane::cloud {
namespace {

using nestra::Value;
using testing::FakeHttpServer;
using testing::FakeReply;
using test::failure;
using test::run;

// A server that also answers the identity service, so requests can carry a user's token.
class SignedInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This reply answers the sign-in below; its idToken "id-token-1" is the value later
        // expected in the Authorization header of storage requests.
        server.enqueue(FakeReply::json(R"({"localId": "u1", "email": "admin@b.in", "idToken": "id-token-1",
                                           "refreshToken": "refresh-1", "expiresIn": "3600"})"));
        run(auth.signInWithEmailAndPassword("admin@b.in", "secret1"));
        // Drops the sign-in request so that requests()[0] in each test is that test's own first
        // request and sizes count from zero.
        server.clearRequests();
    }
    // Members are built in declaration order: config is made from the server and auth from config,
    // so these three must keep this order.
    FakeHttpServer server;
    Config config = test::fakeConfig(server);
    Auth auth{config, makeMemoryCredentialStore()};
};

using StorageTest = SignedInTest;

// Two replies are consumed in order: one by the upload, one by the metadata read. The second lists
// "tok-1,tok-2", and the expected URL uses only tok-1, the first of the comma-separated tokens.
TEST_F(StorageTest, UploadThenDownloadAddress) {
    server.enqueue(FakeReply::json(R"({"name": "admin_broadcast_images/u1/1700000000000.jpg",
                                       "bucket": "demo-quorvane.appspot.com", "contentType": "image/jpeg",
                                       "downloadTokens": "tok-1"})"));
    server.enqueue(FakeReply::json(R"({"name": "admin_broadcast_images/u1/1700000000000.jpg",
                                       "downloadTokens": "tok-1,tok-2"})"));
    Storage storage(config, &auth);
    // The length 16 is the 15 written characters plus the literal's terminating zero byte, so the
    // body check also covers a NUL byte.
    const QByteArray jpeg("\xff\xd8\xff\xe0 jpeg bytes", 16);
    run(storage.putBytes("admin_broadcast_images/u1/1700000000000.jpg", jpeg, "image/jpeg"));
    const QString url = run(storage.downloadUrl("admin_broadcast_images/u1/1700000000000.jpg"));

    ASSERT_EQ(server.requests().size(), 2);
    const auto& upload = server.requests()[0];
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.path(), "/v0/b/demo-quorvane.appspot.com/o");
    // On upload the object name travels in the query, compared fully decoded so its slashes read
    // as written.
    EXPECT_EQ(upload.query().queryItemValue("name", QUrl::FullyDecoded), "admin_broadcast_images/u1/1700000000000.jpg");
    EXPECT_EQ(upload.query().queryItemValue("uploadType"), "media");
    EXPECT_EQ(upload.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(upload.header("Authorization"), "Firebase id-token-1");
    EXPECT_EQ(upload.body, jpeg);

    const auto& metadata = server.requests()[1];
    EXPECT_EQ(metadata.method, "GET");
    // For the metadata read the whole object name is one path segment, its slashes sent as %2F.
    EXPECT_EQ(metadata.path(), "/v0/b/demo-quorvane.appspot.com/o/admin_broadcast_images%2Fu1%2F1700000000000.jpg");
    EXPECT_EQ(url, server.baseUrl() +
                       "/v0/b/demo-quorvane.appspot.com/o/admin_broadcast_images%2Fu1%2F1700000000000.jpg"
                       "?alt=media&token=tok-1");
}

// One reply is enqueued per case and consumed by one downloadUrl: 403 gives unauthorized, 404
// object-not-found, a 200 without downloadTokens no-download-url, and a cut-off JSON body unknown.
TEST_F(StorageTest, FailuresCarryStorageCodes) {
    Storage storage(config, &auth);
    struct Case {
        FakeReply reply;
        const char* code;
    } cases[] = {
        {FakeReply::json(403, R"({"error": {"code": 403, "message": "Permission denied."}})"), "unauthorized"},
        {FakeReply::json(404, R"({"error": {"code": 404, "message": "Not Found."}})"), "object-not-found"},
        {FakeReply::json(200, R"({"name": "x"})"), "no-download-url"},
        {FakeReply::json(200, R"({"name": )"), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        server.enqueue(c.reply);
        const StorageError e = failure<StorageError>(storage.downloadUrl("admin_broadcast_images/u1/1.jpg"));
        EXPECT_EQ(e.code(), c.code);
        EXPECT_FALSE(e.message().isEmpty());
    }
    // With the server closed the upload cannot connect, which must surface as
    // network-request-failed rather than as a status code.
    server.close();
    EXPECT_EQ(failure<StorageError>(storage.putBytes("a/b.jpg", "x", "image/jpeg")).code(), "network-request-failed");
}

// An upload is a transfer: it may outlast a call's deadline while it keeps moving. Asking for
// the download address is a call.
TEST_F(StorageTest, UploadsMayOutlastACallWhileTheyMove) {
    Storage storage(config, &auth, HttpLimits{100, 200, 1024});
    // About 4 kB of padding makes the reply slow: at 400 bytes every 30 ms it takes roughly 11
    // drips, about 300 ms.
    const QByteArray metadata = R"({"name": "a/b.jpg", "downloadTokens": "tok-1", "padding": ")" +
                                QByteArray(4000, 'p') + R"("})";
    FakeReply steady = FakeReply::json(metadata);
    steady.dripBytes = 400;
    steady.dripIntervalMs = 30;  // about 300 ms in all, 13 kB/s
    server.enqueue(steady);
    // The 256 KiB upload succeeds although its reply takes longer than the tight limits would
    // allow a call, because the bytes keep arriving.
    run(storage.putBytes("a/b.jpg", QByteArray(256 * 1024, 'j'), "image/jpeg"));
    EXPECT_EQ(server.lastRequest().body.size(), 256 * 1024);

    server.enqueue(steady);
    // The same steady reply to downloadUrl, a call, fails with retry-limit-exceeded.
    EXPECT_EQ(failure<StorageError>(storage.downloadUrl("a/b.jpg")).code(), "retry-limit-exceeded");
    // Sends 10 bytes and then hangs, so even an upload fails once it stops moving, and its message
    // says it was too slow.
    FakeReply stalled = steady;
    stalled.dripBytes = 0;
    stalled.partial = 10;
    stalled.hang = true;
    server.enqueue(stalled);
    const StorageError e = failure<StorageError>(storage.putBytes("a/b.jpg", "x", "image/jpeg"));
    EXPECT_EQ(e.code(), "retry-limit-exceeded");
    EXPECT_TRUE(e.message().contains(QLatin1String("too slow"))) << e.message().toStdString();
}

TEST_F(StorageTest, BucketMayBeGivenAsGsUrl) {
    config.project.storageBucket = "gs://demo-quorvane.appspot.com/";
    Storage storage(config, &auth);
    server.enqueue(FakeReply::json("{}"));
    run(storage.putBytes("a.png", "x", "image/png"));
    EXPECT_EQ(server.lastRequest().path(), "/v0/b/demo-quorvane.appspot.com/o");
}

using FunctionsTest = SignedInTest;

// The call fails with unimplemented, names the function in its text, and sends no request at all.
TEST_F(FunctionsTest, CallsFailOnTheDesktopWithoutARequest) {
    Functions functions(config, &auth);
    const FunctionsError e = failure<FunctionsError>(
        functions.call("sendAdminBroadcastNotification", Value::Map{{Value("title"), Value("Update")}}));
    EXPECT_EQ(e.code(), "unimplemented");
    EXPECT_NE(std::string(e.what()).find("sendAdminBroadcastNotification"), std::string::npos) << e.what();
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace quorvane::cloud

namespace quorvane::cloud {
namespace {

// The fake cloud as other areas' tests use it.
TEST(FakeCloud, PointsItsClientsAtTheFakeServerAndSignsIn) {
    testing::FakeCloud cloud;
    {
        EXPECT_EQ(cloud.auth().currentUser(), std::nullopt);
        // signIn here answers no queued reply; the test shows it sets the current user directly.
        cloud.signIn("u7", QString("u7@b.in"));
        EXPECT_EQ(cloud.auth().currentUser(), (CloudUser{"u7", QString("u7@b.in")}));
        cloud.server().enqueue(FakeReply::json(R"({"name": "p/databases/d/documents/admin_users/u7",
                                                   "fields": {"isAdmin": {"booleanValue": true}}})"));
        const auto admin = run(cloud.firestore().getDocument("admin_users/u7"));
        ASSERT_TRUE(admin.has_value());
        EXPECT_EQ(admin->get("isAdmin"), nestra::Value(true));
        // The token is expected as "fake-id-token-" followed by the uid given to signIn.
        EXPECT_EQ(cloud.server().lastRequest().header("Authorization"), "Bearer fake-id-token-u7");
        cloud.signOut();
        EXPECT_EQ(cloud.auth().currentUser(), std::nullopt);
    }
    // Two cloud apps share nothing: one without a config is not signed in and not configured.
    CloudApp unconfigured(Config(), nullptr);
    // A CloudApp built from a default Config and a null pointer fails its first Firestore read
    // with kNotConfigured.
    EXPECT_EQ(failure<FirestoreError>(unconfigured.firestore().getDocument("admin_users/u7")).code(), kNotConfigured);
}

}  // namespace
}  // namespace quorvane::cloud
