#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkReply>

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
    // Pictures and the LAN peer may also be fetched over plain http from any host; nothing that
    // is not http(s) ever is.
    const HttpTransport secureOnly;
    const HttpTransport plainAnywhere({}, HttpTransport::kDefaultMaxReplyBytes, HttpTransport::Scheme::PlainHttpAnywhere);
    for (const auto& c : cases) {
        EXPECT_EQ(HttpTransport::isAllowed(QUrl(c.url)), c.allowed) << c.url;
        EXPECT_EQ(secureOnly.allows(QUrl(c.url)), c.allowed) << c.url;
        const bool http = QUrl(c.url).scheme() == "http" || QUrl(c.url).scheme() == "https";
        EXPECT_EQ(plainAnywhere.allows(QUrl(c.url)), http && !QUrl(c.url).host().isEmpty()) << c.url;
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
    // A reply cut off fails as a broken connection, not as its JSON, and well within any limit:
    // given a patient one, so that a loaded machine cannot turn it into a time-out.
    FakeHttpServer server;
    server.enqueue(cutShort(json, 1000, false));
    HttpTransport http(HttpLimits{60'000, 200, 1024});
    const TransportError e = failureOf(http, QUrl(server.baseUrl() + "/cut?key=secret"), HttpExchange::Call);
    EXPECT_EQ(e.kind(), TransportError::Kind::Unreachable) << e.what();
    EXPECT_NE(std::string(e.what()).find("broke before the whole reply arrived"), std::string::npos) << e.what();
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


// A transport may go while its requests are under way (a screen that loads a picture is closed):
// each request still ends, with its answer or its own time limit, and touches nothing freed.
TEST(HttpTransport, RequestsOutliveTheirTransport) {
    FakeReply hang;
    hang.hang = true;
    const struct {
        const char* name;
        FakeReply reply;
        int status;  // 0: fails with a time-out
    } cases[] = {
        {"answered", FakeReply::json(R"({"a": 1})"), 200},
        {"never answered", hang, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.enqueue(c.reply);
        auto http = std::make_unique<HttpTransport>(kShortLimits);
        auto request = http->send("GET", QUrl(server.baseUrl() + "/gone"), {});
        http.reset();
        if (c.status != 0) {
            EXPECT_EQ(testing::await(request).status, c.status);
        } else {
            EXPECT_NE(testing::errorOf(std::move(request)).find("did not answer within 300 ms"), std::string::npos);
        }
    }
}

// A reply is let go with deleteLater, so it lives on after the request's coroutine has ended and
// can still emit what the network thread queued for it. Here every reply, at the moment it is
// finally deleted, emits its progress and header signals once more: none of them may reach the
// ended request (under the sanitizers a stale handler reads freed memory).
class LateSignals : public QObject {
public:
    LateSignals() { QCoreApplication::instance()->installEventFilter(this); }
    ~LateSignals() override { QCoreApplication::instance()->removeEventFilter(this); }
    int replies = 0;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DeferredDelete) {
            if (auto* reply = qobject_cast<QNetworkReply*>(watched)) {
                ++replies;
                emit reply->metaDataChanged();
                emit reply->downloadProgress(1 << 30, 1 << 30);
                emit reply->uploadProgress(1 << 30, 1 << 30);
                emit reply->readyRead();
            }
        }
        return false;
    }
};

TEST(HttpTransport, ARepliesLateSignalsNeverReachAnEndedRequest) {
    FakeReply hang;
    hang.hang = true;
    const struct {
        const char* name;
        FakeReply reply;
        HttpExchange exchange;
        qint64 maxReplyBytes;
    } cases[] = {
        {"an answered call", FakeReply::json(R"({"a": 1})"), HttpExchange::Call, 2048},
        {"an answered transfer", FakeReply::json(QByteArray(4000, 'x')), HttpExchange::Transfer, 1 << 20},
        {"an error status", FakeReply::json(500, R"({"error": "x"})"), HttpExchange::Call, 2048},
        {"a reply too large", FakeReply::json(QByteArray(4096, 'x')), HttpExchange::Call, 2048},
        {"a call out of time", hang, HttpExchange::Call, 2048},
        {"a transfer out of time", hang, HttpExchange::Transfer, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LateSignals late;
        FakeHttpServer server;
        server.enqueue(c.reply);
        {
            HttpTransport http(kShortLimits, c.maxReplyBytes);
            try {
                run(http.send("POST", QUrl(server.baseUrl() + "/late"), {}, "body", c.exchange));
            } catch (const TransportError&) {
            }
            // The request's coroutine has ended; its reply is waiting to be deleted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_GE(late.replies, 1);
    }
}

}  // namespace
}  // namespace quorvane::cloud
