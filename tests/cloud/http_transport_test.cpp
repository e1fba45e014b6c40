#include <gtest/gtest.h>

#include "cloud/http_transport.h"
#include "cloud_test_support.h"

namespace quorvane::cloud {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using test::run;

TransportError failureOf(HttpTransport& http, const QUrl& url, HttpExchange exchange = HttpExchange::Call) {
    try {
        run(http.send("GET", url, {}, {}, exchange));
    } catch (const TransportError& e) {
        // The text never repeats the address, which may carry a key.
        EXPECT_EQ(std::string(e.what()).find("key=secret"), std::string::npos) << e.what();
        return e;
    }
    ADD_FAILURE() << "no error";
    return TransportError(TransportError::Kind::Unreachable, "no error");
}

TransportError::Kind failureKind(HttpTransport& http, const QUrl& url) { return failureOf(http, url).kind(); }

// Limits short enough for tests: a call has 300 ms; a transfer must move 1 KiB/s (205 bytes in
// each 200 ms window).
constexpr HttpLimits kShortLimits{300, 200, 1024};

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
    // Refused although it would not leave this computer (0.0.0.0 reaches the local host): a
    // broken guard shows as a request to the fake server, never as traffic elsewhere.
    FakeHttpServer server;
    HttpTransport http;
    const QUrl wildcard("http://0.0.0.0:" + QString::number(server.port()) + "/?key=secret");
    EXPECT_FALSE(HttpTransport::isAllowed(wildcard));
    EXPECT_EQ(failureKind(http, wildcard), TransportError::Kind::Insecure);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpTransport, RedirectsAreNotFollowed) {
    FakeHttpServer target;
    FakeHttpServer server;
    FakeReply redirect;
    redirect.status = 302;
    redirect.headers.append(qMakePair(QByteArray("Location"), (target.baseUrl() + "/stolen").toUtf8()));
    server.enqueue(redirect);
    HttpTransport http;
    EXPECT_EQ(failureKind(http, QUrl(server.baseUrl() + "/a?key=secret")), TransportError::Kind::Redirect);
    EXPECT_TRUE(target.requests().isEmpty());
}

FakeReply dripping(const QByteArray& body, qsizetype piece, int intervalMs) {
    FakeReply reply = FakeReply::json(body);
    reply.dripBytes = piece;
    reply.dripIntervalMs = intervalMs;
    return reply;
}

FakeReply cutShort(const QByteArray& body, qsizetype sent, bool keepOpen) {
    FakeReply reply = FakeReply::json(body);
    reply.partial = sent;
    reply.hang = keepOpen;
    return reply;
}

// No limit restarts with each byte: a server that drips its answer, or stops half-way, cannot
// hold a request past its limit, and the failure says so rather than blaming the reply's JSON.
TEST(HttpTransport, SlowAndStalledRepliesRunOutOfTime) {
    const QByteArray json = "{\"a\": \"" + QByteArray(2000, 'x') + "\"}";
    FakeReply hang;
    hang.hang = true;
    const struct {
        const char* name;
        HttpExchange exchange;
        FakeReply reply;
        TransportError::Kind kind;
        const char* text;
    } cases[] = {
        {"no answer to a call", HttpExchange::Call, hang, TransportError::Kind::Timeout, "did not answer within 300 ms"},
        {"a call answered a byte at a time", HttpExchange::Call, dripping(json, 1, 20), TransportError::Kind::Timeout,
         "did not answer within 300 ms"},
        {"a call's reply stops half-way", HttpExchange::Call, cutShort(json, 1000, true), TransportError::Kind::Timeout,
         "did not answer within 300 ms"},
        {"a call's reply is cut off", HttpExchange::Call, cutShort(json, 1000, false),
         TransportError::Kind::Unreachable, "broke before the whole reply arrived"},
        {"no answer to a transfer", HttpExchange::Transfer, hang, TransportError::Kind::Timeout,
         "too slow (less than 1024 bytes a second for 200 ms)"},
        {"a transfer answered a byte at a time", HttpExchange::Transfer, dripping(json, 1, 20),
         TransportError::Kind::Timeout, "too slow"},
        {"a transfer's reply stops half-way", HttpExchange::Transfer, cutShort(json, 1000, true),
         TransportError::Kind::Timeout, "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.enqueue(c.reply);
        HttpTransport http(kShortLimits);
        const TransportError e = failureOf(http, QUrl(server.baseUrl() + "/slow?key=secret"), c.exchange);
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
}

// A transfer that keeps moving may take longer than any call: here 20 pieces 20 ms apart.
TEST(HttpTransport, TransfersThatKeepMovingFinish) {
    const QByteArray body(10000, 'b');
    FakeHttpServer server;
    server.enqueue(dripping(body, 500, 20));
    server.enqueue(dripping(body, 500, 20));
    HttpTransport http(HttpLimits{100, 200, 1024});
    const HttpResponse response =
        run(http.send("POST", QUrl(server.baseUrl() + "/upload"), {}, QByteArray(100000, 'u'), HttpExchange::Transfer));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(server.lastRequest().body.size(), 100000);
    // The same reply to a call is past its deadline.
    EXPECT_EQ(failureOf(http, QUrl(server.baseUrl() + "/call")).kind(), TransportError::Kind::Timeout);
}

TEST(HttpTransport, OversizedRepliesAreRefused) {
    FakeHttpServer server;
    server.enqueue(FakeReply::json(QByteArray(4096, 'x')));
    server.enqueue(FakeReply::json(QByteArray(1024, 'x')));
    HttpTransport http({}, 2048);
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
    HttpTransport http;
    EXPECT_EQ(failureKind(http, QUrl(server.baseUrl() + "/drop")), TransportError::Kind::Unreachable);
    const QString base = server.baseUrl();
    server.close();
    EXPECT_EQ(failureKind(http, QUrl(base + "/closed")), TransportError::Kind::Unreachable);
}

TEST(HttpTransport, ErrorStatusesAreAnswersNotFailures) {
    FakeHttpServer server;
    server.enqueue(FakeReply::json(404, R"({"error": "x"})"));
    HttpTransport http;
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
