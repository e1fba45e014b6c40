#include <gtest/gtest.h>

#include "cloud/http_transport.h"
#include "cloud_test_support.h"

namespace quorvane::cloud {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using test::run;

TransportError::Kind failureKind(HttpTransport& http, const QUrl& url) {
    try {
        run(http.send("GET", url, {}));
    } catch (const TransportError& e) {
        // The text never repeats the address, which may carry a key.
        EXPECT_EQ(std::string(e.what()).find("key=secret"), std::string::npos) << e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return TransportError::Kind::Unreachable;
}

TEST(HttpTransport, OnlyHttpsOrLoopback) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://firestore.googleapis.com/v1", true},
        {"http://127.0.0.1:9099/x", true},
        {"http://127.3.4.5/x", true},
        {"http://localhost:8080/x", true},
        {"http://[::1]:80/x", true},
        {"http://firestore.googleapis.com/v1", false},
        {"http://192.168.1.5/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpTransport::isAllowed(QUrl(c.url)), c.allowed) << c.url;
    }
    HttpTransport http(2000);
    EXPECT_EQ(failureKind(http, QUrl("http://example.com/?key=secret")), TransportError::Kind::Insecure);
}

TEST(HttpTransport, RedirectsAreNotFollowed) {
    FakeHttpServer target;
    FakeHttpServer server;
    FakeReply redirect;
    redirect.status = 302;
    redirect.headers.append(qMakePair(QByteArray("Location"), (target.baseUrl() + "/stolen").toUtf8()));
    server.enqueue(redirect);
    HttpTransport http(2000);
    EXPECT_EQ(failureKind(http, QUrl(server.baseUrl() + "/a?key=secret")), TransportError::Kind::Redirect);
    EXPECT_TRUE(target.requests().isEmpty());
}

TEST(HttpTransport, SlowServersTimeOut) {
    FakeHttpServer server;
    FakeReply hang;
    hang.hang = true;
    server.enqueue(hang);
    HttpTransport http(200);
    EXPECT_EQ(failureKind(http, QUrl(server.baseUrl() + "/slow")), TransportError::Kind::Timeout);
}

TEST(HttpTransport, OversizedRepliesAreRefused) {
    FakeHttpServer server;
    server.enqueue(FakeReply::json(QByteArray(4096, 'x')));
    server.enqueue(FakeReply::json(QByteArray(1024, 'x')));
    HttpTransport http(2000, 2048);
    EXPECT_EQ(failureKind(http, QUrl(server.baseUrl() + "/big")), TransportError::Kind::TooLarge);
    EXPECT_EQ(run(http.send("GET", QUrl(server.baseUrl() + "/small"), {})).body.size(), 1024);
}

TEST(HttpTransport, ClosedPortsAndDroppedConnectionsAreUnreachable) {
    FakeHttpServer server;
    // Every attempt is dropped (the network stack may retry a dropped request once).
    server.setHandler([](const testing::RecordedRequest&) {
        FakeReply drop;
        drop.drop = true;
        return drop;
    });
    HttpTransport http(2000);
    EXPECT_EQ(failureKind(http, QUrl(server.baseUrl() + "/drop")), TransportError::Kind::Unreachable);
    const QString base = server.baseUrl();
    server.close();
    EXPECT_EQ(failureKind(http, QUrl(base + "/closed")), TransportError::Kind::Unreachable);
}

TEST(HttpTransport, ErrorStatusesAreAnswersNotFailures) {
    FakeHttpServer server;
    server.enqueue(FakeReply::json(404, R"({"error": "x"})"));
    HttpTransport http(2000);
    const HttpResponse response = run(http.send("POST", QUrl(server.baseUrl() + "/p"),
                                                {qMakePair(QByteArray("X-Test"), QByteArray("1"))}, "body"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error": "x"})");
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(server.lastRequest().header("X-Test"), "1");
    EXPECT_EQ(server.lastRequest().body, "body");
}

}  // namespace
}  // namespace quorvane::cloud
