/*
 * Tests LocalNetworkServer over real localhost sockets, with a fake clock and fake interfaces
 * injected through its options. Covered: start info, routing and token checks, token expiry, the
 * pairing limiter and its full table, the global wrong-PIN budget, and exchange handling. Also
 * covered: body and reply limits, one-at-a-time exchanges, the change stream's framing, stop
 * behaviour, the in-memory request path and connection crowding. ServerTest installs a log sink,
 * builds the server from the virtual options() (which subclass fixtures override to change
 * limits), and starts it. Its helpers each open one connection per request. Exchange handlers are
 * owned by the fixture so that they outlive the server.
 */
#include "services/lan_sync/local_network_server.h"

#include <QSignalSpy>
#include <regex>

#include "lan_sync/lan_test_support.h"
#include "support/gate.h"
#include "util/errors.h"
#include "util/log.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::Gate;
using testing::httpRequest;
using testing::RawConnection;
using testing::roundTrip;
using testing::waitUntil;

// The fake clock starts at kStart, and tests move it by adding multiples of kSecond. 43200 *
// kSecond lines up with the 12-hour token life the server reports.
constexpr int64_t kStart = 1'709'627'829'000'000;
constexpr int64_t kSecond = 1'000'000;

// These are the server's exact texts for a missing or expired token, a wrong PIN, and the
// limiter's refusal.
const char kNotPaired[] = "Device paired नहीं है या Token expire हो गया है।";
const char kWrongPin[] = "Pairing PIN गलत है।";
const char kTooMany[] = "बहुत बार गलत PIN दर्ज हुआ। कुछ मिनट बाद प्रयास करें।";

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is installed before the server is built, so lines logged during start are
        // captured too.
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
        server = std::make_unique<LocalNetworkServer>(options());
        info = testing::await(server->start());
    }
    void TearDown() override {
        // The server is destroyed while the sink still writes into logLines, so lines logged
        // during shutdown have somewhere to go.
        server.reset();
        log::setSink({});
    }
    virtual LocalNetworkServer::Options options() {
        LocalNetworkServer::Options o;
        o.bindAddress = QHostAddress::LocalHost;
        // Port 0 lets the server choose a free port; port() reads the one it actually bound.
        o.port = 0;
        o.discoveryPort = 0;
        // The clock reads `now` on every call, so assigning to `now` moves the server's time at
        // once.
        o.clock = [this] { return now; };
        // A single fixed interface keeps the reported addresses independent of the machine running
        // the tests.
        o.interfaces = [] { return std::vector<InterfaceAddresses>{{"wlan0", {"192.168.1.5"}}}; };
        return o;
    }
    quint16 port() const { return static_cast<quint16>(*server->port()); }
    // Gives the server an exchange that answers with `answer`, kept for the fixture's life.
    void answerWith(testing::AnswerWith::Answer answer) {
        exchanges.push_back(std::make_unique<testing::AnswerWith>(std::move(answer)));
        server->setDesktopExchange(exchanges.back().get());
    }

    testing::RawResponse pair(const std::string& pin) {
        // The pair request carries only a JSON body with the PIN and no token header.
        return roundTrip(port(), httpRequest("POST", "/pair", QByteArray::fromStdString(json::stringify(Value::Map{{"pin", pin}}))));
    }
    // Pairs with the current PIN and returns the token. A failed pairing is recorded by EXPECT_EQ,
    // but whatever token field exists is still returned.
    std::string pairedToken() {
        const auto reply = pair(*server->pairingPin());
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["token"].asString();
    }
    testing::RawResponse get(const QByteArray& path, const std::string& token) {
        return roundTrip(port(), httpRequest("GET", path, {}, {{"X-Quorvane-Token", QByteArray::fromStdString(token)}}));
    }
    testing::RawResponse exchange(const QByteArray& body, const std::string& token) {
        return roundTrip(port(),
                         httpRequest("POST", "/sync/exchange", body, {{"X-Quorvane-Token", QByteArray::fromStdString(token)}}));
    }

    int64_t now = kStart;
    std::vector<std::string> logLines;
    std::vector<std::unique_ptr<testing::AnswerWith>> exchanges;  // outlive the server
    std::unique_ptr<LocalNetworkServer> server;
    ServerInfo info;
};

TEST_F(ServerTest, StartReportsPortPinAndPreferredAddresses) {
    EXPECT_TRUE(info.success);
    EXPECT_EQ(info.port, port());
    ASSERT_TRUE(info.pairingPin);
    // The PIN is exactly six ASCII digits.
    EXPECT_TRUE(std::regex_match(*info.pairingPin, std::regex("[0-9]{6}")));
    EXPECT_EQ(info.addresses, std::vector<std::string>{"192.168.1.5"});
    // A second start keeps the running server and its PIN.
    EXPECT_EQ(testing::await(server->start()).pairingPin, info.pairingPin);
}

TEST_F(ServerTest, OptionsOnAnyPathIs405WithAnEmptyBodyAndNoCrossOriginHeaders) {
    // OPTIONS gets 405 with an empty body on known and unknown paths alike, and no header whose
    // name starts with access-control.
    for (const QByteArray path : {"/pair", "/health", "/nowhere"}) {
        const auto reply = roundTrip(port(), httpRequest("OPTIONS", path));
        EXPECT_EQ(reply.status, 405) << path.toStdString();
        EXPECT_TRUE(reply.body.isEmpty());
        for (const auto& [name, value] : reply.headers) EXPECT_FALSE(name.starts_with("access-control")) << name;
    }
}

TEST_F(ServerTest, PairingGivesATokenThatOpensTheProtectedRoutes) {
    // The wrong PIN is "000000" unless that is the real PIN, in which case it is "111111", so it
    // always differs from the real one.
    EXPECT_EQ(pair("000000" == *server->pairingPin() ? "111111" : "000000").message(), kWrongPin);
    const auto reply = pair(*server->pairingPin());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    const Value body = reply.json();
    EXPECT_TRUE(body["success"].asBool());
    // The token is 43 characters from the URL-safe base64 alphabet, and the reply says it lasts 12
    // hours.
    EXPECT_TRUE(std::regex_match(body["token"].asString(), std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(body["expiresInHours"], Value(12));

    const std::string token = body["token"].asString();
    Value health = get("/health", token).json();
    // syncReady stays false until an exchange handler is set, and the reply is compared byte for
    // byte, key order included.
    EXPECT_EQ(json::stringify(health), R"({"success":true,"service":"Quorvane LAN","version":2,"syncReady":false})");
    answerWith([](Value) -> QCoro::Task<Value> { co_return Value::Map{}; });
    EXPECT_TRUE(get("/health?probe=1", token).json()["syncReady"].asBool()) << "the query is ignored";

    // Neither the PIN nor the token ever reaches the log.
    for (const auto& line : logLines) {
        EXPECT_EQ(line.find(*server->pairingPin()), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

// Without a valid token, every route gets 401 before routing, even GET /pair. With a token, an
// unknown method or path gets 404, and a trailing slash counts as unknown. An exchange with no
// handler gets 503.
TEST_F(ServerTest, RoutesWithoutAValidTokenAre401AndUnknownRoutesWithOneAre404) {
    const std::string token = pairedToken();
    struct Case {
        QByteArray method, path;
        std::optional<std::string> token;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"GET", "/health", std::nullopt, 401, kNotPaired},
        {"GET", "/health", "not-a-token", 401, kNotPaired},
        {"GET", "/sync/events", std::nullopt, 401, kNotPaired},
        {"POST", "/sync/exchange", std::nullopt, 401, kNotPaired},
        {"GET", "/pair", std::nullopt, 401, kNotPaired},
        {"GET", "/pair", token, 404, "Endpoint नहीं मिला।"},
        {"POST", "/health", token, 404, "Endpoint नहीं मिला।"},
        {"GET", "/health/", token, 404, "Endpoint नहीं मिला।"},
        {"POST", "/sync/exchange", token, 503, "Desktop पर Sync Database Handler अभी configure नहीं है।"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        // A case with nullopt sends no header at all, which differs from sending an empty or bad
        // token.
        if (c.token) headers.push_back({"X-Quorvane-Token", QByteArray::fromStdString(*c.token)});
        const auto reply = roundTrip(port(), httpRequest(c.method, c.path, {}, headers));
        EXPECT_EQ(reply.status, c.status) << c.method.toStdString() << " " << c.path.toStdString();
        EXPECT_EQ(json::stringify(reply.json()),
                  json::stringify(Value::Map{{"success", false}, {"message", c.message}}));
    }
}

TEST_F(ServerTest, ExpiredTokenIsRefusedAndForgotten) {
    const std::string token = pairedToken();
    // 43200 seconds is 12 hours. One clock unit before that, the token still works.
    now += 43200 * kSecond - 1;
    EXPECT_EQ(get("/health", token).status, 200);
    now += 1;
    // The token is refused at exactly 12 hours.
    EXPECT_EQ(get("/health", token).status, 401);
    // A refused expired token is removed, so moving the clock back does not bring it back.
    now = kStart;  // even with the clock set back, the token is gone
    EXPECT_EQ(get("/health", token).status, 401);
}

// Each pairing adds a token alongside the earlier ones. stop() clears the PIN and all tokens, and
// a restart does not restore them.
TEST_F(ServerTest, EachPairingAddsATokenAndStopInvalidatesThemAll) {
    const std::string first = pairedToken();
    const std::string second = pairedToken();
    EXPECT_NE(first, second);
    EXPECT_EQ(get("/health", first).status, 200);
    testing::await(server->stop());
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(server->pairingPin());
    info = testing::await(server->start());
    EXPECT_EQ(get("/health", first).status, 401);
    EXPECT_EQ(get("/health", second).status, 401);
}

TEST_F(ServerTest, LimiterAllowsFiveAttemptsPerAddressIn300Seconds) {
    const std::string pin = *server->pairingPin();
    const std::string wrong = pin == "000000" ? "111111" : "000000";
    // All five wrong attempts happen at kStart from the same address.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pair(wrong).status, 401) << i;
    // The sixth attempt is refused even with the right PIN, because the limiter runs before the
    // PIN is checked.
    const auto refused = pair(pin);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.message(), kTooMany);
    // At kStart + 300 s, all five attempts leave the 300 s window together.
    now += 300 * kSecond;  // the oldest attempts are now 300 s old
    EXPECT_EQ(pair(pin).status, 200);
    // A success starts the count again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pair(wrong).status, 401) << i;
    EXPECT_EQ(pair(pin).status, 200);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pair(wrong).status, 401) << i;
    EXPECT_EQ(pair(pin).status, 200);
}

class FullLimiterTest : public ServerTest {
protected:
    LocalNetworkServer::Options options() override {
        auto o = ServerTest::options();
        // With room for only three addresses, the table can be filled by connecting from other
        // loopback addresses through pairFrom.
        o.maxTrackedAddresses = 3;
        return o;
    }
    testing::RawResponse pairFrom(const char* address, const std::string& pin) {
        return roundTrip(port(), httpRequest("POST", "/pair", QByteArray::fromStdString(json::stringify(Value::Map{{"pin", pin}}))),
                         QHostAddress(address));
    }
};

// While the limiter's table is full, an address it does not know is refused, so that making
// room never hands an address that is already limited a fresh count.
TEST_F(FullLimiterTest, NewAddressesWaitUntilEntriesExpire) {
    const std::string pin = *server->pairingPin();
    const std::string wrong = pin == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pairFrom("127.0.0.2", wrong).status, 401) << i;
    EXPECT_EQ(pairFrom("127.0.0.2", pin).status, 429);
    now += kSecond;
    EXPECT_EQ(pairFrom("127.0.0.3", wrong).status, 401);
    now += kSecond;
    // Three addresses are tracked now, with attempts at kStart, +1 s and +2 s.
    EXPECT_EQ(pairFrom("127.0.0.4", wrong).status, 401);  // the table is full now

    // An unknown address meets the full table and gets the limiter's 429, even with the right PIN.
    const auto refused = pairFrom("127.0.0.5", pin);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.message(), kTooMany);
    EXPECT_EQ(pairFrom("127.0.0.2", pin).status, 429) << "the limited address is still limited";
    EXPECT_EQ(pairFrom("127.0.0.3", wrong).status, 401) << "known addresses go on counting";

    now = kStart + 300 * kSecond;  // the first address's attempts expire
    EXPECT_EQ(pairFrom("127.0.0.5", pin).status, 200);
}

// A device that holds a valid token and pairs again (as the device's card does on a second
// Connect) is never refused by the table, however full strangers keep it.
TEST_F(FullLimiterTest, APairedDevicePairsAgainWhileTheTableIsFull) {
    const std::string pin = *server->pairingPin();
    const std::string wrong = pin == "000000" ? "111111" : "000000";
    const std::string token = pairedToken();
    // Three wrong PINs from three addresses fill the three-entry table.
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) EXPECT_EQ(pairFrom(address, wrong).status, 401);
    EXPECT_EQ(pairFrom("127.0.0.5", pin).status, 429) << "a stranger still waits";

    const QByteArray body = QByteArray::fromStdString(json::stringify(Value::Map{{"pin", pin}}));
    auto pairWithToken = [&](const std::string& t) {
        return roundTrip(port(), httpRequest("POST", "/pair", body, {{"X-Quorvane-Token", QByteArray::fromStdString(t)}}),
                         QHostAddress("127.0.0.5"));
    };
    // With a valid token the same stranger's address gets through and receives a new working
    // token. A made-up token does not get through.
    const auto again = pairWithToken(token);
    ASSERT_EQ(again.status, 200) << again.body.toStdString();
    EXPECT_EQ(get("/health", again.json()["token"].asString()).status, 200);
    EXPECT_EQ(pairWithToken("not-a-token").status, 429) << "only a valid token passes";
}

class PinBudgetTest : public ServerTest {
protected:
    LocalNetworkServer::Options options() override {
        auto o = ServerTest::options();
        // With the per-address limit out of reach, only the global budget of three failed PINs is
        // tested.
        o.pairAttemptsPerAddress = 1000;  // as if every guess came from another address
        o.failedPinBudget = 3;
        return o;
    }
};

TEST_F(PinBudgetTest, WrongPinsFromAnywhereReplaceThePin) {
    QSignalSpy changed(server.get(), &LocalNetworkServer::pairingPinChanged);
    const std::string oldPin = *server->pairingPin();
    const std::string wrong = oldPin == "000000" ? "111111" : "000000";
    EXPECT_EQ(pair(wrong).status, 401);
    EXPECT_EQ(pair(wrong).status, 401);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(pair(wrong).status, 401);
    // The third wrong PIN uses up the budget. pairingPinChanged fires once, and its argument is
    // the new PIN.
    ASSERT_EQ(changed.count(), 1);
    const std::string newPin = *server->pairingPin();
    EXPECT_EQ(changed.at(0).at(0).toString().toStdString(), newPin);
    // The new PIN can equal the old one by chance, so the old PIN is checked only when they
    // differ.
    if (newPin != oldPin) {
        EXPECT_EQ(pair(oldPin).status, 401);
    }
    EXPECT_EQ(pair(newPin).status, 200);
    for (const auto& line : logLines) EXPECT_EQ(line.find(newPin), std::string::npos) << line;
}

class ExchangeTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        token = pairedToken();
        // The handler records every request. A "fail" field of "format" throws FormatError and any
        // other "fail" string throws StateError. A "pad" field is answered with its length, and
        // anything else is echoed back.
        answerWith([this](Value request) -> QCoro::Task<Value> {
            received.push_back(request);
            if (request["fail"].isString()) {
                if (request["fail"].asString() == "format") throw FormatError("Sync Data सही format में नहीं है।");
                throw StateError("Mobile और Desktop पर अलग User Account Login है।");
            }
            if (request["pad"].isString()) co_return Value::Map{{"padBytes", static_cast<int64_t>(request["pad"].asString().size())}};
            co_return Value::Map{{"echo", request}};
        });
    }
    std::string token;
    std::vector<Value> received;
};

TEST_F(ExchangeTest, AnswersWithTheHandlersResultOrMapsItsErrors) {
    auto ok = exchange(R"({"uid":"u1","n":1})", token);
    EXPECT_EQ(ok.status, 200);
    // A success wraps the handler's result under data, keeping the request's key order.
    EXPECT_EQ(ok.body.toStdString(), R"({"success":true,"data":{"echo":{"uid":"u1","n":1}}})");

    auto empty = exchange({}, token);
    EXPECT_EQ(empty.status, 200);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[1].isMap() && received[1].asMap().empty()) << "an empty body is an empty map";

    auto format = exchange(R"({"fail":"format"})", token);
    // FormatError maps to 400 with the handler's own text.
    EXPECT_EQ(format.status, 400);
    EXPECT_EQ(format.message(), "Sync Data सही format में नहीं है।");

    auto other = exchange(R"({"fail":"state"})", token);
    // Any other error maps to 500 with a generic text, while the handler's text goes to the log
    // under the [LAN SYNC] SERVER ERROR prefix.
    EXPECT_EQ(other.status, 500);
    EXPECT_EQ(other.message(), "Desktop Sync Server में त्रुटि हुई।") << "the handler's text stays in the log";
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        "[LAN SYNC] SERVER ERROR: Mobile और Desktop पर अलग User Account Login है।"),
              logLines.end());
}

// The exchange that reads a request answers it, with what it read and the pairing of the token
// that sent it; an empty body is not read.
TEST_F(ServerTest, TheExchangeReadsAndAnswersWithTheSendersPairingAndWhatItRead) {
    struct Recording : DesktopExchange {
        // read calls the base decoder, then resizes digests["readFor"] to the running read count.
        // The entry's size therefore tells answer which read produced the request.
        QCoro::Task<ExchangeRequest> read(LanPeer peer, QByteArray body, json::Limits limits) override {
            ExchangeRequest request = co_await DesktopExchange::read(peer, std::move(body), limits);
            request.digests["readFor"].resize(++reads);
            readBy.push_back(peer.id);
            co_return request;
        }
        QCoro::Task<Value> answer(LanPeer peer, ExchangeRequest request) override {
            const auto read = request.digests.find("readFor");
            // answer records the peer's id, and either how many reads had happened or "unread"
            // when read was skipped.
            answered.push_back(peer.id + (read == request.digests.end() ? " unread" : " read " + std::to_string(read->second.size())));
            co_return Value::Map{{"n", request.value["n"]}};
        }
        int reads = 0;
        std::vector<std::string> readBy, answered;
    } recording;
    server->setDesktopExchange(&recording);
    const std::string first = pairedToken(), second = pairedToken();
    EXPECT_EQ(exchange(R"({"n":1})", first).json()["data"]["n"], Value(1));
    EXPECT_EQ(exchange(R"({"n":2})", second).json()["data"]["n"], Value(2));
    EXPECT_EQ(exchange(R"({"n":3})", first).json()["data"]["n"], Value(3));
    // The empty body skips read, which the last expected entry, " unread", shows.
    EXPECT_EQ(exchange("", second).status, 200);
    // The handler is cleared because recording is a local that ends with this test while the
    // server lives on in the fixture.
    server->setDesktopExchange(nullptr);
    ASSERT_EQ(recording.readBy.size(), 3u);
    // Requests with the same token share one peer id, and a second pairing gets a different id.
    EXPECT_EQ(recording.readBy[0], recording.readBy[2]) << "one pairing, one name";
    EXPECT_NE(recording.readBy[0], recording.readBy[1]);
    EXPECT_EQ(recording.answered,
              (std::vector<std::string>{recording.readBy[0] + " read 1", recording.readBy[1] + " read 2",
                                        recording.readBy[0] + " read 3", recording.readBy[1] + " unread"}));
}

TEST_F(ExchangeTest, MalformedBodiesAre400AndNeverReachTheHandler) {
    struct Case {
        QByteArray body;
        std::string message;  // empty: the decoder's own message
    };
    // A valid JSON value that is not an object gets the fixed message. Truncation, trailing text,
    // an invalid UTF-8 byte and nesting 100 levels deep get the decoder's own message.
    const std::vector<Case> cases = {
        {"[]", "JSON object अपेक्षित है।"},
        {"\"text\"", "JSON object अपेक्षित है।"},
        {"{\"a\":", ""},
        {"{\"a\":1} x", ""},
        {"{\"a\":\"\xff\"}", ""},
        {QByteArray(100, '[') + QByteArray(100, ']'), ""},  // nesting deeper than the limit
        // Large bodies are decoded on a worker; their errors come back the same.
        {"{\"pad\":\"" + QByteArray(300 * 1024, 'a'), ""},
        {"[" + QByteArray(300 * 1024, ' ') + "1]", "JSON object अपेक्षित है।"},
    };
    for (const auto& c : cases) {
        const auto reply = exchange(c.body, token);
        EXPECT_EQ(reply.status, 400) << c.body.left(40).toStdString();
        // For an empty expected message, the value is compared with itself, so only the non-empty
        // check below applies.
        EXPECT_EQ(reply.message(), c.message.empty() ? reply.message() : c.message);
        EXPECT_FALSE(reply.message().empty());
    }
    // No malformed body reached the handler.
    EXPECT_TRUE(received.empty());
}

TEST_F(ExchangeTest, BodyLimitIsCheckedBeforeReadingAndWhileCounting) {
    const QByteArray tokenHeader = "X-Quorvane-Token: " + QByteArray::fromStdString(token) + "\r\n";
    // Declared too large: refused at once, without waiting for the body, and the connection closes.
    RawConnection declared(port());
    // 10485761 is one byte over 10 MiB (10 × 1048576). Only the head is sent, so the 413 must come
    // before any body arrives.
    declared.send("POST /sync/exchange HTTP/1.1\r\n" + tokenHeader + "Content-Length: 10485761\r\n\r\n");
    auto reply = declared.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(reply->message(), "Request 10 MB से बड़ा नहीं हो सकता।");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(declared.waitClosed());

    // Sent in chunks without a declared length: refused as the count passes the limit.
    RawConnection chunked(port());
    chunked.send("POST /sync/exchange HTTP/1.1\r\n" + tokenHeader + "Transfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunk(1 << 20, 'x');
    // Eleven 1 MiB chunks pass 10 MiB. The loop stops sending once the server has closed the
    // connection.
    for (int i = 0; i < 11 && !chunked.closed(); ++i) chunked.send(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
    reply = chunked.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(received.empty());

    // Exactly at the limit is read and handled.
    std::string big = R"({"pad":")";
    // An 8-byte head, the pad and a 2-byte tail add up to exactly 10485760 bytes, which is
    // accepted.
    big += std::string(10485760 - big.size() - 2, 'a') + "\"}";
    ASSERT_EQ(big.size(), 10485760u);
    EXPECT_EQ(exchange(QByteArray::fromStdString(big), token).status, 200);
    EXPECT_EQ(received.size(), 1u);
}

class SmallReplyTest : public ExchangeTest {
protected:
    LocalNetworkServer::Options options() override {
        auto o = ExchangeTest::options();
        // The echoed 300-byte blob makes the reply larger than 200 bytes. The expected text names
        // 10 MB anyway, so it is fixed whatever the configured limit.
        o.maxReplyBytes = 200;
        return o;
    }
};

TEST_F(SmallReplyTest, AReplyOverTheLimitIs413WithTheFixedMessage) {
    const auto reply = exchange(QByteArray::fromStdString(R"({"blob":")" + std::string(300, 'a') + "\"}"), token);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.message(), "Response 10 MB से बड़ा है। Sync को छोटे pages में दोबारा करें।");
}

TEST_F(ServerTest, ExchangesRunOneAtATimeAndAFailureDoesNotStopTheNext) {
    const std::string token = pairedToken();
    Gate firstMayEnd;
    std::vector<std::string> events;
    // "first" waits at the gate and then throws. Any other name finishes straight away.
    answerWith([&](Value request) -> QCoro::Task<Value> {
        const std::string name = request["name"].asString();
        events.push_back(name + " starts");
        if (name == "first") {
            co_await firstMayEnd;
            events.push_back("first fails");
            throw StateError("merge failed");
        }
        events.push_back(name + " ends");
        co_return Value::Map{{"name", name}};
    });
    const QByteArray header = "X-Quorvane-Token";
    RawConnection first(port()), second(port());
    first.send(httpRequest("POST", "/sync/exchange", R"({"name":"first"})", {{header, QByteArray::fromStdString(token)}}));
    // The second request is sent only after "first starts" is recorded, so the order of the two
    // requests is fixed.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
    second.send(httpRequest("POST", "/sync/exchange", R"({"name":"second"})", {{header, QByteArray::fromStdString(token)}}));
    // The second body is read, but its handler waits for the first; other routes still answer.
    EXPECT_EQ(get("/health", token).status, 200);
    EXPECT_EQ(events, std::vector<std::string>{"first starts"});
    firstMayEnd.open();
    // Once the gate opens, first fails with 500. Only then does second start and finish, as the
    // full event list confirms.
    EXPECT_EQ(first.read()->status, 500);
    const auto secondReply = second.read();
    ASSERT_TRUE(secondReply);
    EXPECT_EQ(secondReply->status, 200);
    EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first fails", "second starts", "second ends"}));
}

TEST_F(ServerTest, ChangeStreamOpensWithACommentAndCarriesOneEventPerNotification) {
    const std::string token = pairedToken();
    RawConnection stream(port());
    stream.send(httpRequest("GET", "/sync/events", {}, {{"X-Quorvane-Token", QByteArray::fromStdString(token)}}));
    const auto head = stream.read();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(head->header("cache-control"), "no-cache");
    EXPECT_EQ(head->header("connection"), "keep-alive");
    EXPECT_EQ(head->header("transfer-encoding"), "chunked");
    // The opening comment ": connected\n\n" is 13 bytes, which is hex d, sent as one chunk.
    EXPECT_EQ(stream.readUntil(": connected\n\n"), "d\r\n: connected\n\n\r\n");
    // The test waits for the server to register the stream, so that the notifications reach it.
    ASSERT_TRUE(waitUntil([&] { return server->eventClientCount() == 1; }));

    for (int i = 0; i < 3; ++i) testing::await(server->notifyDataChanged());
    // Each event is "event: change\n" (14 bytes), plus "data: changed\n" (14 bytes), plus "\n" (1
    // byte). That is 29 bytes, hex 1d, with one chunk per notification.
    const QByteArray event = "1d\r\nevent: change\ndata: changed\n\n\r\n";
    EXPECT_EQ(stream.readUntil(event + event + event), "d\r\n: connected\n\n\r\n" + event + event + event);

    // A stream that the device closed is dropped from the set.
    stream.abort();
    ASSERT_TRUE(waitUntil([&] { return server->eventClientCount() == 0; }));
    // A notification with no streams left must still complete.
    testing::await(server->notifyDataChanged());
}

TEST_F(ServerTest, StopEndsStreamsAndConnectionsAtOnceEvenMidExchange) {
    const std::string token = pairedToken();
    Gate handlerMayEnd;
    int calls = 0;
    answerWith([&](Value) -> QCoro::Task<Value> {
        ++calls;
        co_await handlerMayEnd;
        co_return Value::Map{};
    });
    RawConnection stream(port()), exchanging(port()), idle(port());
    stream.send(httpRequest("GET", "/sync/events", {}, {{"X-Quorvane-Token", QByteArray::fromStdString(token)}}));
    stream.readUntil(": connected");
    exchanging.send(httpRequest("POST", "/sync/exchange", "{}", {{"X-Quorvane-Token", QByteArray::fromStdString(token)}}));
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));

    // stop closes the stream, the connection waiting on the handler and the idle connection, and
    // it also releases the discovery port.
    testing::await(server->stop());
    EXPECT_TRUE(stream.waitClosed());
    EXPECT_TRUE(exchanging.waitClosed());
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_EQ(server->eventClientCount(), 0);
    EXPECT_FALSE(server->discoveryPort());

    // The handler finishing after the stop answers no one; the chain goes on after a restart.
    handlerMayEnd.open();
    info = testing::await(server->start());
    const std::string fresh = pairedToken();
    EXPECT_EQ(exchange("{}", fresh).status, 200);
    // calls is 2: the handler held at the gate, plus the exchange made after the restart.
    EXPECT_EQ(calls, 2);
}

// The request path driven from memory (as a fuzzer drives it) answers, byte for byte, what the
// same bytes over a socket get, and reaches the same handler.
TEST_F(ExchangeTest, BytesFromMemoryGetTheAnswerTheSameBytesGetOverASocket) {
    const std::vector<std::pair<QByteArray, QByteArray>> tokenHeader = {
        {"X-Quorvane-Token", QByteArray::fromStdString(token)}};
    const QByteArray closing = "Connection: close";
    const QByteArray exchangeRequest =
        httpRequest("POST", "/sync/exchange", R"({"uid":"u1"})", {tokenHeader[0], {"Connection", "close"}});
    struct Case {
        std::string name;
        std::vector<QByteArray> reads;
    };
    const std::vector<Case> cases = {
        {"pipelined requests in one read",
         {httpRequest("OPTIONS", "/pair") + httpRequest("GET", "/health") + httpRequest("GET", "/health", {}, tokenHeader) +
          "GET /nowhere HTTP/1.1\r\n" + closing + "\r\n\r\n"}},
        {"an exchange cut at its line ends",
         {exchangeRequest.left(exchangeRequest.indexOf('\n')), exchangeRequest.mid(exchangeRequest.indexOf('\n'))}},
        {"a chunked pairing body",
         {"POST /pair HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + closing + "\r\n\r\n4\r\n{\"pi\r", "\n7\r\nn\":\"12\"}\r\n0\r\n\r\n"}},
        {"a malformed head", {"GET / HTTP/1.1\r\nno-colon\r\n\r\n"}},
        {"a declared body over the limit", {"POST /pair HTTP/1.1\r\nContent-Length: 10485761\r\n\r\n"}},
        {"a head that never ends", {"GET /health HTTP/1.1\r\nX-Quorvane"}},
    };
    for (const auto& c : cases) {
        // httpServer()->answer feeds the listed reads to the request path as separate reads and
        // returns every byte it would write.
        const QByteArray fromMemory = testing::await(server->httpServer()->answer(QList<QByteArray>(c.reads.begin(), c.reads.end())));
        // A head that never ends gives empty output from memory. The socket run is skipped because
        // that connection would stay open waiting.
        if (c.name == "a head that never ends") {
            EXPECT_TRUE(fromMemory.isEmpty()) << "the peer stopped sending: closed without a word";
            continue;
        }
        RawConnection connection(port());
        for (const QByteArray& read : c.reads) connection.send(read);
        ASSERT_TRUE(connection.waitClosed()) << c.name;
        EXPECT_EQ(fromMemory.toStdString(), connection.received().toStdString()) << c.name;
        EXPECT_TRUE(fromMemory.startsWith("HTTP/1.1 ")) << c.name;
    }
    // The exchange case runs twice, once from memory and once over the socket, and received[0] is
    // the in-memory one.
    ASSERT_EQ(received.size(), 2u) << "the exchange reached the handler from memory and from the socket";
    EXPECT_EQ(json::stringify(received[0]), R"({"uid":"u1"})");
}

TEST_F(ExchangeTest, ADeviceThatDiesMidBodyAppliesNothing) {
    RawConnection dying(port());
    // The head declares 1000 bytes, but only part of the body is sent before the abort.
    dying.send("POST /sync/exchange HTTP/1.1\r\nX-Quorvane-Token: " + QByteArray::fromStdString(token) +
               "\r\nContent-Length: 1000\r\n\r\n{\"uid\":\"u1\",\"products\":[");
    dying.abort();
    // The server goes on, and the cut body never reached the handler.
    EXPECT_EQ(exchange(R"({"uid":"u1"})", token).status, 200);
    // Only the later, complete exchange was handled.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(json::stringify(received[0]), R"({"uid":"u1"})");
}

// Connections so few that three idle strangers and one stream take them all.
class CrowdedServerTest : public ServerTest {
protected:
    LocalNetworkServer::Options options() override {
        auto o = ServerTest::options();
        // Four connections in all, and at most two from one address.
        o.http.maxConnections = 4;
        o.http.maxConnectionsPerAddress = 2;
        return o;
    }
    std::unique_ptr<RawConnection> connectFrom(const char* address) {
        auto connection = std::make_unique<RawConnection>(port(), QHostAddress(address));
        EXPECT_TRUE(connection->connected) << address;
        return connection;
    }
    int connections() const { return server->httpServer()->connectionCount(); }
};

TEST_F(CrowdedServerTest, IdleStrangersGiveWayToPairedDevicesWhoseConnectionsStay) {
    const std::string token = pairedToken();
    const std::vector<std::pair<QByteArray, QByteArray>> tokenHeader = {
        {"X-Quorvane-Token", QByteArray::fromStdString(token)}};
    // The test waits for pairedToken's connection to go, so the counts below start from zero.
    ASSERT_TRUE(waitUntil([&] { return connections() == 0; }));
    auto stream = connectFrom("127.0.0.1");
    stream->send(httpRequest("GET", "/sync/events", {}, tokenHeader));
    ASSERT_TRUE(stream->readUntil(": connected").contains(": connected"));
    std::vector<std::unique_ptr<RawConnection>> strangers;
    for (const char* address : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
        strangers.push_back(connectFrom(address));
        const int expected = static_cast<int>(strangers.size()) + 1;
        ASSERT_TRUE(waitUntil([&] { return connections() == expected; }));
    }

    // Every connection is taken; a paired device still gets in, in place of the stranger that
    // has been quiet longest.
    auto device = connectFrom("127.0.0.4");
    device->send(httpRequest("GET", "/health", {}, tokenHeader));
    auto reply = device->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(strangers[0]->waitClosed());
    EXPECT_FALSE(strangers[1]->closed());

    // New strangers take the places of strangers, never those of the stream or of the device's
    // kept-alive connection.
    for (const char* address : {"127.0.0.5", "127.0.0.6", "127.0.0.7"}) strangers.push_back(connectFrom(address));
    EXPECT_TRUE(strangers[1]->waitClosed());
    EXPECT_TRUE(strangers[2]->waitClosed());
    EXPECT_TRUE(strangers[3]->waitClosed());
    ASSERT_TRUE(waitUntil([&] { return connections() == 4; }));
    testing::await(server->notifyDataChanged());
    EXPECT_TRUE(stream->readUntil("data: changed").contains("data: changed"));
    device->send(httpRequest("GET", "/health", {}, tokenHeader));
    reply = device->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);

    // Once every connection is a paired device's, a stranger is answered 503.
    auto second = connectFrom("127.0.0.8");
    second->send(httpRequest("GET", "/health", {}, tokenHeader));
    EXPECT_EQ(second->read()->status, 200);
    auto third = connectFrom("127.0.0.9");
    third->send(httpRequest("GET", "/health", {}, tokenHeader));
    EXPECT_EQ(third->read()->status, 200);
    auto refused = connectFrom("127.0.0.10");
    reply = refused->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->message(), "Too many connections");
    EXPECT_FALSE(stream->closed());
    EXPECT_FALSE(device->closed());
}

TEST(OrderLanAddresses, PreferredInterfacesFirstWithoutLoopbackLinkLocalOrRepeats) {
    const std::vector<InterfaceAddresses> interfaces = {
        {"docker0", {"172.17.0.1"}},
        {"Wi-Fi", {"192.168.1.20", "169.254.3.4"}},
        {"lo", {"127.0.0.1"}},
        {"enp3s0", {"10.0.0.5", "192.168.1.20"}},
        {"vEthernet (WSL)", {"172.20.0.1"}},
        {"tun0", {"0.0.0.0"}},
    };
    EXPECT_EQ(orderLanAddresses(interfaces),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "172.20.0.1", "172.17.0.1"}));
}

}  // namespace
}  // namespace quorvane
