/*
 * Tests LocalNetworkClient in three ways: its address and PIN checks on their own, its requests
 * against a scripted fake HTTP desktop, and its requests against a real LocalNetworkServer.
 * FakeDesktopTest sends each recorded request to the virtual answer() and events(), which
 * subclasses override to change one route's reply. The tests swap exchangeReply or pairReply
 * before each call, so each case sees exactly the reply it sets. The live fixture starts a server
 * on a fixed local port and pairs with its current PIN, so every live test begins connected.
 */
#include "services/lan_sync/local_network_client.h"

#include <QSignalSpy>

#include "lan_sync/lan_test_support.h"
#include "services/lan_sync/local_network_server.h"
#include "support/fake_http_server.h"
#include "util/errors.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::errorOf;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::RecordedRequest;
using testing::waitUntil;

// These are the client's exact refusal texts. kAddressOnly is for input that has a path, query or
// fragment, or has no host. kHttpOnly is for any scheme other than http.
const char kAddressOnly[] = "केवल Desktop IP या Hostname दर्ज करें।";
const char kHttpOnly[] = "LAN Pairing के लिए http address उपयोग करें।";

// Going by the cases: surrounding spaces are trimmed and the scheme is matched case-insensitively.
// A trailing slash is accepted, and a port in the input is replaced by the one passed (9000
// becomes 8765). A path, query or fragment is refused.
TEST(DesktopAddress, BecomesAnHttpBaseUrlOnTheLanPort) {
    struct Case {
        std::string address;
        std::string expected;  // the URL, or the error's text
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "http://192.168.1.20:8765"},
        {"  192.168.1.20  ", "http://192.168.1.20:8765"},
        {"http://192.168.1.20:9000/", "http://192.168.1.20:8765"},
        {"HTTP://192.168.1.20", "http://192.168.1.20:8765"},
        {"desk-a.local", "http://desk-a.local:8765"},
        {"192.168.1.20/sync", kAddressOnly},
        {"192.168.1.20?x=1", kAddressOnly},
        {"192.168.1.20#top", kAddressOnly},
        {"http://", kAddressOnly},
        {"https://192.168.1.20", kHttpOnly},
        {"ftp://192.168.1.20", kHttpOnly},
    };
    // An ArgumentError becomes its message, so one string comparison covers both the accepted and
    // the refused addresses.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = LocalNetworkClient::baseUrlFor(c.address, 8765);
        } catch (const ArgumentError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << "address: '" << c.address << "'";
    }
}

class FakeDesktopTest : public ::testing::Test {
protected:
    // The handler goes through the virtual answer(), so subclass overrides take effect. The client
    // is built after options.port is set, so its URLs point at the fake server. The 10 ms and 40
    // ms reconnect delays keep the stream tests short.
    void SetUp() override {
        desktop.setHandler([this](const RecordedRequest& request) { return answer(request); });
        options.port = desktop.port();
        options.reconnectInitialMs = 10;
        options.reconnectMaxMs = 40;
        client = std::make_unique<LocalNetworkClient>(options);
    }
    // Routes on the path alone. /pair and /health always succeed, and /sync/events is handed to
    // events(). Every other path, which in practice is the exchange, gets exchangeReply as it
    // stands at the time of the request.
    virtual FakeReply answer(const RecordedRequest& request) {
        if (request.path() == "/pair") return FakeReply::json(R"({"success":true,"token":"t0k3n","expiresInHours":12})");
        if (request.path() == "/health") return FakeReply::json(R"({"success":true,"service":"Quorvane LAN","version":2,"syncReady":true})");
        if (request.path() == "/sync/events") return events(request);
        return exchangeReply;
    }
    // By default the change stream is refused with 401, which A401OnTheStreamForgetsThePairing
    // relies on.
    virtual FakeReply events(const RecordedRequest&) { return FakeReply::json(401, R"({"success":false})"); }
    int countOf(const QByteArray& path) const {
        int n = 0;
        // The bool from the comparison adds 0 or 1 per request.
        for (const auto& r : desktop.requests()) n += r.path() == path;
        return n;
    }

    FakeHttpServer desktop;
    LocalNetworkClient::Options options;
    std::unique_ptr<LocalNetworkClient> client;
    FakeReply exchangeReply = FakeReply::json(R"({"success":true,"data":{"accepted":true}})");
};

// Every case must be refused by the client's own checks. The single isEmpty check after the loop
// proves that none of them sent a request.
TEST_F(FakeDesktopTest, BadAddressOrPinIsRefusedBeforeAnyTraffic) {
    struct Case {
        std::string address, pin, message;
    };
    const std::vector<Case> cases = {
        {"   ", "123456", "Desktop IP दर्ज करें।"},
        {"127.0.0.1", "12345", "6 अंकों का Pairing PIN दर्ज करें।"},
        {"127.0.0.1", "12a456", "6 अंकों का Pairing PIN दर्ज करें।"},
        {"127.0.0.1", "1234567", "6 अंकों का Pairing PIN दर्ज करें।"},
        {"127.0.0.1", "١٢٣٤٥٦", "6 अंकों का Pairing PIN दर्ज करें।"},  // digits, but not ASCII ones
        {"127.0.0.1/x", "123456", kAddressOnly},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(client->connect(c.address, c.pin)), c.message) << c.pin;
    EXPECT_TRUE(desktop.requests().isEmpty());
}

TEST_F(FakeDesktopTest, PairsWithTheTrimmedPinAndChecksHealth) {
    // The PIN is sent trimmed. The first recorded request is /pair and the second is /health,
    // which already carries the token from the pair reply.
    const ConnectResult result = testing::await(client->connect("127.0.0.1", "  123456 "));
    EXPECT_EQ(json::parse(desktop.requests()[0].body.toStdString())["pin"].asString(), "123456");
    EXPECT_EQ(result.serverUrl, "http://127.0.0.1:" + std::to_string(desktop.port()));
    EXPECT_EQ(result.health["service"].asString(), "Quorvane LAN");
    EXPECT_EQ(desktop.requests()[1].header("X-Quorvane-Token"), "t0k3n");
    EXPECT_TRUE(client->isConnected());
}

// Pairing again shows the desktop the token it gave (its limiter lets a paired device through);
// a pairing with another desktop never carries it.
TEST_F(FakeDesktopTest, PairingAgainShowsTheTokenToTheSameDesktopOnly) {
    testing::await(client->connect("127.0.0.1", "123456"));
    testing::await(client->connect("127.0.0.1", "123456"));
    testing::await(client->connect("localhost", "123456"));
    std::vector<std::string> tokens;
    for (const auto& request : desktop.requests())
        if (request.path() == "/pair") tokens.push_back(request.header("X-Quorvane-Token").toStdString());
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "t0k3n", ""}));
}

class RefusingDesktopTest : public FakeDesktopTest {
protected:
    // Only /pair is overridden, and its reply comes from the pairReply field, so each case sets it
    // before calling connect.
    FakeReply answer(const RecordedRequest& request) override {
        if (request.path() == "/pair") return pairReply;
        return FakeDesktopTest::answer(request);
    }
    FakeReply pairReply;
};

TEST_F(RefusingDesktopTest, ARefusedPairingFailsWithTheDesktopsTextAndKeepsTheEarlierPairing) {
    // Both Latin-1 replies carry the single byte 0xE9, which is not valid UTF-8. The cases expect
    // it to decode to "é" with the iso-8859-1 charset and also with no charset at all.
    FakeReply latin1;
    latin1.status = 401;
    latin1.body = "{\"success\":false,\"message\":\"caf\xe9\"}";
    latin1.headers.append({QByteArray("Content-Type"), QByteArray("application/json; charset=iso-8859-1")});
    FakeReply noCharset = latin1;
    noCharset.headers = {{QByteArray("Content-Type"), QByteArray("application/json")}};
    FakeReply html;
    html.status = 502;
    html.body = "<html>bad gateway</html>";
    struct Case {
        FakeReply reply;
        std::string message;
    };
    // A desktop message is shown as it is. A failure without one gives "Pairing failed", and so
    // does success given as the string "true" rather than a bool. An empty token gets its own
    // text. A body that is not JSON, or not an object, gives the HTTP status in "Invalid server
    // response".
    const std::vector<Case> cases = {
        {FakeReply::json(429, R"({"success":false,"message":"बहुत बार गलत PIN दर्ज हुआ। कुछ मिनट बाद प्रयास करें।"})"),
         "बहुत बार गलत PIN दर्ज हुआ। कुछ मिनट बाद प्रयास करें।"},
        {FakeReply::json(500, R"({"success":false})"), "Pairing failed"},
        {FakeReply::json(R"({"success":true,"token":""})"), "Pairing token नहीं मिला।"},
        {FakeReply::json(R"({"success":"true","token":"x"})"), "Pairing failed"},
        {latin1, "café"},
        {noCharset, "café"},
        {FakeReply::json("not json"), "Invalid server response (HTTP 200)"},
        {FakeReply::json("[1,2]"), "Invalid server response (HTTP 200)"},
        {html, "Invalid server response (HTTP 502)"},
    };
    // The first pairing succeeds with the token "first". Each refused pairing after it must leave
    // that pairing in place.
    pairReply = FakeReply::json(R"({"success":true,"token":"first"})");
    testing::await(client->connect("127.0.0.1", "123456"));
    for (const auto& c : cases) {
        pairReply = c.reply;
        EXPECT_EQ(errorOf(client->connect("127.0.0.1", "123456")), c.message) << c.reply.body.toStdString();
        EXPECT_TRUE(client->isConnected());
    }
    // Clearing the log makes lastRequest the health check. Its token being "first" proves that no
    // failed pairing replaced the stored token.
    desktop.clearRequests();
    testing::await(client->checkConnection());
    EXPECT_EQ(desktop.lastRequest().header("X-Quorvane-Token"), "first");
}

TEST_F(FakeDesktopTest, ExchangeRepliesAreCheckedAndA401ForgetsThePairing) {
    testing::await(client->connect("127.0.0.1", "123456"));
    struct Case {
        FakeReply reply;
        std::string message;
    };
    // data must be a map, so an array or a missing data is refused. A 400 passes the desktop's
    // message through, a 413 without one gives "Data Sync failed", and a body that is not JSON
    // names the HTTP status. The 300 KiB bodies reach the worker decoding path.
    const std::vector<Case> cases = {
        {FakeReply::json(R"({"success":true,"data":[]})"), "Sync response गलत है।"},
        {FakeReply::json(R"({"success":true})"), "Sync response गलत है।"},
        {FakeReply::json(400, R"({"success":false,"message":"Snapshot offset सीमा से बाहर है।"})"), "Snapshot offset सीमा से बाहर है।"},
        {FakeReply::json(413, R"({"success":false})"), "Data Sync failed"},
        {FakeReply::json(500, "oops"), "Invalid server response (HTTP 500)"},
        // Large replies are decoded on a worker, with the same outcomes.
        {FakeReply::json(500, "oops" + QByteArray(300 * 1024, ' ')), "Invalid server response (HTTP 500)"},
        {FakeReply::json(QByteArray::fromStdString(R"({"success":true,"data":")" + std::string(300 * 1024, 'a') + "\"}")),
         "Sync response गलत है।"},
    };
    for (const auto& c : cases) {
        exchangeReply = c.reply;
        EXPECT_EQ(errorOf(client->exchange(Value::Map{{"uid", "u1"}})), c.message) << c.reply.body.toStdString();
        // None of these failures forget the pairing; only the 401 below does.
        EXPECT_TRUE(client->isConnected());
    }
    // After a 401 the client drops its pairing. The next exchange is refused locally with the
    // connect-first message, without any traffic.
    exchangeReply = FakeReply::json(401, R"({"success":false})");
    EXPECT_EQ(errorOf(client->exchange(Value::Map{})),
              "Desktop Server दोबारा शुरू हुआ है या Pairing Token expire हो गया है। नए PIN से फिर Connect करें।");
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(errorOf(client->exchange(Value::Map{})), "पहले Desktop से Connect करें।");
}

TEST_F(FakeDesktopTest, RepliesOverTheLimitAreRefusedWhileReceiving) {
    // The client is rebuilt because options reach it through the constructor. The expected text
    // still names 10 MB although the limit here is 1000 bytes, so the message does not follow the
    // configured size.
    options.maxReplyBytes = 1000;
    client = std::make_unique<LocalNetworkClient>(options);
    testing::await(client->connect("127.0.0.1", "123456"));
    // The pad alone is 2000 bytes, twice the 1000-byte limit.
    exchangeReply = FakeReply::json(QByteArray::fromStdString(R"({"success":true,"data":{"pad":")" + std::string(2000, 'a') + "\"}}"));
    EXPECT_EQ(errorOf(client->exchange(Value::Map{})), "Desktop response 10 MB से बड़ा है; sync page छोटा करें।");
}

class DroppingStreamTest : public FakeDesktopTest {
protected:
    FakeReply events(const RecordedRequest&) override {
        // Each stream opens and ends at once, as if the connection dropped.
        FakeReply reply;
        // The body is only the SSE comment line the server opens with. The reply then ends, so the
        // client sees every stream close at once.
        reply.body = ": connected\n\n";
        reply.headers.append({QByteArray("Content-Type"), QByteArray("text/event-stream; charset=utf-8")});
        return reply;
    }
};

TEST_F(DroppingStreamTest, ADroppedStreamIsReopenedAndReportsAChangeForWhatItMissed) {
    testing::await(client->connect("127.0.0.1", "123456"));
    // The spy is attached before watching starts, so no change emitted during reconnects is
    // missed.
    QSignalSpy changes(client.get(), &LocalNetworkClient::serverChanged);
    client->watchServerChanges();
    // The streams carry no change of their own: every change is a reopened stream's catch-up.
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 2; }));
    // The first stream reports nothing and each reopen reports at most one change. For example, 3
    // streams opened allow at most 2 changes.
    EXPECT_LE(changes.count(), countOf("/sync/events") - 1) << "the first stream reports nothing";
    // disconnect also ends the watching.
    client->disconnect();
    EXPECT_FALSE(client->isWatching());
}

TEST_F(FakeDesktopTest, A401OnTheStreamForgetsThePairing) {
    testing::await(client->connect("127.0.0.1", "123456"));
    client->watchServerChanges();
    ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
    EXPECT_FALSE(client->isWatching());
    // A 401 on the stream is not retried: exactly one /sync/events request is made, and the
    // pairing is gone.
    EXPECT_EQ(countOf("/sync/events"), 1);
}

// Against the real server: pairing, exchange limits, the change stream and a restart.
class LiveDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalNetworkServer::Options serverOptions;
        serverOptions.bindAddress = QHostAddress::LocalHost;
        serverOptions.port = testing::freePort();  // a fixed port, so that a restart keeps it
        serverOptions.discoveryPort = 0;
        server = std::make_unique<LocalNetworkServer>(serverOptions);
        // The handler counts its calls and answers with the number of keys in the request map, so
        // the test can read the request's shape from the reply.
        exchange = std::make_unique<testing::AnswerWith>([this](Value request) -> QCoro::Task<Value> {
            ++exchanges;
            co_return Value::Map{{"keys", static_cast<int64_t>(request.asMap().size())}};
        });
        server->setDesktopExchange(exchange.get());
        testing::await(server->start());
        LocalNetworkClient::Options options;
        options.port = *server->port();
        client = std::make_unique<LocalNetworkClient>(options);
        // Each test starts paired, using the PIN the server generated on start.
        testing::await(client->connect("127.0.0.1", *server->pairingPin()));
    }
    std::unique_ptr<testing::AnswerWith> exchange;  // outlives the server
    std::unique_ptr<LocalNetworkServer> server;
    std::unique_ptr<LocalNetworkClient> client;
    int exchanges = 0;
};

TEST_F(LiveDesktopTest, ARequestOfExactly8MiBIsSentAndOneByteMoreIsNot) {
    auto request = [](size_t bytes) {
        // The encoded form is `{"pad":"` (8 bytes), then the pad, then `"}` (2 bytes). The pad is
        // therefore bytes − 10 long, for example 8388598 for 8388608.
        const std::string head = R"({"pad":")";
        return Value::Map{{"pad", std::string(bytes - head.size() - 2, 'a')}};
    };
    ASSERT_EQ(json::stringify(request(8388608)).size(), 8388608u);
    EXPECT_EQ(testing::await(client->exchange(request(8388608)))["keys"], Value(1));
    // One byte over 8 MiB is refused by the client before sending, which is why exchanges stays at
    // 1.
    EXPECT_EQ(errorOf(client->exchange(request(8388609))), "Sync request 8 MB से बड़ा है; इसे छोटे batches में भेजें।");
    EXPECT_EQ(exchanges, 1);
}

TEST_F(LiveDesktopTest, EveryNotificationIsOneChangeAndTheOpeningCommentNone) {
    QSignalSpy changes(client.get(), &LocalNetworkClient::serverChanged);
    client->watchServerChanges();
    // The test waits until the server holds the stream, because a notification sent before then
    // would reach no one.
    ASSERT_TRUE(waitUntil([&] { return server->eventClientCount() == 1; }));
    for (int i = 0; i < 3; ++i) testing::await(server->notifyDataChanged());
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 3; }));
    // The stream keeps its order: once a fourth event is in, everything sent before it was read.
    testing::await(server->notifyDataChanged());
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 4; }));
    // Exactly 4: the opening comment adds nothing and each notification adds one change.
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(LiveDesktopTest, AfterTheDesktopRestartsTheNextExchangeDisconnects) {
    // A stop and start invalidates every token. The next exchange therefore gets a 401,
    // disconnects, and never reaches the handler.
    testing::await(server->stop());
    testing::await(server->start());
    EXPECT_EQ(errorOf(client->exchange(Value::Map{})),
              "Desktop Server दोबारा शुरू हुआ है या Pairing Token expire हो गया है। नए PIN से फिर Connect करें।");
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(exchanges, 0);
}

}  // namespace
}  // namespace quorvane
