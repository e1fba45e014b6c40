/*
 * Tests the LAN HTTP layer by driving a real LanHttpServer on a loopback port with raw bytes and
 * checking status codes, the Connection header and whether the socket closes. The fixture's
 * handler is the only application code: it counts each request that reaches it, reads bodies of up
 * to 1000 bytes on "/read" and records either the body or the read error's text. start() must run
 * before any connection is made, since it creates the server and sets the port. sendInReads forces
 * a request to arrive as separate reads by waiting on the server's received-byte count between
 * pieces.
 */
#include "services/lan_sync/lan_http_server.h"

#include "lan_sync/lan_test_support.h"
#include "util/errors.h"

namespace quorvane {
namespace {

using testing::RawConnection;
using testing::waitUntil;

// A server whose handler echoes the body of "/read" (at most 1000 bytes) and answers "/noread"
// without touching the body.
class HttpLayerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, read back only after listen succeeds; if listen
    // fails, the ASSERT returns early and port stays 0.
    void start(LanHttpLimits limits) {
        server = std::make_unique<LanHttpServer>(limits, [this](std::shared_ptr<LanHttpExchange> exchange) {
            return handle(std::move(exchange));
        });
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        port = server->serverPort();
    }
    // requests counts every head that reached the handler, so a test expecting 0 shows the server
    // refused the request before any handler ran.
    QCoro::Task<void> handle(std::shared_ptr<LanHttpExchange> exchange) {
        ++requests;
        // Answering without reading the body lets tests check that the server then closes rather
        // than parse leftover body bytes as a new request.
        if (exchange->request().path == "/noread") {
            co_await exchange->respond(200, "text/plain", "skipped");
            co_return;
        }
        QByteArray body;
        int failure = 0;
        try {
            // With the limit at 1000, a body of 1001 bytes surfaces as HttpError and is answered
            // 413; bad framing surfaces as FormatError and is answered 400.
            body = co_await exchange->readBody(1000, "too large");
        } catch (const HttpError& e) {
            readErrors.push_back(e.what());
            failure = 413;
        } catch (const FormatError& e) {
            readErrors.push_back(e.what());
            failure = 400;
        }
        if (failure) {
            // The error text becomes the reply body, which is how the chunk-line test can match
            // "Malformed chunked request body." exactly.
            co_await exchange->respond(failure, "text/plain", QByteArray::fromStdString(readErrors.back()));
            co_return;
        }
        // Only completed reads are recorded, so an empty bodies list shows that no partial body
        // was handed over.
        bodies.push_back(body);
        co_await exchange->respond(200, "text/plain", body);
    }

    // Sends each piece as a read of its own: the next leaves once the server has taken the ones
    // before (or has closed the connection).
    void sendInReads(RawConnection& connection, const std::vector<QByteArray>& pieces) {
        for (const QByteArray& piece : pieces) {
            // The target is taken before sending: the server's count so far plus this piece, so
            // the wait ends once this piece has been read in full.
            const int64_t taken = server->bytesReceived() + piece.size();
            connection.send(piece);
            // The closed branch covers pieces the server rejects mid-stream, such as an overlong
            // chunk line, after which later pieces cannot be taken.
            ASSERT_TRUE(waitUntil([&] { return server->bytesReceived() >= taken || connection.closed(); }));
        }
    }

    std::unique_ptr<LanHttpServer> server;
    quint16 port = 0;
    int requests = 0;
    std::vector<QByteArray> bodies;
    std::vector<std::string> readErrors;
};

// Each head uses a fresh connection, because every case expects a reply followed by a close.
TEST_F(HttpLayerTest, MalformedHeadsAreRefusedAndTheConnectionClosed) {
    start({});
    struct Case {
        QByteArray head;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET /\r\n\r\n", 400},
        {"GET relative HTTP/1.1\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\nno-colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
        {"POST /read HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"POST /read HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"POST /read HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST /read HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        RawConnection connection(port);
        connection.send(c.head);
        const auto reply = connection.read();
        ASSERT_TRUE(reply) << c.head.toStdString();
        EXPECT_EQ(reply->status, c.status) << c.head.toStdString();
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_TRUE(connection.waitClosed()) << c.head.toStdString();
    }
    // None of the malformed heads may reach the handler.
    EXPECT_EQ(requests, 0);
}

TEST_F(HttpLayerTest, HeadSizeAndTimeLimitsDropThePeer) {
    LanHttpLimits limits;
    limits.maxHeaderBytes = 256;
    limits.headerTimeoutMs = 100;
    limits.idleTimeoutMs = 100;
    start(limits);

    // A 300-byte header value alone exceeds the 256-byte head limit.
    RawConnection large(port);
    large.send("GET / HTTP/1.1\r\nX-Fill: " + QByteArray(300, 'a') + "\r\n\r\n");
    auto reply = large.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 431);
    EXPECT_TRUE(large.waitClosed());

    // The head never ends, so only the 100 ms header timeout can answer it.
    RawConnection slowHead(port);
    slowHead.send("GET / HTTP/1.1\r\nX-Slow: ");
    reply = slowHead.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    EXPECT_TRUE(slowHead.waitClosed());

    // A connection that sends nothing is dropped without any bytes being sent back.
    RawConnection idle(port);
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(idle.received().isEmpty());

    RawConnection slowBody(port);
    // The head is complete, so the handler runs (requests becomes 1), but only 10 of 100 body
    // bytes arrive; the connection is closed while the read still waits, and no body is recorded.
    slowBody.send("POST /read HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly ten b");
    EXPECT_TRUE(slowBody.waitClosed());
    EXPECT_TRUE(bodies.empty());
    EXPECT_EQ(requests, 1);
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }));
}

// Idle connections from one host must not lock the others out: each address has a cap of its own
// under the total.
TEST_F(HttpLayerTest, ConnectionsBeyondEitherCapAreAnswered503) {
    LanHttpLimits limits;
    limits.maxConnections = 3;
    limits.maxConnectionsPerAddress = 2;
    start(limits);
    // Separate 127.0.0.x source addresses let one machine act as three hosts.
    const QHostAddress first("127.0.0.1"), second("127.0.0.2"), third("127.0.0.3");
    RawConnection a(port, first), b(port, first);
    // Waiting until both are counted makes sure the third connection from the same address is the
    // one over the cap.
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));
    RawConnection sameHost(port, first);
    auto reply = sameHost.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->message(), "Too many connections from this address");
    EXPECT_TRUE(sameHost.waitClosed());

    // A second host still fits, since the total of 3 is not yet reached.
    RawConnection otherHost(port, second);
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 3; }));
    RawConnection overTotal(port, third);
    reply = overTotal.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->message(), "Too many connections");
    EXPECT_TRUE(overTotal.waitClosed());

    // The held connections still work, and a closed one makes room for its host again.
    otherHost.send("GET /read HTTP/1.1\r\n\r\n");
    EXPECT_EQ(otherHost.read()->status, 200);
    a.send("GET /read HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.read()->status, 200);
    // Aborting one of the first host's connections drops the count to 2 and frees a slot under
    // that host's cap of 2.
    b.abort();
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));
    RawConnection again(port, first);
    again.send("GET /read HTTP/1.1\r\n\r\n");
    EXPECT_EQ(again.read()->status, 200);
}

TEST_F(HttpLayerTest, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
    start({});
    RawConnection connection(port);
    connection.send("POST /read HTTP/1.1\r\nContent-Length: 3\r\n\r\none");
    auto first = connection.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "one");
    EXPECT_EQ(first->header("connection"), "keep-alive");
    // Two requests in one send must be parsed in turn and answered in order on the same
    // connection.
    connection.send("POST /read HTTP/1.1\r\nContent-Length: 3\r\n\r\ntwoPOST /read HTTP/1.1\r\nContent-Length: 5\r\n\r\nthree");
    auto second = connection.read();
    auto third = connection.read();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->body, "two");
    EXPECT_EQ(third->body, "three");
    EXPECT_FALSE(connection.closed());
}

TEST_F(HttpLayerTest, APeerThatExpectsContinueIsToldToSendOnlyWhenTheBodyIsWanted) {
    start({});
    RawConnection wanted(port);
    wanted.send("POST /read HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    // readUntil sees the raw interim line, sent before the body is written.
    EXPECT_EQ(wanted.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    wanted.send("ok");
    const auto reply = wanted.read();  // the interim answer first, then the reply
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 100);
    EXPECT_EQ(wanted.read()->body, "ok");

    RawConnection refused(port);
    // 5000 bytes exceeds the handler's 1000-byte limit, so the refusal comes in place of 100
    // Continue.
    refused.send("POST /read HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_EQ(refused.read()->status, 413) << "no 100 for a body that is refused";
}

TEST_F(HttpLayerTest, AReplyBeforeTheBodyIsReadClosesTheConnection) {
    start({});
    RawConnection connection(port);
    // Were the connection kept, the unread body would be taken for the next request.
    connection.send("POST /noread HTTP/1.1\r\nContent-Length: 26\r\n\r\nGET /read HTTP/1.1\r\n\r\n");
    const auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "skipped");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(connection.waitClosed());
    EXPECT_EQ(requests, 1);

    RawConnection old(port);
    // An HTTP/1.0 request without a keep-alive header gets "close".
    old.send("GET /read HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.read()->header("connection"), "close");
    EXPECT_TRUE(old.waitClosed());
}

TEST_F(HttpLayerTest, ChunkedBodiesAreDecodedAndCounted) {
    start({});
    RawConnection connection(port);
    // The chunk extension and trailer are dropped: 5 + 1 + 6 bytes give the 12-byte body.
    connection.send("POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5;name=x\r\nhello\r\n1\r\n,\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n");
    const auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello, world");
    EXPECT_EQ(reply->header("connection"), "keep-alive");

    struct Case {
        QByteArray body;
        int status;
    };
    const std::vector<Case> cases = {
        {"zz\r\nhello\r\n0\r\n\r\n", 400},                   // not a hexadecimal size
        {"5\r\nhelloXY0\r\n\r\n", 400},                       // no CRLF after the data
        {"3e8\r\n" + QByteArray(1000, 'a') + "\r\n1\r\na\r\n0\r\n\r\n", 413},  // 1001 bytes in all
    };
    for (const auto& c : cases) {
        RawConnection bad(port);
        bad.send("POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
        const auto r = bad.read();
        ASSERT_TRUE(r) << c.body.left(20).toStdString();
        EXPECT_EQ(r->status, c.status) << c.body.left(20).toStdString();
        EXPECT_TRUE(bad.waitClosed());
    }
}

// TCP may cut a body anywhere, between a CR and its LF too: every cut gives the same body.
TEST_F(HttpLayerTest, AChunkedBodyCutAtAnyByteIsReadWhole) {
    start({});
    const QByteArray head = "POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = "5;name=x\r\nhello\r\n1\r\n,\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n";
    // Cuts run from byte 1 to the last byte, so every split point, including between each CR and
    // its LF, is tried once.
    for (qsizetype at = 1; at < body.size(); ++at) {
        const std::string where = "cut before byte " + std::to_string(at) + " of the body";
        RawConnection connection(port);
        sendInReads(connection, {head + body.left(at), body.mid(at)});
        const auto reply = connection.read();
        ASSERT_TRUE(reply) << where;
        EXPECT_EQ(reply->status, 200) << where << ": " << reply->body.toStdString();
        EXPECT_EQ(reply->body.toStdString(), "hello, world") << where;
    }
    EXPECT_TRUE(readErrors.empty());
}

TEST_F(HttpLayerTest, AChunkSizeLineIsAtMost1024BytesHoweverItArrives) {
    start({});
    const QByteArray head = "POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray rest = "\r\nhello\r\n0\r\n\r\n";
    // line(n) is exactly n bytes before its CRLF: for example, line(1024) is "5;x=" followed by
    // 1020 'a's.
    auto line = [](qsizetype length) { return "5;x=" + QByteArray(length - 4, 'a'); };  // size 5, one extension
    struct Case {
        std::string name;
        std::vector<QByteArray> reads;
        int status;
    };
    const std::vector<Case> cases = {
        {"1024 bytes in one read", {head + line(1024) + rest}, 200},
        {"1025 bytes in one read", {head + line(1025) + rest}, 400},
        {"1025 bytes over two reads", {head + line(1025).left(600), line(1025).mid(600) + rest}, 400},
        {"1025 bytes of leading zeros", {head + QByteArray(1024, '0') + "5" + rest}, 400},
        {"the last chunk's line of 1025 bytes", {head + "5\r\nhello\r\n0;x=" + QByteArray(1021, 'a') + "\r\n\r\n"}, 400},
        {"a line that never ends", {head + line(40'000)}, 400},
    };
    for (const auto& c : cases) {
        RawConnection connection(port);
        sendInReads(connection, c.reads);
        const auto reply = connection.read();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(reply->body.toStdString(), "hello") << c.name;
        } else {
            EXPECT_EQ(reply->body.toStdString(), "Malformed chunked request body.") << c.name;
            EXPECT_TRUE(connection.waitClosed()) << c.name;
        }
    }
}

TEST_F(HttpLayerTest, ARequestSentOneBytePerReadIsReadWholeAndTheNextFollows) {
    start({});
    const std::vector<std::pair<QByteArray, std::string>> requests = {
        {"POST /read HTTP/1.1\r\nContent-Length: 12\r\n\r\nhello, world", "hello, world"},
        {"POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=x\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         "hello, world"},
        // Only the last chunk: its line is read before the blank line that ends the body arrives.
        {"POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
        {"POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n\r\n", ""},
    };
    for (const auto& [request, body] : requests) {
        RawConnection connection(port);
        std::vector<QByteArray> bytes;
        // One piece per byte makes sendInReads deliver the request as one read per byte.
        for (const char c : request) bytes.emplace_back(1, c);
        sendInReads(connection, bytes);
        const auto reply = connection.read();
        ASSERT_TRUE(reply) << request.toStdString();
        EXPECT_EQ(reply->status, 200) << request.toStdString();
        EXPECT_EQ(reply->body.toStdString(), body) << request.toStdString();
        // The framing ends where the body does: the connection carries the next request.
        connection.send("POST /read HTTP/1.1\r\nContent-Length: 4\r\n\r\nnext");
        const auto next = connection.read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body.toStdString(), "next");
    }
}

TEST_F(HttpLayerTest, CloseEndsEveryConnectionAtOnce) {
    start({});
    RawConnection a(port), b(port);
    // Only 4 of the 10 body bytes are sent, so the handler has started and waits inside readBody
    // when close() is called; b stays idle.
    a.send("POST /read HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf");
    ASSERT_TRUE(waitUntil([&] { return requests == 1 && server->connectionCount() == 2; }));
    server->close();
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    // The one waiting read must end with an error, not hang or return a partial body.
    EXPECT_EQ(readErrors.size(), 1u) << "the waiting body read ends with an error";
}

}  // namespace
}  // namespace quorvane
