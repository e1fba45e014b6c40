/*
 * Tests the Firestore REST client against a FakeHttpServer. Each test queues canned replies or
 * installs a handler, runs a call to completion with run, and then checks the recorded requests
 * (method, path, headers, JSON body) and the decoded values. The fixture gives every test a fresh
 * server, a config from fakeConfig aimed at it, and a Firestore without Auth. The tests cover
 * typed value decoding and encoding, path checks and percent-encoding, merging writes with update
 * masks and server timestamps, paging, structured queries, the mapping of failures to codes,
 * transport limits, sign-in tokens, and the polling QueryWatcher.
 */
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

#include "cloud/auth.h"
#include "cloud/firestore.h"
#include "cloud/json_support.h"
#include "cloud_test_support.h"
#include "util/errors.h"

namespace quorvane::cloud {
namespace {

using nestra::Value;
using testing::FakeHttpServer;
using testing::FakeReply;
using test::failure;
using test::run;

// Every expected request path starts here. It assumes fakeConfig sets the project id
// demo-quorvane.
constexpr const char* kRoot = "/v1/projects/demo-quorvane/databases/(default)/documents";

Json body(const testing::RecordedRequest& request) { return Json::parse(request.body.toStdString()); }

// Members are built in declaration order, so the server exists before fakeConfig reads its
// address, and config exists before firestore is built from it.
class FirestoreTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    Config config = test::fakeConfig(server);
    // No Auth is given, so requests go out without an Authorization header, as the Get test
    // checks.
    Firestore firestore{config, nullptr};
};

TEST_F(FirestoreTest, GetGivesTheFieldsOrNoneWhenMissing) {
    // Queued replies are served in order: the first answers the first get, and the 404 answers the
    // second.
    server.enqueue(FakeReply::json(R"({
      "name": "projects/demo-quorvane/databases/(default)/documents/admin_users/u1",
      "fields": {
        "isAdmin": {"booleanValue": true},
        "level": {"integerValue": "9007199254740993"},
        "ratio": {"doubleValue": 0.5},
        "name": {"stringValue": "Asha"},
        "note": {"nullValue": null},
        "since": {"timestampValue": "2025-03-05T03:37:00.123456789Z"},
        "tags": {"arrayValue": {"values": [{"stringValue": "a"}, {"integerValue": "2"}]}},
        "empty": {"arrayValue": {}},
        "nested": {"mapValue": {"fields": {"on": {"booleanValue": false}}}},
        "raw": {"bytesValue": "AAEC"}
      },
      "createTime": "2025-03-05T03:37:00Z", "updateTime": "2025-03-05T03:37:00Z"})"));
    server.enqueue(FakeReply::json(404, R"({"error": {"code": 404, "message": "Document not found", "status": "NOT_FOUND"}})"));

    const auto found = run(firestore.getDocument("admin_users/u1"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().path(), QByteArray(kRoot) + "/admin_users/u1");
    EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));

    const Value::Map& m = *found;
    EXPECT_EQ(m.get("isAdmin"), Value(true));
    // Integers arrive as text. 9007199254740993 is 2^53+1, which a double cannot hold exactly, so
    // this checks the value is parsed as a 64-bit integer without passing through a double.
    EXPECT_EQ(m.get("level"), Value(9007199254740993LL));
    EXPECT_EQ(m.get("ratio"), Value(0.5));
    EXPECT_EQ(m.get("name"), Value("Asha"));
    EXPECT_TRUE(m.get("note").isNull());
    ASSERT_TRUE(m.get("since").isDateTime());
    // Only six fractional digits survive: "…00.123456789Z" keeps 123456 microseconds and drops the
    // last three digits.
    EXPECT_EQ(m.get("since").asDateTime().micros, 1741145820123456LL);
    EXPECT_FALSE(m.get("since").asDateTime().isUtc);
    EXPECT_EQ(m.get("tags"), Value(Value::List{Value("a"), Value(2)}));
    // An arrayValue with no "values" key decodes to an empty list, not to null.
    EXPECT_EQ(m.get("empty"), Value(Value::List{}));
    EXPECT_EQ(m.get("nested"), Value(Value::Map{{Value("on"), Value(false)}}));
    EXPECT_EQ(m.get("raw"), Value(Value::Bytes{0, 1, 2}));

    // A 404 NOT_FOUND reply gives nullopt rather than an error.
    EXPECT_EQ(run(firestore.getDocument("app_settings/features")), std::nullopt);
}

// Reserved characters in an id are escaped: space to %20, ? to %3F, # to %23 and % to %25. The
// slash between segments stays as it is.
TEST_F(FirestoreTest, IdsArePercentEncodedInThePath) {
    server.enqueue(FakeReply::json(404, "{}"));
    run(firestore.getDocument("admin_users/a b?c#d%e"));
    EXPECT_EQ(server.lastRequest().path(), QByteArray(kRoot) + "/admin_users/a%20b%3Fc%23d%25e");
}

TEST_F(FirestoreTest, BadPathsAreRefusedBeforeAnyRequest) {
    // A document path needs an even number of non-empty segments and no leading slash. The cases
    // are empty, one segment, an empty middle segment, three segments and a leading slash.
    for (const char* path : {"", "admin_users", "admin_users//x", "users/u1/profile", "/admin_users/u1"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(run(firestore.getDocument(path)), ArgumentError);
    }
    // listDocuments takes a collection path, so the two-segment document path is refused.
    EXPECT_THROW(run(firestore.listDocuments("users/u1")), ArgumentError);
    EXPECT_TRUE(server.requests().isEmpty());
}

// Nested maps are masked by their leaves ("address.city"), and a key with a space is quoted in
// backticks. createdAt, named as a server timestamp, leaves both fields and mask even though a
// value was given. updatedAt gets a transform although it has no value.
TEST_F(FirestoreTest, MergingSetSendsAnUpdateMaskAndServerTimestamps) {
    server.enqueue(FakeReply::json(R"({"writeResults": [{}], "commitTime": "2025-03-05T03:37:00Z"})"));
    Value::Map fields{{Value("uid"), Value("u1")},
                      {Value("name"), Value("Asha")},
                      {Value("pin code"), Value("560001")},
                      {Value("address"), Value(Value::Map{{Value("city"), Value("Pune")}})},
                      {Value("createdAt"), Value("overwritten by the stamp")}};
    run(firestore.setDocument("users/u1/profile/details", fields, true, {"createdAt", "updatedAt"}));

    const auto& request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), QByteArray(kRoot) + ":commit");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const Json expected = Json::parse(R"({"writes": [{
      "update": {
        "name": "projects/demo-quorvane/databases/(default)/documents/users/u1/profile/details",
        "fields": {"uid": {"stringValue": "u1"}, "name": {"stringValue": "Asha"},
                   "pin code": {"stringValue": "560001"},
                   "address": {"mapValue": {"fields": {"city": {"stringValue": "Pune"}}}}}
      },
      "updateMask": {"fieldPaths": ["uid", "name", "`pin code`", "address.city"]},
      "updateTransforms": [{"fieldPath": "createdAt", "setToServerValue": "REQUEST_TIME"},
                           {"fieldPath": "updatedAt", "setToServerValue": "REQUEST_TIME"}]
    }]})");
    EXPECT_EQ(body(request), expected) << body(request).dump(2);
}

// Without merge no updateMask is sent, so the stored document is replaced. Empty fields still go
// out as an empty object.
TEST_F(FirestoreTest, ReplacingSetSendsNoMask) {
    server.enqueue(FakeReply::json(R"({"writeResults": [{}]})"));
    run(firestore.setDocument("users/u1/deleted_notifications/b7", {}, false, {"deletedAt"}));
    const Json sent = body(server.lastRequest());
    const Json& write = sent["writes"][0];
    EXPECT_FALSE(write.contains("updateMask"));
    EXPECT_EQ(write["update"]["fields"], Json::object());
    EXPECT_EQ(write["updateTransforms"][0]["fieldPath"], "deletedAt");
}

// These are refused on the client with ArgumentError: NaN, infinity, a non-string map key, invalid
// UTF-8, and an integer too large for 64 bits. The check that follows confirms no request reached
// the server.
TEST_F(FirestoreTest, ValuesTheServiceCannotHoldAreRefused) {
    const std::vector<std::pair<const char*, Value>> cases = {
        {"NaN", Value(std::nan(""))},
        {"infinity", Value(HUGE_VAL)},
        {"integer key", Value(Value::Map{{Value(1), Value("x")}})},
        {"bad UTF-8", Value(std::string("\xff\xfe"))},
        {"big integer", Value(nestra::BigInt{"123456789012345678901234567890"})},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(run(firestore.setDocument("a/b", Value::Map{{Value("v"), value}}, true)), ArgumentError);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// The first reply carries nextPageToken, so a second request follows with it. The second reply has
// no token, so paging stops. Ids are the last segment of each name, and a document without
// "fields" gives an empty map.
TEST_F(FirestoreTest, ListGivesIdsAndFollowsPages) {
    server.enqueue(FakeReply::json(R"({"documents": [
        {"name": "projects/demo-quorvane/databases/(default)/documents/users/u1/deleted_notifications/b1",
         "fields": {"deletedAt": {"timestampValue": "2025-01-01T00:00:00Z"}}},
        {"name": "projects/demo-quorvane/databases/(default)/documents/users/u1/deleted_notifications/b2"}],
      "nextPageToken": "page two"})"));
    server.enqueue(FakeReply::json(R"({"documents": [
        {"name": "projects/demo-quorvane/databases/(default)/documents/users/u1/deleted_notifications/b3", "fields": {}}]})"));

    const auto documents = run(firestore.listDocuments("users/u1/deleted_notifications"));
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0].id, "b1");
    EXPECT_TRUE(documents[0].data.get("deletedAt").isDateTime());
    EXPECT_EQ(documents[1].id, "b2");
    EXPECT_TRUE(documents[1].data.empty());
    EXPECT_EQ(documents[2].id, "b3");

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].path(), QByteArray(kRoot) + "/users/u1/deleted_notifications");
    EXPECT_FALSE(server.requests()[0].query().hasQueryItem("pageToken"));
    // The token contains a space, so it is compared fully decoded.
    EXPECT_EQ(server.requests()[1].query().queryItemValue("pageToken", QUrl::FullyDecoded), "page two");
}

TEST_F(FirestoreTest, EmptyCollectionListsNothing) {
    // A reply without a "documents" key lists nothing and is not an error.
    server.enqueue(FakeReply::json("{}"));
    EXPECT_TRUE(run(firestore.listDocuments("users/u1/deleted_notifications")).empty());
}

// runQuery answers with a JSON array, and documents keep the server's order (n2 before n1). In the
// second reply the entry has only readTime and no document; it is skipped, so the result is empty.
TEST_F(FirestoreTest, BroadcastQueriesAreSentAsStructuredQueries) {
    const char* reply = R"([
      {"document": {"name": "projects/demo-quorvane/databases/(default)/documents/broadcast_notifications/n2",
                    "fields": {"status": {"stringValue": "deleted"}}}, "readTime": "2025-01-01T00:00:00Z"},
      {"document": {"name": "projects/demo-quorvane/databases/(default)/documents/broadcast_notifications/n1",
                    "fields": {"status": {"stringValue": "deleted"}}}, "readTime": "2025-01-01T00:00:00Z"}])";
    server.enqueue(FakeReply::json(reply));
    server.enqueue(FakeReply::json(R"([{"readTime": "2025-01-01T00:00:00Z"}])"));

    const auto deleted = run(firestore.runQuery(
        Query{"broadcast_notifications", Query::Equal{"status", Value("deleted")}, {}, {}}));
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].id, "n2");
    EXPECT_EQ(deleted[1].id, "n1");
    EXPECT_EQ(server.lastRequest().path(), QByteArray(kRoot) + ":runQuery");
    EXPECT_EQ(body(server.lastRequest()), Json::parse(R"({"structuredQuery": {
        "from": [{"collectionId": "broadcast_notifications"}],
        "where": {"fieldFilter": {"field": {"fieldPath": "status"}, "op": "EQUAL",
                                  "value": {"stringValue": "deleted"}}}}})"));

    // Order{"createdAt", true} is sent as DESCENDING, and the limit goes out as "limit". The empty
    // filter adds no "where".
    const auto latest = run(firestore.runQuery(
        Query{"broadcast_notifications", {}, Query::Order{"createdAt", true}, 50}));
    EXPECT_TRUE(latest.empty());
    EXPECT_EQ(body(server.lastRequest()), Json::parse(R"({"structuredQuery": {
        "from": [{"collectionId": "broadcast_notifications"}],
        "orderBy": [{"field": {"fieldPath": "createdAt"}, "direction": "DESCENDING"}],
        "limit": 50}})"));
}

// For a collection under a document, the query is posted to the parent document's path plus
// ":runQuery", with the id percent-encoded ("u 1" to "u%201"). The last segment becomes
// collectionId.
TEST_F(FirestoreTest, SubCollectionQueriesRunUnderTheParentDocument) {
    server.enqueue(FakeReply::json("[]"));
    run(firestore.runQuery(Query{"users/u 1/deleted_notifications"}));
    EXPECT_EQ(server.lastRequest().path(), QByteArray(kRoot) + "/users/u%201:runQuery");
    EXPECT_EQ(body(server.lastRequest())["structuredQuery"]["from"][0]["collectionId"], "deleted_notifications");
}

// A status in the error body becomes the code in lower case with hyphens, for example
// PERMISSION_DENIED to permission-denied. The body may also be an array around the error. When the
// body holds no usable error, the code comes from the HTTP status (503 to unavailable, 401 to
// unauthenticated) with a generic message.
TEST_F(FirestoreTest, ServiceErrorsCarryTheirStatusAsCode) {
    struct Case {
        FakeReply reply;
        const char* code;
        const char* message;
    } cases[] = {
        {FakeReply::json(403, R"({"error": {"code": 403, "message": "Missing or insufficient permissions.", "status": "PERMISSION_DENIED"}})"),
         "permission-denied", "Missing or insufficient permissions."},
        {FakeReply::json(400, R"([{"error": {"code": 400, "message": "The query requires an index.", "status": "FAILED_PRECONDITION"}}])"),
         "failed-precondition", "The query requires an index."},
        {FakeReply::json(503, "<html>busy</html>"), "unavailable", "The document service refused the request (HTTP 503)."},
        {FakeReply::json(401, "{}"), "unauthenticated", "The document service refused the request (HTTP 401)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        server.enqueue(c.reply);
        const FirestoreError e = failure<FirestoreError>(firestore.runQuery(Query{"broadcast_notifications"}));
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST_F(FirestoreTest, UnreadableRepliesAreClearErrors) {
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    // Each reply must become an "internal" error with a message. The cases are cut-off JSON, 200
    // levels of nested arrays, a document without a name, an integer with trailing letters, an
    // unreadable timestamp, and a doubleValue given as text.
    for (const QByteArray& reply : {QByteArray("{\"name\": "), deep, QByteArray(R"({"fields": {}})"),
                                    QByteArray(R"({"name": "x/y", "fields": {"a": {"integerValue": "12x"}}})"),
                                    QByteArray(R"({"name": "x/y", "fields": {"a": {"timestampValue": "yesterday"}}})"),
                                    QByteArray(R"({"name": "x/y", "fields": {"a": {"doubleValue": "NaN"}}})")}) {
        SCOPED_TRACE(reply.left(60).toStdString());
        server.enqueue(FakeReply::json(reply));
        const FirestoreError e = failure<FirestoreError>(firestore.getDocument("a/b"));
        EXPECT_EQ(e.code(), "internal");
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST_F(FirestoreTest, UnreachableSlowOrBrokenServiceFailsWithItsCode) {
    // Only the slow reply meets the deadline; the others must fail on their own whatever the load.
    Firestore limited(config, nullptr, HttpLimits{300, 200, 1024});
    Firestore patient(config, nullptr, HttpLimits{60'000, 200, 1024});
    const QByteArray document = R"({"name": "projects/demo-quorvane/databases/(default)/documents/a/b", "fields": {}})";
    FakeReply drip = FakeReply::json(document);
    drip.dripBytes = 1;
    drip.dripIntervalMs = 20;
    // Only 30 bytes are sent before the connection closes. The 60-second limit of the patient
    // client keeps this from turning into a time-out on a loaded machine.
    FakeReply cut = FakeReply::json(document);
    cut.partial = 30;
    const struct {
        const char* name;
        Firestore& client;
        FakeReply reply;
        const char* code;
    } cases[] = {
        {"answered a byte at a time", limited, drip, "deadline-exceeded"},
        {"reply cut off", patient, cut, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const FirestoreError e = failure<FirestoreError>(c.client.getDocument("a/b"));
        EXPECT_EQ(e.code(), c.code) << e.message().toStdString();
    }
    server.close();
    // With the server closed the connection is refused, which also maps to unavailable.
    EXPECT_EQ(failure<FirestoreError>(patient.getDocument("a/b")).code(), "unavailable");
}

TEST_F(FirestoreTest, RequestsCarryTheSignedInUsersToken) {
    Auth auth(config, makeMemoryCredentialStore());
    Firestore signedIn(config, &auth);
    // The sign-in goes to the same fake server and uses up this reply. The idToken it returns is
    // what the signed-in client must send.
    server.enqueue(FakeReply::json(R"({"localId": "u1", "email": "a@b.in", "idToken": "id-token-1",
                                       "refreshToken": "refresh-1", "expiresIn": "3600"})"));
    run(auth.signInWithEmailAndPassword("a@b.in", "secret1"));
    server.enqueue(FakeReply::json(404, "{}"));
    run(signedIn.getDocument("admin_users/u1"));
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer id-token-1");
}

TEST_F(FirestoreTest, WatcherDeliversChangedResultsAndFailures) {
    const QByteArray one = R"([{"document": {"name": "p/databases/d/documents/broadcast_notifications/n1",
                                             "fields": {"status": {"stringValue": "sent"}}}}])";
    const QByteArray two = R"([{"document": {"name": "p/databases/d/documents/broadcast_notifications/n1",
                                             "fields": {"status": {"stringValue": "deleted"}}}}])";
    // After "oops" comes "two" again, and the last reply keeps being served for every later poll.
    QList<QByteArray> replies{one, one, two, "oops", two};
    server.setHandler([&replies](const testing::RecordedRequest&) {
        // Replies are taken from the front while more than one remains; after that the last one
        // repeats.
        return replies.size() > 1 ? FakeReply::json(replies.takeFirst()) : FakeReply::json(replies.first());
    });
    QObject owner;
    // Polls every 20 ms. A snapshot is emitted only when the result differs from the previous one,
    // so the second "one" adds nothing. The reply that is not JSON emits failed, and the failure
    // makes the next "two" count as new.
    QueryWatcher* watcher = firestore.watch(Query{"broadcast_notifications", {}, Query::Order{"createdAt", true}, 50},
                                            &owner, 20);
    std::vector<QString> seen;
    QObject::connect(watcher, &QueryWatcher::snapshot, [&seen](const std::vector<Document>& documents) {
        seen.push_back(documents.at(0).data.get("status").asString().c_str());
    });
    QObject::connect(watcher, &QueryWatcher::failed, [&seen](const QString&) { seen.push_back("failed"); });
    // sent, (same again: nothing), deleted, failed, deleted again after the failure.
    EXPECT_TRUE(QTest::qWaitFor([&seen] { return seen.size() >= 4; }, 5000));
    EXPECT_EQ(seen, (std::vector<QString>{"sent", "deleted", "failed", "deleted"}));
    // After the failure the watcher still holds the last good result.
    ASSERT_TRUE(watcher->latest().has_value());
    EXPECT_GE(server.requests().size(), 5);
}

TEST_F(FirestoreTest, WatcherStopsWhenDeleted) {
    // Polls of each collection, counted as they arrive.
    std::map<std::string, int> polls;
    server.setHandler([&polls](const testing::RecordedRequest& request) {
        // Polls are counted by the collection named in each request body, so the two watchers can
        // be told apart.
        ++polls[body(request)["structuredQuery"]["from"][0]["collectionId"].get<std::string>()];
        return FakeReply::json("[]");
    });
    // With no owner this watcher lives until it is deleted explicitly below.
    auto* watcher = firestore.watch(Query{"broadcast_notifications"}, nullptr, 10);
    int snapshots = 0;
    QObject::connect(watcher, &QueryWatcher::snapshot, [&snapshots] { ++snapshots; });
    ASSERT_TRUE(QTest::qWaitFor([&snapshots] { return snapshots == 1; }, 10000)) << "no first snapshot";
    delete watcher;
    const int pollsAtDelete = polls["broadcast_notifications"];
    // A second watcher at the same pace shows the time that passed: ten of its polls.
    QObject owner;
    // The witness polls at the same 10 ms pace. While it makes ten polls, the deleted watcher
    // would have made about as many had it not stopped.
    firestore.watch(Query{"witness"}, &owner, 10);
    ASSERT_TRUE(QTest::qWaitFor([&polls] { return polls["witness"] >= 10; }, 10000)) << "the witness stopped";
    EXPECT_LE(polls["broadcast_notifications"], pollsAtDelete + 1);  // at most the one in flight
}

}  // namespace
}  // namespace quorvane::cloud
